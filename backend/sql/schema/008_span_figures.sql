-- The figures a financial summary of a span takes from the invoices, summed where the rows are.
-- Runs as the caller: the lab's own row-level rules decide which invoices, lines and payments it
-- sums. Money is summed as double precision, each sum in the order the app's list gives (newest
-- invoice first, an invoice's payments newest first), so the figures equal to the last digit what
-- the app computed over its own list.

create index if not exists payments_owner_paid_idx on public.payments (owner_id, paid_at desc);

create or replace function public.invoice_span_figures(p_from timestamptz, p_to timestamptz)
returns json language sql stable security invoker set search_path = '' as $$
    with made as (
        select v.id, v.created_at, v.discount_amount::float8 as discount
        from public.invoices v
        where v.owner_id = auth.uid() and v.created_at >= p_from and v.created_at < p_to
    ), lines as (
        select i.invoice_id, count(*) as lines, sum(i.amount::float8) as subtotal
        from public.invoice_items i join made m on m.id = i.invoice_id
        where i.owner_id = auth.uid()
        group by i.invoice_id
    ), paid as (
        select y.invoice_id, sum(y.amount::float8 order by y.paid_at desc, y.id desc) as paid
        from public.payments y join made m on m.id = y.invoice_id
        where y.owner_id = auth.uid()
        group by y.invoice_id
    ), valued as (
        select m.id, m.created_at, coalesce(l.lines, 0) as lines,
            greatest(coalesce(l.subtotal, 0) - m.discount, 0) as amount, coalesce(p.paid, 0) as paid
        from made m
        left join lines l on l.invoice_id = m.id
        left join paid p on p.invoice_id = m.id
    )
    select json_build_object(
        'total_sales', coalesce((select sum(amount order by created_at desc, id desc) from valued), 0),
        'tests_count', coalesce((select sum(lines) from valued), 0),
        'total_pending', coalesce((select sum(case when amount - paid < 0.005::float8 then 0::float8
            else amount - paid end order by created_at desc, id desc) from valued), 0),
        -- Every payment made in the span, of any invoice, newest first, each as [invoice_number,
        -- patient_name, amount, payment_method, paid_at]: a long span's list is long.
        'payments', coalesce((select json_agg(json_build_array(
                v.invoice_number,
                case when pt.full_name is null or pt.patient_number is null
                    then 'Unknown patient' else pt.full_name end,
                y.amount::float8,
                y.payment_method,
                y.paid_at)
                order by y.paid_at desc, v.created_at desc, v.id desc, y.id desc)
            from public.payments y
            join public.invoices v on v.owner_id = y.owner_id and v.id = y.invoice_id
            left join public.patients pt on pt.owner_id = v.owner_id and pt.id = v.patient_id
            where y.owner_id = auth.uid() and y.paid_at >= p_from and y.paid_at < p_to), '[]'::json))
$$;

revoke all on function public.invoice_span_figures(timestamptz, timestamptz) from public, anon;
grant execute on function public.invoice_span_figures(timestamptz, timestamptz) to authenticated;
