-- The figures a financial summary of a span takes from the invoices, and the span's payments as the
-- summary lists them, read a page at a time.
-- Money is summed as double precision, each sum in the order the app's list gives (newest invoice
-- first, an invoice's lines in the order they are stored and its payments newest first; payments
-- newest first, those of one time by invoice), so the figures equal to the last digit what the app
-- computes over its own list.
--
-- Summing a lab's years from its rows at every call took seconds (an index probe per invoice into
-- its lines and its payments, and sorts larger than work_mem), so each invoice's figures and each
-- payment's sort keys are kept beside the rows, written by the triggers below in the transaction
-- that changes the rows; a statement over many rows, the pages of a switch to online, and a change
-- of what the figures are (span_figures_version) leave a lab's figures to a rebuild in the
-- background, newest invoices first, and until it is done a span is read from the figures the
-- rebuild has made and summed from the rows of the invoices it has not reached yet. Daily
-- totals cannot serve here: doubles added day by day do not give the digits of one pass down the
-- list, and for the same reason a sum is taken again from its rows rather than moved by a delta.

-- The lab's payments by time, for a statement that bounds the time (the span's sums and payments):
-- partial on a condition every row meets, so that no other statement can use it. A look-up of an
-- invoice's payments, planned with statistics that said the lab had a payment or two, took this
-- index for the one of the invoice (payments_invoice_idx) and read all the lab's payments for each
-- invoice of a page.
create index if not exists payments_owner_paid_at_idx on public.payments (owner_id, paid_at desc)
    where paid_at is not null;
drop index if exists public.payments_owner_paid_idx;

-- Every payment with what the summary shows of it: its invoice's number and its patient's name (an
-- invoice without its patient reads as "Unknown patient"), and the invoice's place in the list.
-- Each payment looks its invoice up by the invoice's id, and the patient is looked up for the rows
-- a page shows: no join is left for the planner to choose. With statistics that said the lab had a
-- payment or two (from before it came), it read the span's payments against all the lab's invoices
-- (and each of those against all its patients), and the sheet's first page right after a switch of
-- 20,000 invoices was cut at the statement limit every time.
create or replace view public.span_payments with (security_invoker = true) as
select y.id, y.owner_id, y.paid_at, y.amount::float8 as amount, y.payment_method, v.invoice_number,
       coalesce((select pt.full_name from public.patients pt
                 where pt.owner_id = y.owner_id and pt.id = v.patient_id and pt.patient_number is not null),
                'Unknown patient') as patient_name,
       v.created_at as invoice_created_at, y.invoice_id
from public.payments y
cross join lateral (select v.invoice_number, v.created_at, v.patient_id from public.invoices v
                    where v.owner_id = y.owner_id and v.id = y.invoice_id limit 1) v;

revoke all on public.span_payments from anon, authenticated;
grant select on public.span_payments to authenticated;

-- What the kept figures are: their tables' shape and how each figure is summed. Applying this file
-- again (a change of a function, a trigger, a comment) keeps the figures and whether each lab's
-- are ready; raise this number with any change to the tables below or to what a kept figure holds,
-- and the tables are made afresh and every lab's figures rebuilt from its rows in the background
-- while the service listens (see span_figures_rebuild_step). Each change of the file had rebuilt
-- them all: 20 to 60 s during which a big lab's sheet summed its rows.
create or replace function private.span_figures_version() returns integer
language sql immutable as 'select 1';

create table if not exists private.span_figures_kept (version integer not null);
revoke all on private.span_figures_kept from public, anon, authenticated;

do $$
begin
    if (select max(k.version) from private.span_figures_kept k) is not distinct from private.span_figures_version()
        and to_regclass('private.invoice_span_figures') is not null
        and to_regclass('private.invoice_span_payments') is not null
        and to_regclass('private.span_figures_stale') is not null
        and to_regclass('private.span_figures_rebuild') is not null then
        return;
    end if;
    drop table if exists private.invoice_span_figures;
    drop table if exists private.invoice_span_payments;
    drop table if exists private.span_figures_stale;
    drop table if exists private.span_figures_rebuild;

    -- One row per invoice: its line count, the sum of its lines, its total (that sum less discount,
    -- never below 0) and what was paid on it, each summed as the app sums them. Its one index is the
    -- one the span reads (covering, so a read never visits the table); a writer finds an invoice's row
    -- by the same key, from the invoice's own row. A second index by invoice alone cost each write of
    -- a row (a new line or payment rewrites it, and never in place: the figures it changes are in the
    -- index) one more index entry.
    create table private.invoice_span_figures (
        invoice_id uuid not null,
        owner_id uuid not null,
        created_at timestamptz not null,
        lines bigint not null,
        subtotal float8 not null,
        amount float8 not null,
        paid float8 not null
    );
    create index invoice_span_figures_owner_created_idx
        on private.invoice_span_figures (owner_id, created_at desc, invoice_id desc) include (lines, amount, paid);

    -- One row per payment with its invoice's time, the second key of the received money's order. Two
    -- indexes: the one the span reads, and the invoice's, by which a writer finds a payment's row (a
    -- payment's own invoice is always at hand, and an invoice's removal finds its payments' rows after
    -- they are gone). A key of the payment's own would be a third entry for every payment written.
    create table private.invoice_span_payments (
        payment_id uuid not null,
        owner_id uuid not null,
        invoice_id uuid not null,
        paid_at timestamptz not null,
        invoice_created_at timestamptz not null,
        amount float8 not null
    );
    create index invoice_span_payments_owner_paid_idx on private.invoice_span_payments
        (owner_id, paid_at desc, invoice_created_at desc, invoice_id desc, payment_id desc) include (amount);
    create index invoice_span_payments_invoice_idx on private.invoice_span_payments (invoice_id);

    -- A lab with a row here has figures that are not ready: a span is read from the figures its
    -- rebuild has made and summed from the rows of the invoices the rebuild has not reached, until a
    -- rebuild that began after the row was committed removes it. Writers only ever add rows (no row
    -- is updated), so marking a lab takes no lock another writer waits for.
    create table private.span_figures_stale (
        id bigint generated always as identity primary key,
        owner_id uuid not null,
        marked_at timestamptz not null default clock_timestamp()
    );
    create index span_figures_stale_owner_idx on private.span_figures_stale (owner_id);

    -- The labs being rebuilt: the marks each rebuild answers and how far it has come. A rebuild goes
    -- down the lab's invoices in the list's order (newest first), so what it has made is one piece of
    -- the list: the invoices at or before (after_created_at, after_invoice) in that order. Their kept
    -- figures and their payments' rows are the rows' own, for as long as no mark the rebuild does not
    -- answer is added (a statement over many rows, which may have changed any invoice's rows).
    create table private.span_figures_rebuild (
        owner_id uuid primary key,
        marks bigint[] not null,
        after_created_at timestamptz,
        after_invoice uuid
    );

    revoke all on private.invoice_span_figures, private.invoice_span_payments, private.span_figures_stale,
        private.span_figures_rebuild from public, anon, authenticated;

    -- Every lab's figures are rebuilt from its rows; the service listens meanwhile.
    insert into private.span_figures_stale (owner_id) select distinct v.owner_id from public.invoices v;
    delete from private.span_figures_kept;
    insert into private.span_figures_kept (version) values (private.span_figures_version());
end
$$;

drop function if exists private.rebuild_invoice_span_figures();
drop function if exists private.track_invoice_span_figures() cascade;

-- One lock order for every writer of an invoice's figures: the invoices' rows first, in id order,
-- then the figures. A statement that changes an invoice holds its row already; a line or payment
-- written for it holds only its key (the foreign key's share lock), which this lock does not wait
-- for, so two writers of one invoice take turns here and never wait for each other the other way.
-- Removing rows takes the same lock: a stronger one would wait for the key a multi-row insert holds
-- in its rows' order, not in id order. Each writer sums again once it holds the lock, so the order
-- in which they take turns does not matter.
-- It comes after the statement's rows, while a deletion of the invoice (or of its patient) holds
-- the invoice before its cascade reaches those rows. So a statement that removes or changes lines
-- or payments takes their invoices' key-share locks before it takes the rows: the tables' update
-- and delete policies take each row's invoice as the row is read (002_policies.sql), and the
-- migration's procedures take theirs first (006_offline_migration.sql). The deletion then waits for
-- the statement before holding anything it needs, and this lock is taken over the key-share one.
drop function if exists private.lock_span_invoices(uuid[], boolean);
create or replace function private.lock_span_invoices(p_ids uuid[]) returns void
language plpgsql security definer set search_path = '' as $$
begin
    perform 1 from public.invoices v where v.id = any (p_ids) order by v.id for no key update;
end
$$;

-- The figures of these labs are left to the rebuild: a statement over more rows than this writes
-- its rows alone, as the rebuild sums a lab in batches for less than the writer would.
create or replace function private.span_figures_bulk() returns integer
language sql immutable as 'select 5000';

-- Whether the statements of this transaction leave their labs' figures to the rebuild whatever
-- their size: the pages of a switch to online (offline_sync_migrate_push), which load a lab's
-- history a page at a time, are written alone, and the lab is rebuilt once its pages pause. Summed
-- at every page, they cost the PC's switch half as much again as the rows themselves.
create or replace function private.span_figures_deferred() returns boolean
language sql stable as $$ select coalesce(current_setting('quorvel.span_figures_deferred', true), '') = 'on' $$;

create or replace function private.leave_span_figures_to_rebuild(p_owners uuid[]) returns void
language sql security definer set search_path = '' as $$
    insert into private.span_figures_stale (owner_id) select distinct o from unnest(p_owners) o where o is not null;
$$;

drop function if exists private.invoice_row_sums(uuid, uuid, numeric);

-- Writes the kept figures of these invoices afresh from their rows, and their payments' rows (and
-- drops those of payments gone). A row kept under an invoice's earlier lab or time, or of an
-- invoice gone, or a payment's row kept under another invoice, is the caller's to drop. The caller
-- holds the invoices' locks; each statement here sees what was committed before. The invoices, their
-- lines and their payments are read as one list, sorted once for all of them (not once per invoice)
-- and reaching the sums in that order, as in the span functions. No join is left to the planner:
-- planned with statistics from before a lab came (the lab "has a payment or two"), the payments of
-- each invoice were found by the lab's index by time, reading all the lab's payments for each
-- invoice (a rebuild step of 5,000 invoices of a lab of 20,000 took 107 s, holding them the while).
-- The lines and payments are found by their invoices' ids (an index probe each, or the lab's rows
-- against a hashed list), planned for each call's ids, never by reading a whole table of every lab.
create or replace function private.refresh_invoice_span_figures(p_ids uuid[]) returns void
language plpgsql security definer set search_path = '' set plan_cache_mode = force_custom_plan
set enable_seqscan = off as $$
declare
    v_ids uuid[];
    v_owners uuid[];
    v_times timestamptz[];
    v_labs uuid[];
begin
    select array_agg(v.id), array_agg(v.owner_id), array_agg(v.created_at)
    into v_ids, v_owners, v_times
    from public.invoices v where v.id = any (p_ids);
    v_labs := array(select distinct o from unnest(v_owners) o);
    delete from private.invoice_span_figures f using unnest(v_ids, v_owners, v_times) v(id, owner_id, created_at)
    where f.owner_id = v.owner_id and f.created_at = v.created_at and f.invoice_id = v.id;
    delete from private.invoice_span_payments s where s.invoice_id = any (p_ids);
    with listed as materialized (
        select x.invoice_id, x.owner_id, x.kind, x.stored, x.paid_at, x.payment, x.amount, x.discount,
            max(x.created_at) over (partition by x.invoice_id) as created_at
        from (select v.id as invoice_id, v.owner_id, 0 as kind, null::tid as stored, null::timestamptz as paid_at,
                  null::uuid as payment, null::float8 as amount, v.created_at, v.discount_amount::float8 as discount
              from public.invoices v where v.id = any (v_ids)
              union all
              select i.invoice_id, i.owner_id, 1, i.ctid, null, null, i.amount::float8, null, null
              from public.invoice_items i where i.owner_id = any (v_labs) and i.invoice_id = any (v_ids)
              union all
              select y.invoice_id, y.owner_id, 2, null, y.paid_at, y.id, y.amount::float8, null, null
              from public.payments y where y.owner_id = any (v_labs) and y.invoice_id = any (v_ids)
              order by 1, 3, 4, 5 desc, 6 desc) x
    ), kept as (
        insert into private.invoice_span_payments (payment_id, owner_id, invoice_id, paid_at, invoice_created_at, amount)
        select l.payment, l.owner_id, l.invoice_id, l.paid_at, l.created_at, l.amount from listed l where l.kind = 2
    )
    insert into private.invoice_span_figures (invoice_id, owner_id, created_at, lines, subtotal, amount, paid)
    select r.invoice_id, r.owner_id, r.created_at, r.lines, r.subtotal, greatest(r.subtotal - r.discount, 0), r.paid
    from (select x.invoice_id, x.owner_id, max(x.created_at) as created_at, max(x.discount) as discount,
              count(*) filter (where x.kind = 1) as lines,
              coalesce(sum(x.amount) filter (where x.kind = 1), 0) as subtotal,
              coalesce(sum(x.amount) filter (where x.kind = 2), 0) as paid
          from (select l.invoice_id, l.owner_id, l.kind, l.amount, l.created_at, l.discount from listed l
                order by l.invoice_id, l.kind, l.stored, l.paid_at desc, l.payment desc) x
          group by x.invoice_id, x.owner_id
          having bool_or(x.kind = 0)) r;
end
$$;

-- After a truncate (which fires no row triggers) every lab is rebuilt.
create or replace function private.leave_all_span_figures_to_rebuild() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
    insert into private.span_figures_stale (owner_id)
    select l.owner_id from public.labs l union select v.owner_id from public.invoices v
    union select f.owner_id from private.invoice_span_figures f
    union select s.owner_id from private.invoice_span_payments s;
    return null;
end
$$;

-- After each statement on invoices, lines or payments: the figures of the invoices it touched,
-- before and after, taken again only as far as the statement could change them.
-- What it costs a writer is one index probe per touched invoice into each table it reads or
-- writes, whatever the lab's size: its statements take the invoices from their ids and reach every
-- other table through an index. Its plans are generic (made once per connection): planned for the
-- ids a statement gave, the planner scanned a lab's whole tables with them, and planned anew at
-- every call.
create or replace function private.track_span_figures() returns trigger
language plpgsql security definer set search_path = '' set plan_cache_mode = force_generic_plan as $$
declare
    ids uuid[];
    v_rows bigint;
    v_owners uuid[];
begin
    -- A statement over more rows than a writer sums leaves its labs' figures to the rebuild (the
    -- rows counted and their labs found in one pass).
    if TG_OP = 'DELETE' then
        select sum(c.n), array_agg(c.owner_id) into v_rows, v_owners
        from (select o.owner_id, count(*) as n from old_rows o group by o.owner_id) c;
    elsif TG_OP = 'INSERT' then
        select sum(c.n), array_agg(c.owner_id) into v_rows, v_owners
        from (select n.owner_id, count(*) as n from new_rows n group by n.owner_id) c;
    else
        select sum(c.n), array_agg(distinct c.owner_id) into v_rows, v_owners
        from (select n.owner_id, count(*) as n from new_rows n group by n.owner_id
              union all select o.owner_id, 0 from old_rows o group by o.owner_id) c;
    end if;
    if v_rows is null then
        -- No rows: the other half of an upsert, say.
        return null;
    end if;
    if v_rows > private.span_figures_bulk() or private.span_figures_deferred() then
        perform private.leave_span_figures_to_rebuild(v_owners);
        return null;
    end if;

    if TG_TABLE_NAME = 'invoices' then
        if TG_OP = 'INSERT' then
            -- A new invoice has no lines or payments yet: their keys need it. (A row of an invoice
            -- of the same key removed by a statement over many rows may still be there.)
            delete from private.invoice_span_figures f using new_rows n
            where f.owner_id = n.owner_id and f.created_at = n.created_at and f.invoice_id = n.id;
            insert into private.invoice_span_figures (invoice_id, owner_id, created_at, lines, subtotal, amount, paid)
            select n.id, n.owner_id, n.created_at, 0, 0, greatest(0::float8 - n.discount_amount::float8, 0), 0
            from new_rows n;
        elsif TG_OP = 'UPDATE' then
            ids := array(select o.id from old_rows o union select n.id from new_rows n);
            perform private.lock_span_invoices(ids);
            if exists (select from old_rows o where not exists (select from new_rows n where n.id = o.id)) then
                delete from private.invoice_span_figures f using old_rows o
                where f.owner_id = o.owner_id and f.created_at = o.created_at and f.invoice_id = o.id;
                perform private.refresh_invoice_span_figures(ids);
                return null;
            end if;
            -- An invoice moved to another lab or time is summed again from its rows where it lands:
            -- while its lab is rebuilt, it may come from the invoices the rebuild has not reached
            -- (no kept row, or one a statement over many rows left behind) into those it has passed,
            -- whose kept rows the span reads.
            ids := array(select n.id from old_rows o join new_rows n on n.id = o.id
                         where (n.owner_id, n.created_at) is distinct from (o.owner_id, o.created_at));
            if cardinality(ids) > 0 then
                delete from private.invoice_span_figures f using old_rows o
                where o.id = any (ids) and f.owner_id = o.owner_id and f.created_at = o.created_at and f.invoice_id = o.id;
                perform private.refresh_invoice_span_figures(ids);
            end if;
            -- An invoice changed in place keeps the sums of its rows.
            update private.invoice_span_figures f set amount = greatest(f.subtotal - n.discount_amount::float8, 0)
            from new_rows n
            where f.owner_id = n.owner_id and f.created_at = n.created_at and f.invoice_id = n.id
                and n.id <> all (ids) and f.amount is distinct from greatest(f.subtotal - n.discount_amount::float8, 0);
        else
            -- With their lines and payments, whose own triggers leave this to the invoice's.
            delete from private.invoice_span_figures f using old_rows o
            where f.owner_id = o.owner_id and f.created_at = o.created_at and f.invoice_id = o.id;
            delete from private.invoice_span_payments s using old_rows o where s.invoice_id = o.id;
        end if;
        return null;
    end if;

    if TG_OP = 'INSERT' then
        ids := array(select distinct n.invoice_id from new_rows n);
    elsif TG_OP = 'UPDATE' then
        ids := array(select o.invoice_id from old_rows o union select n.invoice_id from new_rows n);
    else
        ids := array(select distinct o.invoice_id from old_rows o);
    end if;
    perform private.lock_span_invoices(ids);
    if TG_TABLE_NAME = 'invoice_items' then
        -- An update moves a line in the table, so its invoice's sum is taken again in the new order.
        -- The lines of all the invoices are sorted once (by invoice, then as stored) and reach the
        -- sums in that order, as in the span functions (a data-changing statement has no parallel
        -- workers); an ordered aggregate began a sort for each invoice. They are found by their
        -- labs and invoices (a line's lab is its invoice's), without reading the invoices again.
        -- Payments the same below.
        update private.invoice_span_figures f
        set lines = coalesce(s.lines, 0), subtotal = coalesce(s.subtotal, 0),
            amount = greatest(coalesce(s.subtotal, 0) - v.discount_amount::float8, 0)
        from public.invoices v
        left join (select x.invoice_id, count(*) as lines, sum(x.amount) as subtotal
                   from (select i.invoice_id, i.amount::float8 as amount
                         from public.invoice_items i
                         where i.owner_id = any (v_owners) and i.invoice_id = any (ids)
                         order by i.invoice_id, i.ctid) x
                   group by x.invoice_id) s on s.invoice_id = v.id
        where v.id = any (ids) and f.owner_id = v.owner_id and f.created_at = v.created_at and f.invoice_id = v.id
            and (f.lines, f.subtotal) is distinct from (coalesce(s.lines, 0), coalesce(s.subtotal, 0));
        return null;
    end if;

    update private.invoice_span_figures f set paid = coalesce(s.paid, 0)
    from public.invoices v
    left join (select x.invoice_id, sum(x.amount) as paid
               from (select y.invoice_id, y.amount::float8 as amount
                     from public.payments y
                     where y.owner_id = any (v_owners) and y.invoice_id = any (ids)
                     order by y.invoice_id, y.paid_at desc, y.id desc) x
               group by x.invoice_id) s on s.invoice_id = v.id
    where v.id = any (ids) and f.owner_id = v.owner_id and f.created_at = v.created_at and f.invoice_id = v.id
        and f.paid is distinct from coalesce(s.paid, 0);
    -- A payment's row is found by its invoice (as it was before the statement) and written afresh.
    -- One a statement over many rows left behind (under another invoice, or of a payment deleted
    -- and written again since) is not there by the time its invoice's kept rows are read: the
    -- rebuild that statement began drops the rows of invoices gone first, and writes each
    -- invoice's payments' rows afresh before it passes the invoice.
    if TG_OP <> 'INSERT' then
        delete from private.invoice_span_payments s using old_rows o
        where s.invoice_id = o.invoice_id and s.payment_id = o.id;
    end if;
    if TG_OP = 'DELETE' then
        return null;
    end if;
    insert into private.invoice_span_payments (payment_id, owner_id, invoice_id, paid_at, invoice_created_at, amount)
    select y.id, y.owner_id, y.invoice_id, y.paid_at, v.created_at, y.amount::float8
    from new_rows y join public.invoices v on v.owner_id = y.owner_id and v.id = y.invoice_id
    where v.id = any (ids);
    return null;
end
$$;

-- The advisory lock a rebuild step holds: one rebuilder at a time, whatever the services.
create or replace function private.span_figures_rebuild_turn() returns bigint
language sql immutable as 'select 7261737::bigint';

-- The class of the advisory locks by which a read of a lab whose figures are not ready says so
-- (its second key is the hash of the lab's id): a shared lock, held by the reading transaction,
-- which nothing ever waits for; the rebuild looks for them to rebuild the labs being read first.
create or replace function private.span_figures_reading_class() returns integer
language sql immutable as 'select 7261738';

-- Drops a lab's kept rows that belong to no invoice as it is now: those of invoices gone, or kept
-- under an invoice's earlier lab or time (left by statements over many rows, which only mark the
-- lab). A rebuild does this before it passes any invoice, so that what it has passed holds only
-- rows it or the triggers wrote. It never waits: a row a writer holds (one that writer is removing
-- or writing again) ends the attempt, and the rebuild comes back to it.
create or replace function private.drop_span_figures_orphans(p_owner uuid) returns boolean
language plpgsql security definer set search_path = '' as $$
declare
    v_rows tid[];
    v_dropped bigint;
    v_held boolean := false;
begin
    -- The kept rows and the lab's invoices as one list, grouped by invoice and time: a group without
    -- an invoice holds orphans. (Planned with statistics from before the lab came, a lookup of each
    -- kept row's invoice read all the lab's invoices for each: 50 s for a lab of 20,000.)
    v_rows := array(select unnest(array_agg(x.row))
                    from (select k.ctid as row, k.invoice_id, k.created_at from private.invoice_span_figures k
                          where k.owner_id = p_owner
                          union all
                          select null, v.id, v.created_at from public.invoices v where v.owner_id = p_owner) x
                    group by x.invoice_id, x.created_at
                    having bool_and(x.row is not null));
    delete from private.invoice_span_figures f
    where f.ctid = any (array(select k.ctid from private.invoice_span_figures k where k.ctid = any (v_rows)
                              for update skip locked));
    get diagnostics v_dropped = row_count;
    -- Fewer dropped than found: a writer held (or had just changed) one of them.
    v_held := v_dropped < cardinality(v_rows);
    v_rows := array(select unnest(array_agg(x.row))
                    from (select k.ctid as row, k.invoice_id, k.invoice_created_at as created_at
                          from private.invoice_span_payments k where k.owner_id = p_owner
                          union all
                          select null, v.id, v.created_at from public.invoices v where v.owner_id = p_owner) x
                    group by x.invoice_id, x.created_at
                    having bool_and(x.row is not null));
    delete from private.invoice_span_payments s
    where s.ctid = any (array(select k.ctid from private.invoice_span_payments k where k.ctid = any (v_rows)
                              for update skip locked));
    get diagnostics v_dropped = row_count;
    return not (v_held or v_dropped < cardinality(v_rows));
end
$$;

-- One step of rebuilding stale labs from their rows, each step a transaction of its own so that a
-- lab's writers wait for one batch at most. The lab: one being read now, else one whose rebuild
-- has begun, else the one marked first. Its first step drops its orphaned rows and takes the marks
-- it answers; each next step rebuilds a batch of its invoices, the next ones in the list's order
-- (newest first: this month's sheet is read from kept figures after a step or two), locked first,
-- as every writer locks them, up to the first one being written; its last step clears the marks.
-- A mark added meanwhile begins the lab again (whatever the rebuild passed, that statement may
-- have changed); a lab marked within `p_settle` is left until its marks pause (the pages of a
-- switch to online, statements over many rows one after another), rather than begun again at
-- each. False when no lab is ready to rebuild, another rebuild holds the turn, or the next
-- invoice is being written. Its plans are generic: planned for a batch's 5,000 ids, the planner scanned
-- the whole invoices table to lock them.
drop function if exists private.span_figures_rebuild_step(integer);
create or replace function private.span_figures_rebuild_step(p_batch integer, p_settle interval default '1 second')
returns boolean
language plpgsql security definer set search_path = '' set plan_cache_mode = force_generic_plan as $$
declare
    v_reading oid[];
    v_owner uuid;
    v_lab private.span_figures_rebuild;
    v_marks bigint[];
    v_ids uuid[];
    v_times timestamptz[];
    v_locked uuid[];
    v_busy bigint;
begin
    if not pg_try_advisory_xact_lock(private.span_figures_rebuild_turn()) then
        return false;
    end if;
    v_reading := array(select l.objid from pg_catalog.pg_locks l
                       where l.locktype = 'advisory' and l.classid = private.span_figures_reading_class()::oid
                           and l.objsubid = 2 and l.granted
                           and l.database = (select d.oid from pg_catalog.pg_database d
                                             where d.datname = pg_catalog.current_database()));
    select s.owner_id into v_owner
    from private.span_figures_stale s left join private.span_figures_rebuild r on r.owner_id = s.owner_id
    group by s.owner_id
    having max(s.marked_at) <= clock_timestamp() - p_settle
    order by bool_or(hashtext(s.owner_id::text)::oid = any (v_reading)) desc, bool_or(r.owner_id is not null) desc,
        min(s.id)
    limit 1;
    if not found then
        return false;
    end if;
    v_marks := array(select m.id from private.span_figures_stale m where m.owner_id = v_owner order by m.id);
    select * into v_lab from private.span_figures_rebuild r where r.owner_id = v_owner;
    if not found or not v_marks <@ v_lab.marks then
        if not private.drop_span_figures_orphans(v_owner) then
            return false;
        end if;
        insert into private.span_figures_rebuild (owner_id, marks) values (v_owner, v_marks)
        on conflict (owner_id) do update set marks = excluded.marks, after_created_at = null, after_invoice = null;
        return true;
    end if;

    -- (Two statements, so that each reads the lab's invoices from where the batch begins: one
    -- with both cases filtered every step's invoices from the lab's newest.)
    if v_lab.after_created_at is null then
        select array_agg(b.id order by b.created_at desc, b.id desc),
            array_agg(b.created_at order by b.created_at desc, b.id desc)
        into v_ids, v_times
        from (select v.id, v.created_at from public.invoices v where v.owner_id = v_owner
              order by v.created_at desc, v.id desc limit p_batch) b;
    else
        select array_agg(b.id order by b.created_at desc, b.id desc),
            array_agg(b.created_at order by b.created_at desc, b.id desc)
        into v_ids, v_times
        from (select v.id, v.created_at from public.invoices v
              where v.owner_id = v_owner and v.created_at <= v_lab.after_created_at
                  and (v.created_at, v.id) < (v_lab.after_created_at, v_lab.after_invoice)
              order by v.created_at desc, v.id desc limit p_batch) b;
    end if;
    if v_ids is null then
        delete from private.span_figures_stale s where s.id = any (v_lab.marks);
        delete from private.span_figures_rebuild r where r.owner_id = v_owner;
        return true;
    end if;
    -- The batch never waits for a writer: an invoice being written is skipped, and the batch ends
    -- before it in the list (the next step begins there). A step that waited could close a cycle
    -- with a statement that locks many invoices in another order, and one of the two would be
    -- aborted; one that never waits is never part of a cycle.
    v_locked := array(select v.id from public.invoices v where v.id = any (v_ids)
                      order by v.id for no key update skip locked);
    -- (Against a hashed list: comparing each id with the whole locked list took the square of the batch.)
    select min(u.n) into v_busy from unnest(v_ids) with ordinality u(id, n)
    where u.id not in (select unnest(v_locked));
    if v_busy = 1 then
        -- The batch's first invoice is being written: the rebuilder comes back after a pause (a
        -- writer's turn is short, but a long transaction may hold it).
        return false;
    elsif v_busy is not null then
        v_ids := v_ids[1:v_busy - 1];
        v_times := v_times[1:v_busy - 1];
    end if;
    perform private.refresh_invoice_span_figures(v_ids);
    -- Where the batch ends as it was listed: an invoice moved meanwhile was summed where it landed,
    -- by the batch or by the writer that moved it.
    update private.span_figures_rebuild r
    set after_created_at = v_times[cardinality(v_times)], after_invoice = v_ids[cardinality(v_ids)]
    where r.owner_id = v_owner;
    return true;
end
$$;

-- How much of a lab's kept figures a span may read: all (ready), those of the invoices at or before
-- (after_created_at, after_invoice) in the list's order, which its rebuild has passed, or none (both
-- null). A read of a lab not ready says so to the rebuild (see span_figures_reading_class).
create or replace function private.span_figures_readable(p_owner uuid, out ready boolean,
    out after_created_at timestamptz, out after_invoice uuid)
language plpgsql stable security definer set search_path = '' as $$
declare
    v_lab private.span_figures_rebuild;
begin
    ready := not exists (select from private.span_figures_stale s where s.owner_id = p_owner);
    if ready then
        return;
    end if;
    perform pg_try_advisory_xact_lock_shared(private.span_figures_reading_class(), hashtext(p_owner::text));
    select * into v_lab from private.span_figures_rebuild r where r.owner_id = p_owner;
    if found and not exists (select from private.span_figures_stale s
                             where s.owner_id = p_owner and s.id <> all (v_lab.marks)) then
        after_created_at := v_lab.after_created_at;
        after_invoice := v_lab.after_invoice;
    end if;
end
$$;

revoke all on function private.span_figures_version(), private.span_figures_deferred(), private.span_figures_reading_class(),
    private.drop_span_figures_orphans(uuid), private.span_figures_readable(uuid) from public;

revoke all on function private.lock_span_invoices(uuid[]), private.span_figures_bulk(),
    private.span_figures_rebuild_turn(),
    private.leave_span_figures_to_rebuild(uuid[]), private.refresh_invoice_span_figures(uuid[]),
    private.leave_all_span_figures_to_rebuild(), private.track_span_figures(),
    private.span_figures_rebuild_step(integer, interval) from public;

do $$
declare
    t text;
begin
    foreach t in array array['invoices', 'invoice_items', 'payments']
    loop
        execute format('drop trigger if exists span_figures_insert on public.%I', t);
        execute format('drop trigger if exists span_figures_update on public.%I', t);
        execute format('drop trigger if exists span_figures_delete on public.%I', t);
        execute format('drop trigger if exists span_figures_truncate on public.%I', t);
        execute format('create trigger span_figures_insert after insert on public.%I referencing new table as '
                       'new_rows for each statement execute function private.track_span_figures()', t);
        execute format('create trigger span_figures_update after update on public.%I referencing old table as '
                       'old_rows new table as new_rows for each statement execute function '
                       'private.track_span_figures()', t);
        -- Lines and payments are deleted from within a trigger only by their invoice's removal (a
        -- cascade, one statement per invoice), which the invoice's own trigger accounts for.
        execute format('create trigger span_figures_delete after delete on public.%I referencing old table as '
                       'old_rows for each statement %s execute function private.track_span_figures()', t,
                       case when t = 'invoices' then '' else 'when (pg_trigger_depth() < 1)' end);
        execute format('create trigger span_figures_truncate after truncate on public.%I for each statement '
                       'execute function private.leave_all_span_figures_to_rebuild()', t);
    end loop;
end
$$;

-- The span's figures of the caller's own lab: from the kept rows when its figures are ready; while
-- they are being rebuilt, from the kept rows of the invoices the rebuild has passed (the newest,
-- one piece of the list) and from the rows of the others. Each sum is taken over a subquery in
-- the list's order (read that way from the index when kept) rather than with an ordered
-- aggregate, which sorted the rows once for each sum; with no parallel workers the rows reach the
-- sum in that order.
-- The invoices summed from their rows are read with their lines and payments as one list, sorted
-- once (by invoice: the invoice, its lines as stored, its payments newest first) and summed in one
-- pass, so that no join is left for the planner to choose: its statistics may date from before the
-- lab came (one lab's rows rarely start an analyze of a table many labs share), when they say the
-- lab has an invoice or two, and a nested loop that summed every line and payment of the lab once
-- for each invoice cut a sheet of 20,000 invoices at the statement limit right after its switch
-- to online. Before the rebuild has passed any invoice, a span holding all of the lab's invoices
-- takes all its lines and payments; any other span those of its own invoices, by their ids (an
-- index probe each, or a hashed list), so that a day's sheet reads its day; never by reading the
-- whole table, which holds every lab's rows (where one lab's are most of a table, the planner read
-- it whole to find a few hundred invoices' lines).
-- A call through REST runs under the function's own statement limit, which the service (as the
-- hosted backend) takes from its settings when the call begins: while a big lab's figures are
-- rebuilt, several PCs reading its years at once on a busy server can pass the 10 s every other
-- request has. The app waits 30 s for an answer, its turn in the pool included.
create or replace function public.invoice_span_figures(p_from timestamptz, p_to timestamptz)
returns json language plpgsql stable security definer set search_path = '' set jit = off
set max_parallel_workers_per_gather = 0 set work_mem = '64MB' set plan_cache_mode = force_custom_plan
set enable_seqscan = off set statement_timeout = '20s' as $$
declare
    v_owner uuid := auth.uid();
    v_kept record;
    v_whole boolean;
    v_ids uuid[];
begin
    select * into v_kept from private.span_figures_readable(v_owner);
    if v_kept.ready then
        return (select json_build_object(
            'total_sales', coalesce(sum(f.amount), 0),
            'tests_count', coalesce(sum(f.lines), 0),
            'total_pending', coalesce(sum(case when f.amount - f.paid < 0.005::float8 then 0::float8
                else f.amount - f.paid end), 0))
        from (select k.amount, k.lines, k.paid from private.invoice_span_figures k
              where k.owner_id = v_owner and k.created_at >= p_from and k.created_at < p_to
              order by k.created_at desc, k.invoice_id desc) f);
    end if;
    v_whole := v_kept.after_created_at is null
        and (select min(v.created_at) >= p_from and max(v.created_at) < p_to
             from public.invoices v where v.owner_id = v_owner);
    if not v_whole then
        v_ids := array(select v.id from public.invoices v
                       where v.owner_id = v_owner and v.created_at >= p_from and v.created_at < p_to
                           and (v_kept.after_created_at is null or (v.created_at <= v_kept.after_created_at
                               and (v.created_at, v.id) < (v_kept.after_created_at, v_kept.after_invoice))));
    end if;
    return (select json_build_object(
        'total_sales', coalesce(sum(f.amount), 0),
        'tests_count', coalesce(sum(f.lines), 0),
        'total_pending', coalesce(sum(case when f.amount - f.paid < 0.005::float8 then 0::float8
            else f.amount - f.paid end), 0))
    from (select k.created_at, k.invoice_id as id, k.amount, k.lines, k.paid from private.invoice_span_figures k
          where k.owner_id = v_owner and k.created_at >= p_from and k.created_at < p_to
              and k.created_at >= v_kept.after_created_at
              and (k.created_at, k.invoice_id) >= (v_kept.after_created_at, v_kept.after_invoice)
          union all
          select r.created_at, r.id, greatest(r.subtotal - r.discount, 0), r.lines, r.paid
          from (select x.invoice_id as id, max(x.created_at) as created_at, max(x.discount) as discount,
                    count(*) filter (where x.kind = 1) as lines,
                    coalesce(sum(x.amount) filter (where x.kind = 1), 0) as subtotal,
                    coalesce(sum(x.amount) filter (where x.kind = 2), 0) as paid
                from (select v.id as invoice_id, 0 as kind, null::tid as stored, null::timestamptz as paid_at,
                          null::uuid as payment, null::float8 as amount, v.created_at,
                          v.discount_amount::float8 as discount
                      from public.invoices v
                      where v.owner_id = v_owner and v.created_at >= p_from and v.created_at < p_to
                          and (v_kept.after_created_at is null or (v.created_at <= v_kept.after_created_at
                              and (v.created_at, v.id) < (v_kept.after_created_at, v_kept.after_invoice)))
                      union all
                      select i.invoice_id, 1, i.ctid, null, null, i.amount::float8, null, null
                      from public.invoice_items i
                      where i.owner_id = v_owner and (v_whole or i.invoice_id = any (v_ids))
                      union all
                      select y.invoice_id, 2, null, y.paid_at, y.id, y.amount::float8, null, null
                      from public.payments y
                      where y.owner_id = v_owner and (v_whole or y.invoice_id = any (v_ids))
                      order by 1, 2, 3, 4 desc, 5 desc) x
                group by x.invoice_id
                having bool_or(x.kind = 0)) r
          order by 1 desc, 2 desc) f);
end
$$;

-- Every payment made in the span, of any invoice, summed as the summary lists them: from the kept
-- rows, while the lab is rebuilt those of the invoices the rebuild has passed, and from the rows of
-- the payments of the other invoices. Before the rebuild has passed any, the payments are read in
-- their time's order and only those of one time among several look up their invoices (which order
-- them), rather than each one. Once it has passed some, the invoices it has not passed are read
-- in one list with their payments in the span (found by the invoices' ids), each payment taking its
-- invoice's time from that list: no join, for the reason above. A call of its own, so that the app asks for it
-- beside the sums above. Its statement limit is the sums' own, as above.
create or replace function public.invoice_span_received(p_from timestamptz, p_to timestamptz)
returns json language plpgsql stable security definer set search_path = '' set jit = off
set max_parallel_workers_per_gather = 0 set work_mem = '64MB' set plan_cache_mode = force_custom_plan
set enable_seqscan = off set statement_timeout = '20s' as $$
declare
    v_owner uuid := auth.uid();
    v_kept record;
    v_invoices uuid[];
begin
    select * into v_kept from private.span_figures_readable(v_owner);
    if v_kept.ready then
        return (select json_build_object('total_received', coalesce(sum(s.amount), 0))
        from (select k.amount from private.invoice_span_payments k
              where k.owner_id = v_owner and k.paid_at >= p_from and k.paid_at < p_to
              order by k.paid_at desc, k.invoice_created_at desc, k.invoice_id desc, k.payment_id desc) s);
    end if;
    if v_kept.after_created_at is null then
        return (select json_build_object('total_received', coalesce(sum(s.amount), 0))
        from (select y.amount::float8 as amount
              from (select y.id, y.paid_at, y.amount, y.invoice_id,
                        count(*) over (order by y.paid_at desc range between current row and current row) as tied
                    from public.payments y where y.owner_id = v_owner and y.paid_at >= p_from and y.paid_at < p_to) y
              order by y.paid_at desc,
                  case when y.tied > 1 then (select v.created_at from public.invoices v where v.id = y.invoice_id) end desc,
                  case when y.tied > 1 then y.invoice_id end desc, y.id desc) s);
    end if;
    v_invoices := array(select v.id from public.invoices v
                        where v.owner_id = v_owner and v.created_at <= v_kept.after_created_at
                            and (v.created_at, v.id) < (v_kept.after_created_at, v_kept.after_invoice));
    return (select json_build_object('total_received', coalesce(sum(s.amount), 0))
    from (select k.paid_at, k.invoice_created_at, k.invoice_id, k.payment_id, k.amount
          from private.invoice_span_payments k
          where k.owner_id = v_owner and k.paid_at >= p_from and k.paid_at < p_to
              and (k.invoice_created_at, k.invoice_id) >= (v_kept.after_created_at, v_kept.after_invoice)
          union all
          select u.paid_at, u.invoice_created_at, u.invoice_id, u.payment, u.amount
          from (select x.invoice_id, x.paid_at, x.payment, x.amount,
                    max(x.created_at) over (partition by x.invoice_id) as invoice_created_at
                from (select v.id as invoice_id, v.created_at, null::timestamptz as paid_at, null::uuid as payment,
                          null::float8 as amount
                      from public.invoices v
                      where v.owner_id = v_owner and v.created_at <= v_kept.after_created_at
                          and (v.created_at, v.id) < (v_kept.after_created_at, v_kept.after_invoice)
                      union all
                      select y.invoice_id, null, y.paid_at, y.id, y.amount::float8
                      from public.payments y
                      where y.owner_id = v_owner and y.invoice_id = any (v_invoices)
                          and y.paid_at >= p_from and y.paid_at < p_to) x) u
          where u.payment is not null and u.invoice_created_at is not null
          order by 1 desc, 2 desc, 3 desc, 4 desc) s);
end
$$;

revoke all on function public.invoice_span_figures(timestamptz, timestamptz) from public, anon;
revoke all on function public.invoice_span_received(timestamptz, timestamptz) from public, anon;
grant execute on function public.invoice_span_figures(timestamptz, timestamptz) to authenticated;
grant execute on function public.invoice_span_received(timestamptz, timestamptz) to authenticated;
