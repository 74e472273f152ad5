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
-- that changes the rows. Daily totals cannot serve here: doubles added day by day do not give the
-- digits of one pass down the list.

create index if not exists payments_owner_paid_idx on public.payments (owner_id, paid_at desc);

-- Every payment with what the summary shows of it: its invoice's number and its patient's name (an
-- invoice without its patient reads as "Unknown patient"), and the invoice's place in the list.
create or replace view public.span_payments with (security_invoker = true) as
select y.id, y.owner_id, y.paid_at, y.amount::float8 as amount, y.payment_method, v.invoice_number,
       case when pt.full_name is null or pt.patient_number is null then 'Unknown patient'
            else pt.full_name end as patient_name,
       v.created_at as invoice_created_at, v.id as invoice_id
from public.payments y
join public.invoices v on v.owner_id = y.owner_id and v.id = y.invoice_id
left join public.patients pt on pt.owner_id = v.owner_id and pt.id = v.patient_id;

revoke all on public.span_payments from anon, authenticated;
grant select on public.span_payments to authenticated;

-- Rebuilt below from the rows whenever this file is applied, so their shape may change freely.
drop table if exists private.invoice_span_figures;
drop table if exists private.invoice_span_payments;

-- One row per invoice: its line count, its total (lines less discount, never below 0) and what was
-- paid on it, each summed as the app sums them.
create table private.invoice_span_figures (
    invoice_id uuid primary key,
    owner_id uuid not null,
    created_at timestamptz not null,
    lines bigint not null,
    amount float8 not null,
    paid float8 not null
);
create index invoice_span_figures_owner_created_idx
    on private.invoice_span_figures (owner_id, created_at desc, invoice_id desc) include (lines, amount, paid);

-- One row per payment with its invoice's time, the second key of the received money's order.
create table private.invoice_span_payments (
    payment_id uuid primary key,
    owner_id uuid not null,
    invoice_id uuid not null,
    paid_at timestamptz not null,
    invoice_created_at timestamptz not null,
    amount float8 not null
);
create index invoice_span_payments_owner_paid_idx on private.invoice_span_payments
    (owner_id, paid_at desc, invoice_created_at desc, invoice_id desc, payment_id desc) include (amount);
create index invoice_span_payments_invoice_idx on private.invoice_span_payments (invoice_id);

revoke all on private.invoice_span_figures, private.invoice_span_payments from public, anon, authenticated;

-- Writes the kept figures of these invoices afresh from their rows (and drops those of invoices gone).
create or replace function private.refresh_invoice_span_figures(p_ids uuid[]) returns void
language plpgsql security definer set search_path = '' as $$
begin
    if coalesce(cardinality(p_ids), 0) = 0 then
        return;
    end if;
    -- Two writers of one invoice take turns here, in one order (no deadlock between them); the
    -- statements after the wait see what the other committed, so neither sums without the other.
    perform 1 from private.invoice_span_figures f join unnest(p_ids) a (id) on a.id = f.invoice_id
    order by f.invoice_id for update of f;

    delete from private.invoice_span_figures f using unnest(p_ids) a (id)
    where f.invoice_id = a.id and not exists (select from public.invoices v where v.id = a.id);
    insert into private.invoice_span_figures (invoice_id, owner_id, created_at, lines, amount, paid)
    select v.id, v.owner_id, v.created_at, coalesce(l.lines, 0),
        greatest(coalesce(l.subtotal, 0) - v.discount_amount::float8, 0), coalesce(p.paid, 0)
    from (select distinct id from unnest(p_ids) a (id)) a
    join public.invoices v on v.id = a.id
    left join lateral (
        select count(*) as lines, sum(i.amount::float8 order by i.ctid) as subtotal
        from public.invoice_items i where i.owner_id = v.owner_id and i.invoice_id = v.id) l on true
    left join lateral (
        select sum(y.amount::float8 order by y.paid_at desc, y.id desc) as paid
        from public.payments y where y.owner_id = v.owner_id and y.invoice_id = v.id) p on true
    on conflict (invoice_id) do update set owner_id = excluded.owner_id, created_at = excluded.created_at,
        lines = excluded.lines, amount = excluded.amount, paid = excluded.paid;

    delete from private.invoice_span_payments s using unnest(p_ids) a (id) where s.invoice_id = a.id;
    insert into private.invoice_span_payments (payment_id, owner_id, invoice_id, paid_at, invoice_created_at, amount)
    select y.id, y.owner_id, y.invoice_id, y.paid_at, v.created_at, y.amount::float8
    from (select distinct id from unnest(p_ids) a (id)) a
    join public.invoices v on v.id = a.id
    join public.payments y on y.owner_id = v.owner_id and y.invoice_id = v.id;
end
$$;

-- Everything from the rows, with writes held off meanwhile: on applying this file and after a
-- truncate (which fires no row triggers).
create or replace function private.rebuild_invoice_span_figures() returns void
language plpgsql security definer set search_path = '' as $$
begin
    lock table public.invoices, public.invoice_items, public.payments in share row exclusive mode;
    lock table private.invoice_span_figures, private.invoice_span_payments in exclusive mode;
    delete from private.invoice_span_figures;
    delete from private.invoice_span_payments;
    perform private.refresh_invoice_span_figures(array(select v.id from public.invoices v));
end
$$;

-- After each statement on invoices, lines or payments: the invoices it touched, before and after.
-- A line or payment deleted with its invoice is left to the invoice's own trigger.
create or replace function private.track_invoice_span_figures() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
    ids uuid[];
    key text := case when TG_TABLE_NAME = 'invoices' then 'id' else 'invoice_id' end;
begin
    if TG_OP = 'TRUNCATE' then
        perform private.rebuild_invoice_span_figures();
        return null;
    end if;
    if TG_OP = 'INSERT' then
        execute format('select array_agg(distinct %I) from new_rows', key) into ids;
    elsif TG_OP = 'UPDATE' then
        execute format('select array_agg(distinct k) from (select %1$I as k from old_rows '
                       'union all select %1$I from new_rows) t', key) into ids;
    elsif TG_TABLE_NAME = 'invoices' then
        select array_agg(distinct id) into ids from old_rows;
    else
        execute format('select array_agg(distinct o.%I) from old_rows o where exists '
                       '(select from public.invoices v where v.id = o.%1$I)', key) into ids;
    end if;
    perform private.refresh_invoice_span_figures(ids);
    return null;
end
$$;

revoke all on function private.refresh_invoice_span_figures(uuid[]) from public;
revoke all on function private.rebuild_invoice_span_figures() from public;
revoke all on function private.track_invoice_span_figures() from public;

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
                       'new_rows for each statement execute function private.track_invoice_span_figures()', t);
        execute format('create trigger span_figures_update after update on public.%I referencing old table as '
                       'old_rows new table as new_rows for each statement execute function '
                       'private.track_invoice_span_figures()', t);
        execute format('create trigger span_figures_delete after delete on public.%I referencing old table as '
                       'old_rows for each statement execute function private.track_invoice_span_figures()', t);
        execute format('create trigger span_figures_truncate after truncate on public.%I for each statement '
                       'execute function private.track_invoice_span_figures()', t);
    end loop;
end
$$;

select private.rebuild_invoice_span_figures();
analyze private.invoice_span_figures;
analyze private.invoice_span_payments;

-- The span's figures from the kept rows of the caller's own lab. Each sum is taken over a subquery in
-- the list's order (read that way from the index) rather than with an ordered aggregate, which
-- sorted the rows once for each sum; with no parallel workers the rows reach the sum in that order.
create or replace function public.invoice_span_figures(p_from timestamptz, p_to timestamptz)
returns json language sql stable security definer set search_path = '' set jit = off
set max_parallel_workers_per_gather = 0 set work_mem = '64MB' as $$
    select json_build_object(
        'total_sales', coalesce(sum(f.amount), 0),
        'tests_count', coalesce(sum(f.lines), 0),
        'total_pending', coalesce(sum(case when f.amount - f.paid < 0.005::float8 then 0::float8
            else f.amount - f.paid end), 0))
    from (select k.amount, k.lines, k.paid from private.invoice_span_figures k
          where k.owner_id = (select auth.uid()) and k.created_at >= p_from and k.created_at < p_to
          order by k.created_at desc, k.invoice_id desc) f
$$;

-- Every payment made in the span, of any invoice, summed as the summary lists them. A call of its
-- own, so that the app asks for it beside the sums above.
create or replace function public.invoice_span_received(p_from timestamptz, p_to timestamptz)
returns json language sql stable security definer set search_path = '' set jit = off
set max_parallel_workers_per_gather = 0 set work_mem = '64MB' as $$
    select json_build_object('total_received', coalesce(sum(s.amount), 0))
    from (select k.amount from private.invoice_span_payments k
          where k.owner_id = (select auth.uid()) and k.paid_at >= p_from and k.paid_at < p_to
          order by k.paid_at desc, k.invoice_created_at desc, k.invoice_id desc, k.payment_id desc) s
$$;

revoke all on function public.invoice_span_figures(timestamptz, timestamptz) from public, anon;
revoke all on function public.invoice_span_received(timestamptz, timestamptz) from public, anon;
grant execute on function public.invoice_span_figures(timestamptz, timestamptz) to authenticated;
grant execute on function public.invoice_span_received(timestamptz, timestamptz) to authenticated;
