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
-- (jit), which costs more than the sums.
create or replace function public.invoice_span_figures(p_from timestamptz, p_to timestamptz)
returns json language sql stable security invoker set search_path = '' set jit = off as $$
    with valued as materialized (
        select v.created_at, v.id, l.lines,
            greatest(coalesce(l.subtotal, 0) - v.discount_amount::float8, 0) as amount,
            coalesce((select sum(y.amount::float8 order by y.paid_at desc, y.id desc) from public.payments y
                where y.owner_id = v.owner_id and y.invoice_id = v.id), 0) as paid
        from public.invoices v
        cross join lateral (
            select count(*) as lines, sum(i.amount::float8) as subtotal
            from public.invoice_items i
            where i.owner_id = v.owner_id and i.invoice_id = v.id) l
        where v.owner_id = (select auth.uid()) and v.created_at >= p_from and v.created_at < p_to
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
