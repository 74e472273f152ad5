-- After the schema: the gateway keeps the operator list in step with its operators file.

-- The accounts the operators file created, by id. Only these can be operators: an account that
-- someone signed up with the same address, before the address went into the file or after the
-- file's account was deleted, never is.
do $$
begin
    if to_regclass('private.operator_accounts') is null then
        create table private.operator_accounts (
            user_id uuid primary key references auth.users (id) on delete cascade,
            created_at timestamptz not null default now()
        );
        -- An installation from before this table made any account with the file's address an
        -- operator. Its operators stay operators, but every session they hold is ended: a session
        -- may belong to whoever signed the address up. Signing in again takes the file's password.
        insert into private.operator_accounts (user_id) select user_id from private.operators;
        delete from auth.sessions where user_id in (select user_id from private.operators);
    end if;
end
$$;

grant select, insert on private.operator_accounts to quorvel_gateway;
grant select, insert, delete on private.operators to quorvel_gateway;

-- The offline-sync server function works only through its security-definer functions.
grant execute on function private.offline_sync_enroll(uuid, text, text), private.offline_sync_authenticate(text, integer),
    private.offline_sync_push(uuid, jsonb), private.offline_sync_directive(uuid) to quorvel_gateway;
-- Before a sync push's body is read, the gateway checks that its device token is known (the token's
-- hash only: nothing is counted or changed until the push itself is authenticated).
grant select (token_hash) on private.sync_devices to quorvel_gateway;
grant execute on function private.offline_sync_migrate_begin(uuid), private.offline_sync_migration_open(uuid, uuid),
    private.offline_sync_migrate_push(uuid, uuid, text, jsonb),
    private.offline_sync_migrate_finish(uuid, uuid, jsonb),
    private.offline_sync_migrate_file_allowed(uuid, uuid, text, uuid),
    private.offline_sync_migrate_file_path(uuid, uuid, text, uuid, text),
    private.store_object_for_owner(uuid, text, text, jsonb, text) to quorvel_gateway;
