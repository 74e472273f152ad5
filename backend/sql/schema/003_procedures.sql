-- Triggers and remote procedures.

-- Numbers: each lab counts its own patients and invoices from 1. A row that arrives with a number
-- (an upload from offline mode) keeps it, and the counter moves past it. A statement reads a lab's
-- counter once, with its first row, counts on in a setting of the transaction and writes the counter
-- back once, when it ends: written row by row, the counter's row gathered a version per row that
-- each later row of the transaction had to pass, so a statement of many rows took time as the
-- square of their number. The first row's upsert of the counter locks it until the transaction
-- ends, so other transactions numbering the same lab's rows wait, as they did.
drop function if exists private.take_owner_number(uuid, text, bigint);

-- The setting that holds a lab's next number while a statement numbers its rows.
create or replace function private.owner_number_setting(p_owner text, p_name text) returns text
language sql immutable set search_path = '' as $$
    select 'quorvel.next_' || p_name || '_' || replace(p_owner, '-', '')
$$;
revoke all on function private.owner_number_setting(text, text) from public;

-- Before insert: fills the number column named by the trigger's argument (or notes a given one).
create or replace function private.number_row() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
    number_column text := tg_argv[0];
    given bigint := (to_jsonb(new) ->> number_column)::bigint;
    setting text := private.owner_number_setting(new.owner_id::text, number_column);
    pending text := 'quorvel.pending_' || number_column;
    next_value bigint := nullif(current_setting(setting, true), '')::bigint;
    taken bigint;
begin
    if next_value is null then
        insert into private.owner_counters as c (owner_id, name, next_value)
        values (new.owner_id, number_column, 1)
        on conflict (owner_id, name) do update set next_value = c.next_value
        returning c.next_value into next_value;
        perform set_config(pending,
            concat_ws(',', nullif(current_setting(pending, true), ''), new.owner_id::text), true);
    end if;
    taken := coalesce(given, next_value);
    perform set_config(setting, greatest(next_value, taken + 1)::text, true);
    new := jsonb_populate_record(new, jsonb_build_object(number_column, taken));
    return new;
end
$$;
revoke all on function private.number_row() from public;

-- After an inserting statement: the counters its rows moved, written back once each.
create or replace function private.write_numbers() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
    number_column text := tg_argv[0];
    pending text := 'quorvel.pending_' || number_column;
    owners text := nullif(current_setting(pending, true), '');
    owner_text text;
    setting text;
begin
    if owners is null then
        return null;
    end if;
    foreach owner_text in array string_to_array(owners, ',') loop
        setting := private.owner_number_setting(owner_text, number_column);
        update private.owner_counters set next_value = current_setting(setting)::bigint
         where owner_id = owner_text::uuid and name = number_column;
        perform set_config(setting, '', true);
    end loop;
    perform set_config(pending, '', true);
    return null;
end
$$;
revoke all on function private.write_numbers() from public;

drop trigger if exists number_patient on public.patients;
create trigger number_patient before insert on public.patients
    for each row execute function private.number_row('patient_number');
drop trigger if exists write_patient_numbers on public.patients;
create trigger write_patient_numbers after insert on public.patients
    for each statement execute function private.write_numbers('patient_number');
drop trigger if exists number_invoice on public.invoices;
create trigger number_invoice before insert on public.invoices
    for each row execute function private.number_row('invoice_number');
drop trigger if exists write_invoice_numbers on public.invoices;
create trigger write_invoice_numbers after insert on public.invoices
    for each statement execute function private.write_numbers('invoice_number');

-- A new account gets its lab profile from the details given at sign-up.
create or replace function private.create_lab_for_new_user() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
    meta jsonb := coalesce(new.raw_user_meta_data, '{}'::jsonb);
begin
    insert into public.labs (owner_id, lab_name, owner_name, email, mobile_number)
    values (
        new.id,
        coalesce(btrim(meta ->> 'lab_name'), ''),
        coalesce(btrim(meta ->> 'owner_name'), ''),
        coalesce(new.email, ''),
        nullif(btrim(meta ->> 'mobile_number'), '')
    )
    on conflict (owner_id) do nothing;
    return new;
end
$$;

drop trigger if exists create_lab_for_new_user on auth.users;
create trigger create_lab_for_new_user after insert on auth.users
    for each row execute function private.create_lab_for_new_user();

-- Operators: decided on the server from private.operators, never from anything the client sends,
-- and only for a session that still exists: ending an operator's sessions ends what their access
-- tokens may do at once, also where the REST layer does not look at sessions.
create or replace function public.is_admin() returns boolean
language sql stable security definer set search_path = '' as $$
    select exists (
        select 1
        from private.operators o
        join auth.sessions s on s.user_id = o.user_id
        where o.user_id = (select auth.uid())
          and s.id::text = (select auth.jwt() ->> 'session_id'))
$$;

create or replace function private.require_operator() returns void
language plpgsql stable security definer set search_path = '' as $$
begin
    if not public.is_admin() then
        raise exception 'Only an operator account can do this.'
            using errcode = '42501', hint = 'Sign in with an operator account.';
    end if;
end
$$;

create or replace function public.admin_list_labs()
returns table (owner_id uuid, lab_name text, owner_name text, email text, mobile_number text,
               sms_enabled boolean, created_at timestamptz)
language plpgsql stable security definer set search_path = '' as $$
begin
    perform private.require_operator();
    return query
        select l.owner_id, l.lab_name, l.owner_name, l.email, coalesce(l.mobile_number, ''),
               l.sms_enabled, l.created_at
        from public.labs l
        where not exists (select 1 from private.operators o where o.user_id = l.owner_id)
        order by l.created_at desc;
end
$$;

create or replace function public.admin_get_lab_audit_logs(p_owner_id uuid)
returns table (id uuid, action text, entity_type text, entity_id uuid, description text,
               performed_by_email text, created_at timestamptz)
language plpgsql stable security definer set search_path = '' as $$
begin
    perform private.require_operator();
    return query
        select a.id, a.action, a.entity_type, a.entity_id, a.description, a.performed_by_email, a.created_at
        from public.audit_logs a
        where a.owner_id = p_owner_id
        order by a.created_at desc
        limit 1000;
end
$$;

create or replace function public.admin_get_lab_notifications(p_owner_id uuid)
returns table (id uuid, channel text, notification_type text, status text, recipient_phone text,
               error_message text, created_at timestamptz, sent_at timestamptz)
language plpgsql stable security definer set search_path = '' as $$
begin
    perform private.require_operator();
    return query
        select n.id, n.channel, n.notification_type, n.status, n.recipient_phone, n.error_message,
               n.created_at, n.sent_at
        from public.notifications n
        where n.owner_id = p_owner_id
        order by n.created_at desc
        limit 1000;
end
$$;

create or replace function public.admin_set_sms_enabled(p_owner_id uuid, p_enabled boolean)
returns void language plpgsql security definer set search_path = '' as $$
begin
    perform private.require_operator();
    if p_enabled is null then
        raise exception 'p_enabled must be true or false.' using errcode = '22004';
    end if;
    update public.labs set sms_enabled = p_enabled, updated_at = now() where owner_id = p_owner_id;
    if not found then
        raise exception 'No lab belongs to that account.' using errcode = 'PT404';
    end if;
end
$$;

-- Stock: a completed report uses up the stock linked to its test, once. Runs as the caller, so
-- the lab's own row-level rules decide which report, test and stock it can reach.
create or replace function public.deduct_stock_for_report(p_report_id uuid)
returns void language plpgsql security invoker set search_path = '' as $$
declare
    report record;
    catalogue_test_id uuid;
begin
    select r.id, r.owner_id, r.test_name, r.status, r.stock_deducted_at into report
    from public.reports r
    where r.id = p_report_id
    for update;
    if not found then
        raise exception 'Report not found.' using errcode = 'PT404';
    end if;
    if report.status <> 'Completed' or report.stock_deducted_at is not null then
        return;
    end if;

    -- The catalogue's first test of that name, in catalogue order, as result entry picks it.
    select t.id into catalogue_test_id
    from public.tests t
    where t.owner_id = report.owner_id and t.name = report.test_name
    order by t.updated_at desc, t.id
    limit 1;

    if catalogue_test_id is not null then
        update public.lab_stock_items s
        set quantity = greatest(s.quantity - used.amount, 0), updated_at = now()
        from (
            select l.stock_item_id, sum(l.required_quantity) as amount
            from public.test_stock_links l
            where l.owner_id = report.owner_id and l.test_id = catalogue_test_id
            group by l.stock_item_id
        ) used
        where s.owner_id = report.owner_id and s.id = used.stock_item_id;
    end if;

    update public.reports set stock_deducted_at = now() where id = report.id;
end
$$;

revoke all on function public.is_admin(), public.admin_list_labs(), public.admin_get_lab_audit_logs(uuid),
    public.admin_get_lab_notifications(uuid), public.admin_set_sms_enabled(uuid, boolean),
    public.deduct_stock_for_report(uuid) from public, anon;
grant execute on function public.is_admin(), public.admin_list_labs(), public.admin_get_lab_audit_logs(uuid),
    public.admin_get_lab_notifications(uuid), public.admin_set_sms_enabled(uuid, boolean),
    public.deduct_stock_for_report(uuid) to authenticated;
revoke all on function private.require_operator(), private.number_row(), private.create_lab_for_new_user() from public;
