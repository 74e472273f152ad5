-- The figures a financial summary of a span takes from the invoices, summed where the rows are,
-- and the span's payments as the summary lists them, read a page at a time.
-- Both run as the caller: the lab's own row-level rules decide which invoices, lines and payments
-- they see. Money is summed as double precision, each sum in the order the app's list gives
-- (newest invoice first, an invoice's payments newest first; payments newest first, those of one
-- time by invoice), so the figures equal to the last digit what the app computed over its own list.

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

-- Over years of a lab the plan's estimates run high and would have each call compiled first
-- (jit), which costs more than the sums. The span's lines and payments are summed per invoice in
-- one grouped pass each and joined to its invoices, rather than looked up invoice by invoice; an
-- invoice's lines in the order they are stored, the order its embedded lines are read in (as a
-- look-up by the invoice's index gave them).
create or replace function public.invoice_span_figures(p_from timestamptz, p_to timestamptz)
returns json language sql stable security invoker set search_path = '' set jit = off as $$
    with span as materialized (
        select v.created_at, v.id, v.owner_id, v.discount_amount::float8 as discount
        from public.invoices v
        where v.owner_id = (select auth.uid()) and v.created_at >= p_from and v.created_at < p_to
    ), lined as (
        select i.invoice_id, count(*) as lines, sum(i.amount::float8 order by i.ctid) as subtotal
        from public.invoice_items i
        join span s on s.owner_id = i.owner_id and s.id = i.invoice_id
        group by i.invoice_id
    ), paid as (
        select y.invoice_id, sum(y.amount::float8 order by y.paid_at desc, y.id desc) as paid
        from public.payments y
        join span s on s.owner_id = y.owner_id and s.id = y.invoice_id
        group by y.invoice_id
    ), valued as materialized (
        select s.created_at, s.id, coalesce(l.lines, 0) as lines,
            greatest(coalesce(l.subtotal, 0) - s.discount, 0) as amount, coalesce(p.paid, 0) as paid
        from span s
        left join lined l on l.invoice_id = s.id
        left join paid p on p.invoice_id = s.id
    )
    select json_build_object(
        'total_sales', coalesce((select sum(amount order by created_at desc, id desc) from valued), 0),
        'tests_count', coalesce((select sum(lines) from valued), 0),
        'total_pending', coalesce((select sum(case when amount - paid < 0.005::float8 then 0::float8
            else amount - paid end order by created_at desc, id desc) from valued), 0))
$$;

-- Every payment made in the span, of any invoice, summed as the summary lists them. A call of its
-- own, so that the app asks for it beside the sums above.
create or replace function public.invoice_span_received(p_from timestamptz, p_to timestamptz)
returns json language sql stable security invoker set search_path = '' set jit = off as $$
    select json_build_object('total_received', coalesce((select sum(y.amount::float8
            order by y.paid_at desc, v.created_at desc, v.id desc, y.id desc)
        from public.payments y
        join public.invoices v on v.owner_id = y.owner_id and v.id = y.invoice_id
        where y.owner_id = (select auth.uid()) and y.paid_at >= p_from and y.paid_at < p_to), 0))
$$;

revoke all on function public.invoice_span_figures(timestamptz, timestamptz) from public, anon;
revoke all on function public.invoice_span_received(timestamptz, timestamptz) from public, anon;
grant execute on function public.invoice_span_figures(timestamptz, timestamptz) to authenticated;
grant execute on function public.invoice_span_received(timestamptz, timestamptz) to authenticated;
