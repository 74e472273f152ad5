-- Who may touch which rows: a signed-in user reaches only the rows whose owner_id is their own id,
-- for reading and, checked on the new row too, for writing. The anonymous role reaches nothing.

do $$
declare
    t text;
begin
    -- Ordinary lab records: the owner reads, adds, changes and removes them.
    foreach t in array array['doctors', 'technicians', 'patients', 'lab_stock_items', 'tests',
        'test_parameters', 'test_stock_links', 'full_body_templates', 'report_templates', 'reports',
        'report_results', 'invoices', 'invoice_items', 'payments', 'expenses', 'notifications']
    loop
        execute format('alter table public.%I enable row level security', t);
        execute format('revoke all on public.%I from anon, authenticated', t);
        execute format('grant select, insert, update, delete on public.%I to authenticated', t);
        execute format('drop policy if exists owner_select on public.%I', t);
        execute format('drop policy if exists owner_insert on public.%I', t);
        execute format('drop policy if exists owner_update on public.%I', t);
        execute format('drop policy if exists owner_delete on public.%I', t);
        execute format('create policy owner_select on public.%I for select to authenticated '
                       'using (owner_id = (select auth.uid()))', t);
        execute format('create policy owner_insert on public.%I for insert to authenticated '
                       'with check (owner_id = (select auth.uid()))', t);
        execute format('create policy owner_update on public.%I for update to authenticated '
                       'using (owner_id = (select auth.uid())) with check (owner_id = (select auth.uid()))', t);
        execute format('create policy owner_delete on public.%I for delete to authenticated '
                       'using (owner_id = (select auth.uid()))', t);
    end loop;

    -- Write-once records: the audit log is evidence, and a support request is a message already sent.
    foreach t in array array['audit_logs', 'support_requests']
    loop
        execute format('alter table public.%I enable row level security', t);
        execute format('revoke all on public.%I from anon, authenticated', t);
        execute format('grant select, insert on public.%I to authenticated', t);
        execute format('drop policy if exists owner_select on public.%I', t);
        execute format('drop policy if exists owner_insert on public.%I', t);
        execute format('create policy owner_select on public.%I for select to authenticated '
                       'using (owner_id = (select auth.uid()))', t);
        execute format('create policy owner_insert on public.%I for insert to authenticated '
                       'with check (owner_id = (select auth.uid()))', t);
    end loop;
end
$$;

-- Lines and payments: a statement that removes or changes some of them takes each one's invoice
-- (a key-share lock) before the row itself. A policy's condition is checked as the statement reads a
-- row, and the row is locked only after it passes, so this is the one place where any client's
-- statement can take the parent first. The kept figures' statement triggers (008_span_figures.sql)
-- lock the statement's invoices after its rows; an invoice deleted meanwhile, by itself or with its
-- patient, holds the invoice and then waits for those rows, and the two waited for each other.
-- Taken first, the invoice makes that deletion wait before it holds anything the statement needs.
-- A key-share lock keeps only the invoice's deletion (and a change of its key) waiting: another
-- statement on its rows takes the same lock, and the figures' own lock is taken over it.
do $$
declare
    t text;
begin
    foreach t in array array['invoice_items', 'payments']
    loop
        execute format('drop policy if exists owner_update on public.%I', t);
        execute format('drop policy if exists owner_delete on public.%I', t);
        execute format('create policy owner_update on public.%I for update to authenticated '
                       'using (owner_id = (select auth.uid()) and exists (select from public.invoices v '
                       'where v.id = invoice_id for key share)) with check (owner_id = (select auth.uid()))', t);
        execute format('create policy owner_delete on public.%I for delete to authenticated '
                       'using (owner_id = (select auth.uid()) and exists (select from public.invoices v '
                       'where v.id = invoice_id for key share))', t);
    end loop;
end
$$;

-- The lab profile is created with the account and edited in place. Whether the lab may send SMS is
-- the operator's decision, so that column is not writable by the lab itself.
alter table public.labs enable row level security;
revoke all on public.labs from anon, authenticated;
grant select on public.labs to authenticated;
grant update (lab_name, owner_name, email, mobile_number, address, phone_number, logo_path,
              report_footer_text, report_disclaimer, show_test_price, updated_at)
    on public.labs to authenticated;
drop policy if exists owner_select on public.labs;
drop policy if exists owner_update on public.labs;
create policy owner_select on public.labs for select to authenticated
    using (owner_id = (select auth.uid()));
create policy owner_update on public.labs for update to authenticated
    using (owner_id = (select auth.uid())) with check (owner_id = (select auth.uid()));

revoke all on private.operators, private.owner_counters from public, anon, authenticated;
