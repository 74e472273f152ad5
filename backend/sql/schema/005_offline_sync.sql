-- Offline-mode PCs push a few records to the offline-sync server function: their status, the
-- snapshots behind reports' QR verification and the activity log. A PC proves itself with a sync
-- token issued at enrolment; only the token's SHA-256 is stored. Everything here is reached only
-- through the security-definer functions below, never through the API.

-- What the backend tells an offline lab about its data mode. Set by the operator, not the lab.
alter table public.labs add column if not exists offline_directive text not null default 'offline';
alter table public.labs add column if not exists migration_state text;
alter table public.labs add column if not exists migration_verified_at timestamptz;
do $$
begin
    if not exists (select 1 from pg_constraint where conname = 'labs_offline_directive_check') then
        alter table public.labs add constraint labs_offline_directive_check
            check (offline_directive in ('offline', 'online'));
    end if;
end
$$;

-- One enrolled PC per lab; enrolling the same PC again replaces its token.
create table if not exists private.sync_devices (
    owner_id uuid primary key references auth.users (id) on delete cascade,
    device_fp text not null,
    token_hash text not null unique,
    enrolled_at timestamptz not null default now(),
    last_seen_at timestamptz,
    last_heartbeat jsonb,
    window_started_at timestamptz not null default now(),
    window_requests integer not null default 0
);

-- Every item a lab's PC delivered, by its item id: a repeated item is recognised, not applied twice.
create table if not exists private.sync_items (
    owner_id uuid not null references auth.users (id) on delete cascade,
    item_id uuid not null,
    channel text not null,
    entity_type text not null,
    entity_id text not null,
    op text not null,
    seq bigint not null,
    client_ts timestamptz not null,
    payload jsonb,
    result text not null,
    received_at timestamptz not null default now(),
    primary key (owner_id, item_id)
);

-- The newest snapshot behind each offline report's QR code, by the SHA-256 of its token.
create table if not exists private.report_verification_snapshots (
    token_hash text primary key,
    owner_id uuid not null references auth.users (id) on delete cascade,
    snapshot jsonb not null,
    client_ts timestamptz not null,
    updated_at timestamptz not null default now()
);
create index if not exists report_verification_snapshots_owner_idx
    on private.report_verification_snapshots (owner_id);

-- Issues a token (by its hash) to a lab's PC. 'conflict' when another PC of the lab holds one,
-- also when two PCs enrol at the same moment: the second insert waits for the first and then finds
-- its row. The same PC enrolling again gets a new token but keeps its request budget.
create or replace function private.offline_sync_enroll(p_owner uuid, p_fp text, p_token_hash text) returns text
language plpgsql security definer set search_path = '' as $$
begin
    insert into private.sync_devices as d (owner_id, device_fp, token_hash)
    values (p_owner, p_fp, p_token_hash)
    on conflict (owner_id) do update
        set token_hash = excluded.token_hash, enrolled_at = now()
        where d.device_fp = excluded.device_fp;
    if not found then
        return 'conflict';
    end if;
    return 'enrolled';
end
$$;

-- The lab whose PC holds the token, counting the request against the token's per-minute budget:
-- retry_after is the seconds to wait when the budget is spent, else null. No row: unknown token.
create or replace function private.offline_sync_authenticate(p_token_hash text, p_per_minute integer)
returns table (owner_id uuid, retry_after integer)
language plpgsql security definer set search_path = '' as $$
declare
    v_device private.sync_devices%rowtype;
begin
    select * into v_device from private.sync_devices d where d.token_hash = p_token_hash for update;
    if not found then
        return;
    end if;
    if v_device.window_started_at <= now() - interval '60 seconds' then
        update private.sync_devices d set window_started_at = now(), window_requests = 1, last_seen_at = now()
        where d.owner_id = v_device.owner_id;
        return query select v_device.owner_id, null::integer;
        return;
    end if;
    update private.sync_devices d set window_requests = d.window_requests + 1, last_seen_at = now()
    where d.owner_id = v_device.owner_id;
    if v_device.window_requests + 1 > p_per_minute then
        return query select v_device.owner_id,
            greatest(1, ceil(extract(epoch from (v_device.window_started_at + interval '60 seconds' - now())))::integer);
        return;
    end if;
    return query select v_device.owner_id, null::integer;
end
$$;

-- Applies a push's items in order; answers one {itemId, result[, reason]} per item.
create or replace function private.offline_sync_push(p_owner uuid, p_items jsonb) returns jsonb
language plpgsql security definer set search_path = '' as $$
declare
    v_item jsonb;
    v_item_id uuid;
    v_channel text;
    v_type text;
    v_entity text;
    v_op text;
    v_ts timestamptz;
    v_payload jsonb;
    v_result text;
    v_reason text;
    v_existing record;
    v_results jsonb := '[]'::jsonb;
begin
    -- One push of a lab at a time: a batch sent again while the first is still being applied (the
    -- PC lost the answer) waits for it and then finds its items, as if it had come after it.
    perform pg_advisory_xact_lock(hashtextextended('offline_sync_push:' || p_owner::text, 0));
    for v_item in select value from jsonb_array_elements(p_items) loop
        v_item_id := (v_item ->> 'itemId')::uuid;
        v_channel := v_item ->> 'channel';
        v_type := v_item ->> 'entityType';
        v_entity := v_item ->> 'entityId';
        v_op := v_item ->> 'op';
        v_ts := (v_item ->> 'clientTs')::timestamptz;
        v_payload := case when jsonb_typeof(v_item -> 'payload') = 'object' then v_item -> 'payload' end;
        v_result := null;
        v_reason := null;

        if exists (select 1 from private.sync_items s where s.owner_id = p_owner and s.item_id = v_item_id) then
            v_results := v_results || jsonb_build_array(jsonb_build_object('itemId', v_item_id, 'result', 'duplicate'));
            continue;
        end if;

        if v_channel not in ('heartbeat', 'report_verification', 'audit') then
            v_result := 'rejected';
            v_reason := 'unknown_channel';
        elsif v_channel = 'heartbeat' then
            if v_type <> 'device' or v_op <> 'upsert' then
                v_result := 'rejected';
                v_reason := 'unsupported_item';
            else
                update private.sync_devices d set last_heartbeat = v_payload, last_seen_at = now()
                where d.owner_id = p_owner;
                v_result := 'applied';
            end if;
        elsif v_channel = 'report_verification' then
            if v_type <> 'report_token' or v_op not in ('upsert', 'delete') then
                v_result := 'rejected';
                v_reason := 'unsupported_item';
            elsif v_entity !~ '^[0-9a-f]{64}$' then
                v_result := 'rejected';
                v_reason := 'invalid_entity_id';
            else
                select s.owner_id, s.client_ts into v_existing
                from private.report_verification_snapshots s where s.token_hash = v_entity for update;
                if found and v_existing.owner_id <> p_owner then
                    v_result := 'rejected';
                    v_reason := 'not_owner';
                elsif found and v_existing.client_ts > v_ts then
                    v_result := 'stale';
                elsif v_op = 'delete' then
                    delete from private.report_verification_snapshots s
                    where s.token_hash = v_entity and s.owner_id = p_owner;
                    v_result := 'applied';
                elsif v_payload is null then
                    v_result := 'rejected';
                    v_reason := 'missing_payload';
                else
                    -- Another lab may write the same new token at this moment: the lock above found
                    -- no row to hold, so the owner is checked again on the row the insert meets.
                    insert into private.report_verification_snapshots as s (token_hash, owner_id, snapshot, client_ts)
                    values (v_entity, p_owner, v_payload, v_ts)
                    on conflict (token_hash) do update
                        set snapshot = excluded.snapshot, client_ts = excluded.client_ts, updated_at = now()
                        where s.owner_id = excluded.owner_id and s.client_ts <= excluded.client_ts;
                    if found then
                        v_result := 'applied';
                    elsif (select s.owner_id from private.report_verification_snapshots s
                           where s.token_hash = v_entity) = p_owner then
                        v_result := 'stale';
                    else
                        v_result := 'rejected';
                        v_reason := 'not_owner';
                    end if;
                end if;
            end if;
        else
            if v_type <> 'audit_event' or v_op <> 'event' then
                v_result := 'rejected';
                v_reason := 'unsupported_item';
            else
                v_result := 'applied';
            end if;
        end if;

        if v_result in ('applied', 'stale') then
            insert into private.sync_items (owner_id, item_id, channel, entity_type, entity_id, op, seq, client_ts,
                payload, result)
            values (p_owner, v_item_id, v_channel, v_type, v_entity, v_op, (v_item ->> 'seq')::bigint, v_ts, v_payload,
                v_result);
        end if;
        v_results := v_results || jsonb_build_array(case when v_reason is null
            then jsonb_build_object('itemId', v_item_id, 'result', v_result)
            else jsonb_build_object('itemId', v_item_id, 'result', v_result, 'reason', v_reason) end);
    end loop;
    return v_results;
end
$$;

-- The lab's data-mode directive for its offline PC.
create or replace function private.offline_sync_directive(p_owner uuid) returns jsonb
language sql stable security definer set search_path = '' as $$
    select jsonb_build_object(
        'mode', coalesce((select l.offline_directive from public.labs l where l.owner_id = p_owner), 'offline'),
        'serverTime', to_char(now() at time zone 'utc', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
        'migration', (select case when l.migration_state is null then null else jsonb_build_object(
                'state', l.migration_state,
                'verifiedAt', to_char(l.migration_verified_at at time zone 'utc', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'))
            end from public.labs l where l.owner_id = p_owner));
$$;

revoke all on function private.offline_sync_enroll(uuid, text, text), private.offline_sync_authenticate(text, integer),
    private.offline_sync_push(uuid, jsonb), private.offline_sync_directive(uuid) from public;

-- The offline verification page: the snapshot behind a QR token, for anyone holding the token.
create or replace function public.verify_offline_report(p_token text) returns jsonb
language sql stable security definer set search_path = '' as $$
    select s.snapshot from private.report_verification_snapshots s
    where p_token ~ '^[A-Za-z0-9_-]{22,64}$'
      and s.token_hash = encode(extensions.digest(convert_to(p_token, 'UTF8'), 'sha256'), 'hex');
$$;
revoke all on function public.verify_offline_report(text) from public;
grant execute on function public.verify_offline_report(text) to anon, authenticated;
