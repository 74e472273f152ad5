-- Triggers and remote procedures.

-- Numbers: each lab counts its own patients and invoices from 1. A row that arrives with a number
-- (an upload from offline mode) keeps it, and the counter moves past it.
create or replace function private.take_owner_number(p_owner uuid, p_name text, p_given bigint)
returns bigint language plpgsql security definer set search_path = '' as $$
declare
    taken bigint;
begin
    if p_given is null then
        insert into private.owner_counters as c (owner_id, name, next_value)
        values (p_owner, p_name, 2)
        on conflict (owner_id, name) do update set next_value = c.next_value + 1
        returning c.next_value - 1 into taken;
        return taken;
    end if;
    insert into private.owner_counters as c (owner_id, name, next_value)
    values (p_owner, p_name, p_given + 1)
    on conflict (owner_id, name) do update set next_value = greatest(c.next_value, excluded.next_value);
    return p_given;
end
$$;
revoke all on function private.take_owner_number(uuid, text, bigint) from public;

-- Before insert: fills the number column named by the trigger's argument (or notes a given one).
create or replace function private.number_row() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
    number_column text := tg_argv[0];
    given bigint := (to_jsonb(new) ->> number_column)::bigint;
begin
    new := jsonb_populate_record(new, jsonb_build_object(
        number_column, private.take_owner_number(new.owner_id, number_column, given)));
    return new;
end
$$;

drop trigger if exists number_patient on public.patients;
create trigger number_patient before insert on public.patients
    for each row execute function private.number_row('patient_number');
drop trigger if exists number_invoice on public.invoices;
create trigger number_invoice before insert on public.invoices
    for each row execute function private.number_row('invoice_number');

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
