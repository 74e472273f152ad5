-- What the lists' searches look in, as columns the REST filters reach: the ids the lab sees
-- ("PT-00042", "INV-00034": "PT-"/"INV-" and the number, zero-padded to five digits) kept beside
-- their numbers, and one row per invoice and per patient with reports carrying the texts their
-- screens search. The views run as the user who reads them, so the tables' policies hold.

alter table public.patients add column if not exists display_id text generated always as (
    'PT-' || case when patient_number between 0 and 99999 then lpad(patient_number::text, 5, '0')
                  else patient_number::text end) stored;

alter table public.invoices add column if not exists display_id text generated always as (
    'INV-' || case when invoice_number between 0 and 99999 then lpad(invoice_number::text, 5, '0')
                   else invoice_number::text end) stored;

-- Billing: an invoice's own id, its patient's name and id (an invoice without its patient reads as
-- "Unknown patient", number 0), its tests (one per line), what was paid and what is due (the
-- total, never below 0, less the payments). Each invoice reads its lines and payments as one list
-- summed in one pass, and its patient only where a search or a page asks for it, by its own ids: no
-- join is left for the planner to choose. With statistics that said the lab had an invoice or two
-- (from before it came), it read each invoice's payments among all the lab's, and the searches of a
-- lab of 20,000 invoices right after its switch were cut at the statement limit.
create or replace view public.invoice_search with (security_invoker = true) as
select i.id, i.owner_id, i.created_at, i.display_id,
       coalesce((select p.full_name from public.patients p where p.owner_id = i.owner_id and p.id = i.patient_id),
                'Unknown patient') as patient_name,
       coalesce((select p.display_id from public.patients p where p.owner_id = i.owner_id and p.id = i.patient_id),
                'PT-00000') as patient_display_id,
       s.test_names, s.paid_amount, greatest(s.subtotal - i.discount_amount, 0) - s.paid_amount as due_amount
from public.invoices i
cross join lateral (select string_agg(x.test_name, E'\n') filter (where x.line) as test_names,
                           coalesce(sum(x.amount) filter (where x.line), 0) as subtotal,
                           coalesce(sum(x.amount) filter (where not x.line), 0) as paid_amount
                    from (select true as line, it.test_name, it.amount from public.invoice_items it
                          where it.owner_id = i.owner_id and it.invoice_id = i.id
                          union all
                          select false, null, y.amount from public.payments y
                          where y.owner_id = i.owner_id and y.invoice_id = i.id) x) s;

-- Reports: a patient with reports, where the list places the patient's group (the newest report's
-- time and id), with the name, id, doctor, registration time, the tests of all its reports and the
-- group's status (completed when every report is, in progress when any has started, else pending).
create or replace view public.report_group_search with (security_invoker = true) as
select p.id as patient_id, p.owner_id, n.created_at, n.id, p.full_name, p.display_id,
       d.name as doctor_name, p.created_at as registered_at,
       (select string_agg(r.test_name, E'\n') from public.reports r
         where r.owner_id = p.owner_id and r.patient_id = p.id) as test_names,
       case when not exists (select 1 from public.reports r where r.owner_id = p.owner_id and r.patient_id = p.id
                             and r.status is distinct from 'Completed') then 'Completed'
            when exists (select 1 from public.reports r where r.owner_id = p.owner_id and r.patient_id = p.id
                         and r.status in ('In Progress', 'Completed')) then 'In Progress'
            else 'Pending' end as status
from public.patients p
join lateral (select r.created_at, r.id from public.reports r where r.owner_id = p.owner_id and r.patient_id = p.id
              order by r.created_at desc, r.id desc limit 1) n on true
left join public.doctors d on d.owner_id = p.owner_id and d.id = p.doctor_id;

revoke all on public.invoice_search, public.report_group_search from anon, authenticated;
grant select on public.invoice_search, public.report_group_search to authenticated;
