-- The one-way move of an offline lab to online mode. The lab's PC uploads every row of its
-- offline tables inside one migration; the server writes them into the lab's own tables (the
-- owner is always the token's lab, never a value from the request), remembers which ids arrived,
-- and at the end confirms counts and digests of ids that it computes from its own tables. Reached
-- only through the security-definer functions below.

create table if not exists private.sync_migrations (
    id uuid primary key default gen_random_uuid(),
    owner_id uuid not null references auth.users (id) on delete cascade,
    state text not null default 'open' check (state in ('open', 'abandoned', 'verified')),
    started_at timestamptz not null default now(),
    finished_at timestamptz
);
create index if not exists sync_migrations_owner_idx on private.sync_migrations (owner_id, state);
-- The counts and digests a verified migration was confirmed against: a finish the PC sends again
-- (it gave up waiting for the answer) is answered with the same verdict.
alter table private.sync_migrations add column if not exists verified_expected jsonb;

-- Every id a migration delivered, per table: a repeated push is recognised, never counted twice.
-- The ids are uuids like the tables' own keys, which the finish joins them with.
create table if not exists private.sync_migration_rows (
    migration_id uuid not null references private.sync_migrations (id) on delete cascade,
    table_name text not null,
    row_id uuid not null,
    primary key (migration_id, table_name, row_id)
);
-- Whether the row was new to the server when the migration wrote it. A new begin removes the rows
-- that abandoned migrations created (offline_sync_remove_abandoned) and nothing the lab held before.
alter table private.sync_migration_rows add column if not exists created boolean not null default false;
do $$
begin
    if exists (select 1 from information_schema.columns where table_schema = 'private'
               and table_name = 'sync_migration_rows' and column_name = 'row_id' and data_type = 'text') then
        alter table private.sync_migration_rows alter column row_id type uuid using row_id::uuid;
    end if;
end
$$;
drop function if exists private.offline_sync_migration_ids(uuid, uuid, text);

-- The migrated tables in the order a PC uploads them: parents before the rows that refer to them.
create or replace function private.offline_sync_migration_tables() returns text[]
language sql immutable set search_path = '' as $$
    select array['lab_profile', 'doctors', 'technicians', 'patients', 'tests', 'test_parameters', 'reports',
        'report_results', 'invoices', 'invoice_items', 'payments', 'lab_stock_items', 'report_templates',
        'expenses', 'full_body_templates', 'audit_logs'];
$$;

-- Starting over: the rows that abandoned migrations of the lab created are removed, so that none of
-- them holds a patient's or an invoice's number, a patient's invoice or a patient's report of a test
-- that the PC's rows need. Rows the lab held before (online, or from a verified switch) stay, as
-- those migrations left them: only a verified finish removes them. Everything removed is taken
-- first, parents before children and each table's rows in id order (the invoices of lines and
-- payments before them, as a REST statement takes them), then removed a table at a time, children
-- first. The ids are given as a list, so that the rows are found by their keys or the lab's rows
-- against the hashed list, whatever the statistics say of either.
create or replace function private.offline_sync_remove_abandoned(p_owner uuid) returns void
language plpgsql security definer set search_path = '' as $$
declare
    v_abandoned uuid[];
    v_table text;
    v_ids uuid[];
begin
    v_abandoned := array(select m.id from private.sync_migrations m where m.owner_id = p_owner and m.state = 'abandoned'
        and exists (select 1 from private.sync_migration_rows r where r.migration_id = m.id));
    if cardinality(v_abandoned) = 0 then
        return;
    end if;
    for v_table in select t from unnest(private.offline_sync_migration_tables()) with ordinality u(t, n)
                   where t <> 'lab_profile' order by n loop
        v_ids := array(select r.row_id from private.sync_migration_rows r
                       where r.migration_id = any (v_abandoned) and r.table_name = v_table and r.created);
        continue when cardinality(v_ids) = 0;
        if v_table in ('invoice_items', 'payments') then
            execute format('select 1 from public.invoices v where v.id in (select t.invoice_id from public.%I t '
                'where t.owner_id = $1 and t.id = any ($2)) order by v.id for key share', v_table)
                using p_owner, v_ids;
        end if;
        execute format('select 1 from public.%I t where t.owner_id = $1 and t.id = any ($2) order by t.id for update',
            v_table)
            using p_owner, v_ids;
    end loop;
    perform set_config('quorvel.span_figures_deferred', 'on', true);
    for v_table in select t from unnest(private.offline_sync_migration_tables()) with ordinality u(t, n)
                   where t <> 'lab_profile' order by n desc loop
        v_ids := array(select r.row_id from private.sync_migration_rows r
                       where r.migration_id = any (v_abandoned) and r.table_name = v_table and r.created);
        continue when cardinality(v_ids) = 0;
        execute format('delete from public.%I t where t.owner_id = $1 and t.id = any ($2)', v_table)
            using p_owner, v_ids;
    end loop;
    perform set_config('quorvel.span_figures_deferred', '', true);
    -- Their work is undone: nothing of them is looked at again.
    delete from private.sync_migration_rows r where r.migration_id = any (v_abandoned);
end
$$;

-- Starts a migration when the lab's directive says online; null otherwise. An earlier unfinished
-- migration of the lab is abandoned, and what abandoned migrations created is removed.
create or replace function private.offline_sync_migrate_begin(p_owner uuid) returns jsonb
language plpgsql security definer set search_path = '' as $$
declare
    v_id uuid;
begin
    if coalesce((select l.offline_directive from public.labs l where l.owner_id = p_owner), 'offline') <> 'online' then
        return null;
    end if;
    -- One begin of a lab at a time: one sent again while the first runs abandons what the first began.
    perform pg_advisory_xact_lock(hashtextextended('offline_sync_migrate_begin:' || p_owner::text, 0));
    -- Waits for a page of the open migration still being written (it holds its migration's row), so
    -- that the removal below sees every row that page created.
    update private.sync_migrations set state = 'abandoned', finished_at = now()
        where owner_id = p_owner and state = 'open';
    perform private.offline_sync_remove_abandoned(p_owner);
    insert into private.sync_migrations (owner_id) values (p_owner) returning id into v_id;
    return jsonb_build_object('migrationId', v_id, 'tables', to_jsonb(private.offline_sync_migration_tables()));
end
$$;

-- True when the migration is the lab's open one (and not older than a day).
create or replace function private.offline_sync_migration_open(p_owner uuid, p_migration uuid) returns boolean
language sql stable security definer set search_path = '' as $$
    select exists (select 1 from private.sync_migrations m where m.id = p_migration and m.owner_id = p_owner
        and m.state = 'open' and m.started_at > now() - interval '1 day');
$$;

-- Writes one list of rows into the lab's table: inserted, or updated when the lab already holds
-- the id. A row whose id belongs to another lab is left alone and so never counts as arrived.
-- Raises 'P0002' for a migration that is not open and '22023' for a table that is not migrated.
create or replace function private.offline_sync_migrate_push(p_owner uuid, p_migration uuid, p_table text, p_rows jsonb)
returns integer
language plpgsql security definer set search_path = '' as $$
declare
    v_columns text;
    v_updates text;
    v_row jsonb;
begin
    -- Held until the page commits: a new begin of the lab abandons this migration only after it.
    perform 1 from private.sync_migrations m where m.id = p_migration and m.owner_id = p_owner for share;
    if not private.offline_sync_migration_open(p_owner, p_migration) then
        raise exception 'migration not open' using errcode = 'P0002';
    end if;
    if not p_table = any (private.offline_sync_migration_tables()) then
        raise exception 'table % is not migrated', p_table using errcode = '22023';
    end if;
    if jsonb_typeof(p_rows) <> 'array' then
        raise exception 'rows is not a list' using errcode = '22023';
    end if;
    if p_table = 'lab_profile' then
        for v_row in select value from jsonb_array_elements(p_rows) loop
            if v_row ->> 'id' is distinct from p_owner::text then
                raise exception 'lab details of another lab' using errcode = '22023';
            end if;
            -- The lab's name, its owner's and its mobile number cannot be entered offline (an offline
            -- PC's profile has no mobile number at all): where the row carries none, null or blank,
            -- the server's stays. The texts the PC can change offline are the row's, a cleared one
            -- (null) included; a column the row does not carry keeps the server's value.
            update public.labs l set
                lab_name = case when btrim(coalesce(r.lab_name, '')) = '' then l.lab_name else r.lab_name end,
                owner_name = case when btrim(coalesce(r.owner_name, '')) = '' then l.owner_name else r.owner_name end,
                mobile_number = case when btrim(coalesce(r.mobile_number, '')) = '' then l.mobile_number
                                     else r.mobile_number end,
                address = case when v_row ? 'address' then r.address else l.address end,
                phone_number = case when v_row ? 'phone_number' then r.phone_number else l.phone_number end,
                report_footer_text = case when v_row ? 'report_footer_text' then r.report_footer_text
                                          else l.report_footer_text end,
                report_disclaimer = case when v_row ? 'report_disclaimer' then r.report_disclaimer
                                         else l.report_disclaimer end,
                show_test_price = coalesce(r.show_test_price, l.show_test_price), updated_at = now()
            from jsonb_populate_record(null::public.labs, v_row - 'id' - 'owner_id') r
            where l.owner_id = p_owner;
        end loop;
        insert into private.sync_migration_rows (migration_id, table_name, row_id)
            select p_migration, p_table, p_owner from jsonb_array_elements(p_rows) limit 1
            on conflict do nothing;
        return jsonb_array_length(p_rows);
    end if;

    select string_agg(quote_ident(c.attname), ', ' order by c.attnum),
           string_agg(format('%1$I = excluded.%1$I', c.attname), ', ' order by c.attnum)
                filter (where c.attname <> 'id')
      into v_columns, v_updates
      from pg_attribute c
     where c.attrelid = format('public.%I', p_table)::regclass and c.attnum > 0 and not c.attisdropped
       and c.attname <> 'owner_id'
       and c.attname in (select distinct jsonb_object_keys(r) from jsonb_array_elements(p_rows) r
                          where jsonb_typeof(r) = 'object');
    if exists (select 1 from jsonb_array_elements(p_rows) r
               where jsonb_typeof(r) <> 'object' or coalesce(r ->> 'id', '') = '') then
        raise exception 'a row without an id' using errcode = '22023';
    end if;
    if v_columns is null then
        return 0;
    end if;
    if p_table in ('invoice_items', 'payments') then
        -- A page sent again changes lines or payments already here, which the upsert locks before
        -- the figures' trigger takes their invoices; an online PC deleting one of those invoices (or
        -- its patient) meanwhile holds it and waits for those rows. Their invoices are taken first,
        -- in id order, with the key-share lock a REST statement on these rows takes through the
        -- tables' policies (002_policies.sql). Each row is found by its own id alone (the lab is
        -- checked after): asked for the lab's rows, the planner read all of them at every page when
        -- its statistics counted the lab as a row or two.
        execute format(
            'select 1 from public.invoices v where v.id in (select t.invoice_id from jsonb_array_elements($2) r '
            'cross join lateral (select t.invoice_id, t.owner_id from public.%I t '
            'where t.id = (r ->> ''id'')::uuid offset 0) t where t.owner_id = $1) '
            'order by v.id for key share', p_table)
            using p_owner, p_rows;
    end if;
    -- The lab's history arrives a page at a time: its span figures are rebuilt once the pages
    -- pause (008_span_figures.sql, span_figures_deferred), not summed at every page. The rows
    -- written are noted as arrived, each with whether the server held its id before (every part of
    -- the statement sees the table as it was before the insert); a row of another lab is not written.
    perform set_config('quorvel.span_figures_deferred', 'on', true);
    execute format(
        'with known as (select k.id from jsonb_array_elements($2) r '
        'cross join lateral (select t.id from public.%1$I t where t.id = (r ->> ''id'')::uuid offset 0) k), '
        'written as (insert into public.%1$I as t (owner_id, %2$s) '
        'select $1, %2$s from jsonb_populate_recordset(null::public.%1$I, $2) '
        'on conflict (id) do update set %3$s where t.owner_id = excluded.owner_id returning t.id) '
        'insert into private.sync_migration_rows (migration_id, table_name, row_id, created) '
        'select $3, $4, w.id, not exists (select 1 from known k where k.id = w.id) from written w '
        'on conflict do nothing',
        p_table, v_columns, coalesce(v_updates, 'id = excluded.id'))
        using p_owner, p_rows, p_migration, p_table;
    perform set_config('quorvel.span_figures_deferred', '', true);
    return jsonb_array_length(p_rows);
end
$$;

-- Compares the PC's counts and digests with the server's own. When all agree, the lab's rows that
-- the migration did not bring are removed (the PC's data is the lab's data from now on), the
-- migration and the lab are marked verified. Null for a migration that is neither open nor
-- verified against the same counts. Each step is one statement over a whole table that joins the
-- migration's ids with the table's primary key, so a lab's size costs time in proportion. The
-- statistics of the migration's ids are those from before its pushes (a few rows, or none), which
-- lead the planner to a nested loop that compares every row with every id; without nested loops
-- it hashes the ids, however many arrived.
create or replace function private.offline_sync_migrate_finish(p_owner uuid, p_migration uuid, p_expected jsonb)
returns jsonb
language plpgsql security definer set search_path = '' set enable_nestloop = off as $$
declare
    v_state text;
    v_verified jsonb;
    v_table text;
    v_count bigint;
    v_digest text;
    v_expected jsonb;
    v_mismatches jsonb := '[]'::jsonb;
    v_invoices uuid[];
    v_reports uuid[];
begin
    -- One finish of a migration at a time: one sent again while the first runs waits for its verdict.
    select m.state, m.verified_expected into v_state, v_verified
      from private.sync_migrations m where m.id = p_migration and m.owner_id = p_owner for update;
    if v_state = 'verified' and v_verified = p_expected then
        return jsonb_build_object('verified', true, 'mismatches', '[]'::jsonb);
    end if;
    if not private.offline_sync_migration_open(p_owner, p_migration) then
        return null;
    end if;
    if jsonb_typeof(p_expected) <> 'object' then
        raise exception 'expected is not an object' using errcode = '22023';
    end if;
    foreach v_table in array private.offline_sync_migration_tables() loop
        -- The digest sorts the ids as text; uuids sort the same way as their lower-case text.
        execute format(
            'select count(*), encode(extensions.digest(convert_to(coalesce(string_agg(m.row_id::text, '','' '
            'order by m.row_id), ''''), ''UTF8''), ''sha256''), ''hex'') '
            'from private.sync_migration_rows m join public.%I t on t.%I = m.row_id and t.owner_id = $1 '
            'where m.migration_id = $2 and m.table_name = $3',
            case when v_table = 'lab_profile' then 'labs' else v_table end,
            case when v_table = 'lab_profile' then 'owner_id' else 'id' end)
          into v_count, v_digest
          using p_owner, p_migration, v_table;
        v_expected := p_expected -> v_table;
        if v_expected is null then
            if v_count <> 0 then
                v_mismatches := v_mismatches || jsonb_build_array(jsonb_build_object(
                    'table', v_table, 'expectedCount', 0, 'count', v_count));
            end if;
        elsif (v_expected ->> 'count') is distinct from v_count::text or (v_expected ->> 'digest') is distinct from v_digest then
            v_mismatches := v_mismatches || jsonb_build_array(jsonb_build_object(
                'table', v_table, 'expectedCount', v_expected -> 'count', 'count', v_count));
        end if;
    end loop;
    for v_table in select key from jsonb_each(p_expected)
                   where not key = any (private.offline_sync_migration_tables()) loop
        v_mismatches := v_mismatches || jsonb_build_array(jsonb_build_object('table', v_table, 'count', 0));
    end loop;
    if jsonb_array_length(v_mismatches) > 0 then
        return jsonb_build_object('verified', false, 'mismatches', v_mismatches);
    end if;

    -- Everything the finish removes is taken before anything is removed, parents before children in
    -- the order a cascade takes them, each table in id order: the doctors and technicians it removes;
    -- the patients it removes or removes anything of (a report or its results, the invoice or its
    -- lines or payments); the tests it removes or removes parameters of; the reports it removes or
    -- removes results of; the invoices it removes or removes lines or payments of; the stock items
    -- it removes. A PC of the lab working online meanwhile takes what it writes in the same order
    -- (a patient's deletion the patient, then its invoice, then the invoice's rows; a line's or
    -- payment's removal its invoice, then the row), so whichever of the two comes second waits for
    -- the other before holding anything the other needs.
    v_invoices := array(
        select w.id from public.invoices w where w.owner_id = p_owner
            and not exists (select 1 from private.sync_migration_rows m
                            where m.migration_id = p_migration and m.table_name = 'invoices' and m.row_id = w.id)
        union
        select i.invoice_id from public.invoice_items i where i.owner_id = p_owner
            and not exists (select 1 from private.sync_migration_rows m
                            where m.migration_id = p_migration and m.table_name = 'invoice_items' and m.row_id = i.id)
        union
        select y.invoice_id from public.payments y where y.owner_id = p_owner
            and not exists (select 1 from private.sync_migration_rows m
                            where m.migration_id = p_migration and m.table_name = 'payments' and m.row_id = y.id));
    v_reports := array(
        select r.id from public.reports r where r.owner_id = p_owner
            and not exists (select 1 from private.sync_migration_rows m
                            where m.migration_id = p_migration and m.table_name = 'reports' and m.row_id = r.id)
        union
        select x.report_id from public.report_results x where x.owner_id = p_owner
            and not exists (select 1 from private.sync_migration_rows m
                            where m.migration_id = p_migration and m.table_name = 'report_results' and m.row_id = x.id));
    perform 1 from public.doctors d where d.owner_id = p_owner
        and not exists (select 1 from private.sync_migration_rows m
                        where m.migration_id = p_migration and m.table_name = 'doctors' and m.row_id = d.id)
    order by d.id for update;
    perform 1 from public.technicians t where t.owner_id = p_owner
        and not exists (select 1 from private.sync_migration_rows m
                        where m.migration_id = p_migration and m.table_name = 'technicians' and m.row_id = t.id)
    order by t.id for update;
    perform 1 from public.patients p where p.owner_id = p_owner
        and (not exists (select 1 from private.sync_migration_rows m
                         where m.migration_id = p_migration and m.table_name = 'patients' and m.row_id = p.id)
             or p.id in (select w.patient_id from public.invoices w where w.id = any (v_invoices))
             or p.id in (select r.patient_id from public.reports r where r.id = any (v_reports)))
    order by p.id for update;
    perform 1 from public.tests t where t.owner_id = p_owner
        and (not exists (select 1 from private.sync_migration_rows m
                         where m.migration_id = p_migration and m.table_name = 'tests' and m.row_id = t.id)
             or t.id in (select x.test_id from public.test_parameters x where x.owner_id = p_owner
                         and not exists (select 1 from private.sync_migration_rows m where m.migration_id = p_migration
                                         and m.table_name = 'test_parameters' and m.row_id = x.id)))
    order by t.id for update;
    perform 1 from public.reports r where r.id = any (v_reports) order by r.id for update;
    perform 1 from public.invoices v where v.id = any (v_invoices) order by v.id for update;
    perform 1 from public.lab_stock_items s where s.owner_id = p_owner
        and not exists (select 1 from private.sync_migration_rows m
                        where m.migration_id = p_migration and m.table_name = 'lab_stock_items' and m.row_id = s.id)
    order by s.id for update;
    -- Children first, so that nothing the migration brought is removed by a cascade.
    for v_table in select t from unnest(private.offline_sync_migration_tables()) with ordinality u(t, n)
                   where t <> 'lab_profile' order by n desc loop
        execute format(
            'delete from public.%I t where t.owner_id = $1 and not exists (select 1 from private.sync_migration_rows m '
            'where m.migration_id = $2 and m.table_name = $3 and m.row_id = t.id)', v_table)
            using p_owner, p_migration, v_table;
    end loop;
    update private.sync_migrations set state = 'verified', finished_at = now(), verified_expected = p_expected
        where id = p_migration;
    update public.labs set migration_state = 'verified', migration_verified_at = now(), offline_directive = 'online'
        where owner_id = p_owner;
    return jsonb_build_object('verified', true, 'mismatches', '[]'::jsonb);
end
$$;

-- Whether a file of this kind may be stored for the entity: the logo always, a signature only for
-- the lab's own doctor or technician. Asked before the file is stored, so a refusal leaves nothing.
-- Raises 'P0002' for a migration that is not open.
create or replace function private.offline_sync_migrate_file_allowed(p_owner uuid, p_migration uuid, p_kind text,
    p_entity uuid) returns boolean
language plpgsql stable security definer set search_path = '' as $$
begin
    if not private.offline_sync_migration_open(p_owner, p_migration) then
        raise exception 'migration not open' using errcode = 'P0002';
    end if;
    return case p_kind
        when 'logo' then true
        when 'doctor_signature' then exists (select 1 from public.doctors d where d.owner_id = p_owner and d.id = p_entity)
        when 'technician_signature' then
            exists (select 1 from public.technicians t where t.owner_id = p_owner and t.id = p_entity)
        else false end;
end
$$;

-- Files: the logo goes to the lab's row, a signature to its doctor's or technician's row. False
-- when the entity is not the lab's.
create or replace function private.offline_sync_migrate_file_path(p_owner uuid, p_migration uuid, p_kind text,
    p_entity uuid, p_path text) returns boolean
language plpgsql security definer set search_path = '' as $$
begin
    if not private.offline_sync_migration_open(p_owner, p_migration) then
        raise exception 'migration not open' using errcode = 'P0002';
    end if;
    if p_kind = 'logo' then
        update public.labs set logo_path = p_path, updated_at = now() where owner_id = p_owner;
    elsif p_kind = 'doctor_signature' then
        update public.doctors set signature_path = p_path where owner_id = p_owner and id = p_entity;
    elsif p_kind = 'technician_signature' then
        update public.technicians set signature_path = p_path where owner_id = p_owner and id = p_entity;
    else
        return false;
    end if;
    return found;
end
$$;

-- The catalogue entry of an object the server stores on a lab's behalf; gives the version it
-- replaced, if any, so that its file can go.
create or replace function private.store_object_for_owner(p_owner uuid, p_bucket text, p_name text,
    p_metadata jsonb, p_version text) returns text
language plpgsql security definer set search_path = '' as $$
declare
    v_previous text;
begin
    select o.version into v_previous from storage.objects o where o.bucket_id = p_bucket and o.name = p_name for update;
    insert into storage.objects (bucket_id, name, owner, owner_id, metadata, version)
    values (p_bucket, p_name, p_owner, p_owner::text, p_metadata || jsonb_build_object('lastModified',
            to_char(now() at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')), p_version)
    on conflict (bucket_id, name) do update set owner = excluded.owner, owner_id = excluded.owner_id,
        metadata = excluded.metadata, version = excluded.version, updated_at = now();
    return v_previous;
end
$$;

revoke all on function private.store_object_for_owner(uuid, text, text, jsonb, text) from public;
revoke all on function private.offline_sync_remove_abandoned(uuid), private.offline_sync_migrate_begin(uuid),
    private.offline_sync_migration_open(uuid, uuid),
    private.offline_sync_migrate_push(uuid, uuid, text, jsonb), private.offline_sync_migrate_finish(uuid, uuid, jsonb),
    private.offline_sync_migrate_file_allowed(uuid, uuid, text, uuid),
    private.offline_sync_migrate_file_path(uuid, uuid, text, uuid, text) from public;
