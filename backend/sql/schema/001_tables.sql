-- Quorvel's backend tables. Runs unchanged on a hosted project (after its own auth and storage
-- schemas) and on quorvel-backend's PostgreSQL.
--
-- Every row belongs to one lab account: owner_id is the signed-in user's id. References between
-- rows carry the owner too, (owner_id, x_id) -> (owner_id, id), so a row can only point at rows of
-- the same lab: one lab can neither attach records to another lab's patient nor have them deleted
-- by the other lab's cascade.
--
-- A row that another refers to is found by its own id, through a hash index on the id: the foreign
-- keys' checks, the embedded rows of a list and the look-ups of the views. The planner's statistics
-- may date from before a lab came (one lab's rows seldom bring a table many labs share to an
-- analyze) or count each lab as having a row or two (a server of many small labs); then any index
-- that begins with owner_id looks as good as the key, and the planner took one of them: each pushed
-- row of a switch read the lab's whole parent table (a lab of 20,000 invoices took 270-330 s to
-- push, its last pages of lines 4 s each). A hash index costs no descent, so it is the cheapest way
-- to one row whatever the statistics say. An invoice's lines and payments (several, as the planner
-- counts them) are found by the one index of their table that can serve the look-up, the one that
-- begins with their lab and their invoice (see payments_owner_paid_at_idx in 008_span_figures.sql).

create schema if not exists private;
revoke all on schema private from public;

create table if not exists public.labs (
    id uuid primary key default gen_random_uuid(),
    owner_id uuid not null unique references auth.users (id) on delete cascade,
    lab_name text not null default '',
    owner_name text not null default '',
    email text not null default '',
    mobile_number text,
    address text,
    phone_number text,
    logo_path text,
    report_footer_text text,
    report_disclaimer text,
    show_test_price boolean not null default true,
    sms_enabled boolean not null default true,
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now()
);

create table if not exists public.doctors (
    id uuid primary key default gen_random_uuid(),
    owner_id uuid not null default auth.uid(),
    name text not null,
    clinic_name text,
    phone_number text,
    designation text,
    qualifications text,
    signature_path text,
    created_at timestamptz not null default now(),
    unique (owner_id, id)
);
create index if not exists doctors_owner_name_idx on public.doctors (owner_id, name);
create index if not exists doctors_id_hash_idx on public.doctors using hash (id);

create table if not exists public.technicians (
    id uuid primary key default gen_random_uuid(),
    owner_id uuid not null default auth.uid(),
    name text not null,
    phone_number text,
    email text,
    designation text,
    signature_path text,
    created_at timestamptz not null default now(),
    unique (owner_id, id)
);
create index if not exists technicians_owner_name_idx on public.technicians (owner_id, name);
create index if not exists technicians_id_hash_idx on public.technicians using hash (id);

create table if not exists public.patients (
    id uuid primary key default gen_random_uuid(),
    owner_id uuid not null default auth.uid(),
    patient_number bigint not null,
    full_name text not null,
    guardian_name text,
    age integer not null,
    gender text not null,
    mobile_number text,
    address text,
    date_of_birth date,
    doctor_id uuid,
    selected_tests text[] default '{}',
    created_at timestamptz not null default now(),
    unique (owner_id, id),
    unique (owner_id, patient_number),
    foreign key (owner_id, doctor_id) references public.doctors (owner_id, id) on delete set null (doctor_id)
);
create index if not exists patients_owner_created_idx on public.patients (owner_id, created_at desc);
create index if not exists patients_id_hash_idx on public.patients using hash (id);
-- For a doctor's removal. Patients without a doctor have no entry: it would be one more entry to write
-- for each, and (all of a lab's under one key) the shortest index of a lab's rows, which the planner
-- took to look a patient up.
create index if not exists patients_with_doctor_idx on public.patients (owner_id, doctor_id) where doctor_id is not null;
drop index if exists public.patients_doctor_idx;

create table if not exists public.lab_stock_items (
    id uuid primary key default gen_random_uuid(),
    owner_id uuid not null default auth.uid(),
    item_name text not null,
    category text,
    quantity numeric not null default 0,
    unit text not null,
    minimum_stock_level numeric not null default 0,
    expiry_date date,
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now(),
    unique (owner_id, id)
);
create index if not exists lab_stock_items_owner_name_idx on public.lab_stock_items (owner_id, item_name);
create index if not exists lab_stock_items_id_hash_idx on public.lab_stock_items using hash (id);

create table if not exists public.tests (
    id uuid primary key default gen_random_uuid(),
    owner_id uuid not null default auth.uid(),
    name text not null,
    short_name text,
    price numeric,
    sample_type text,
    is_active boolean not null default true,
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now(),
    unique (owner_id, id)
);
create index if not exists tests_owner_updated_idx on public.tests (owner_id, updated_at desc);
create index if not exists tests_owner_name_idx on public.tests (owner_id, name);
create index if not exists tests_id_hash_idx on public.tests using hash (id);

create table if not exists public.test_parameters (
    id uuid primary key default gen_random_uuid(),
    owner_id uuid not null default auth.uid(),
    test_id uuid not null,
    parameter_name text not null,
    unit text,
    normal_range text,
    male_range text,
    female_range text,
    created_at timestamptz not null default now(),
    foreign key (owner_id, test_id) references public.tests (owner_id, id) on delete cascade
);
create index if not exists test_parameters_test_idx on public.test_parameters (owner_id, test_id);

create table if not exists public.test_stock_links (
    id uuid primary key default gen_random_uuid(),
    owner_id uuid not null default auth.uid(),
    test_id uuid not null,
    stock_item_id uuid not null,
    required_quantity numeric not null default 1 check (required_quantity > 0),
    created_at timestamptz not null default now(),
    foreign key (owner_id, test_id) references public.tests (owner_id, id) on delete cascade,
    foreign key (owner_id, stock_item_id) references public.lab_stock_items (owner_id, id) on delete cascade
);
create index if not exists test_stock_links_test_idx on public.test_stock_links (owner_id, test_id);
create index if not exists test_stock_links_item_idx on public.test_stock_links (owner_id, stock_item_id);

create table if not exists public.full_body_templates (
    id uuid primary key default gen_random_uuid(),
    owner_id uuid not null default auth.uid(),
    name text not null,
    test_names text[] not null default '{}',
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now()
);
create index if not exists full_body_templates_owner_idx on public.full_body_templates (owner_id, created_at desc);

create table if not exists public.report_templates (
    id uuid primary key default gen_random_uuid(),
    owner_id uuid not null default auth.uid(),
    name text not null,
    is_default boolean not null default false,
    footer_text text,
    disclaimer_text text,
    show_test_price boolean,
    show_signature_area boolean not null default true,
    accent_color_hex text,
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now()
);
create index if not exists report_templates_owner_idx on public.report_templates (owner_id, created_at desc);

create table if not exists public.reports (
    id uuid primary key default gen_random_uuid(),
    owner_id uuid not null default auth.uid(),
    patient_id uuid not null,
    test_name text not null,
    status text not null default 'Pending',
    technician_id uuid,
    result_entered_at timestamptz,
    stock_deducted_at timestamptz,
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now(),
    unique (owner_id, id),
    -- One report per patient and test: two PCs saving the same pair at once must not leave two rows,
    -- which would make every later look-up of the pair fail.
    unique (owner_id, patient_id, test_name),
    foreign key (owner_id, patient_id) references public.patients (owner_id, id) on delete cascade,
    foreign key (owner_id, technician_id) references public.technicians (owner_id, id)
        on delete set null (technician_id)
);
create index if not exists reports_owner_created_idx on public.reports (owner_id, created_at desc);
create index if not exists reports_id_hash_idx on public.reports using hash (id);
-- For a technician's removal, as a doctor's above.
create index if not exists reports_with_technician_idx on public.reports (owner_id, technician_id)
    where technician_id is not null;
drop index if exists public.reports_technician_idx;

create table if not exists public.report_results (
    id uuid primary key default gen_random_uuid(),
    owner_id uuid not null default auth.uid(),
    report_id uuid not null,
    parameter_name text not null,
    unit text,
    reference_range text,
    result_value text not null,
    result_flag text not null,
    created_at timestamptz not null default now(),
    foreign key (owner_id, report_id) references public.reports (owner_id, id) on delete cascade
);
create index if not exists report_results_report_idx on public.report_results (owner_id, report_id);

create table if not exists public.invoices (
    id uuid primary key default gen_random_uuid(),
    owner_id uuid not null default auth.uid(),
    patient_id uuid not null,
    invoice_number bigint not null,
    discount_amount numeric not null default 0,
    notes text,
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now(),
    unique (owner_id, id),
    unique (owner_id, invoice_number),
    -- A patient has one invoice that follows the patient's tests.
    unique (owner_id, patient_id),
    foreign key (owner_id, patient_id) references public.patients (owner_id, id) on delete cascade
);
-- The list's order, whole: a page of the list, or of a search over it, is read from the index and
-- ends with its last row, whatever the planner believes of the lab's size (by the time alone, it
-- sorted every invoice of the lab, and a search summed each of them first).
create index if not exists invoices_owner_listed_idx on public.invoices (owner_id, created_at desc, id desc);
drop index if exists public.invoices_owner_created_idx;
create index if not exists invoices_id_hash_idx on public.invoices using hash (id);

create table if not exists public.invoice_items (
    id uuid primary key default gen_random_uuid(),
    owner_id uuid not null default auth.uid(),
    invoice_id uuid not null,
    test_name text not null,
    amount numeric not null,
    foreign key (owner_id, invoice_id) references public.invoices (owner_id, id) on delete cascade
);
create index if not exists invoice_items_invoice_idx on public.invoice_items (owner_id, invoice_id);

create table if not exists public.payments (
    id uuid primary key default gen_random_uuid(),
    owner_id uuid not null default auth.uid(),
    invoice_id uuid not null,
    amount numeric not null,
    payment_method text not null default 'Cash',
    note text,
    paid_at timestamptz not null default now(),
    foreign key (owner_id, invoice_id) references public.invoices (owner_id, id) on delete cascade
);
create index if not exists payments_invoice_idx on public.payments (owner_id, invoice_id, paid_at desc);

create table if not exists public.expenses (
    id uuid primary key default gen_random_uuid(),
    owner_id uuid not null default auth.uid(),
    amount numeric not null,
    category text not null,
    note text,
    spent_at timestamptz not null default now(),
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now()
);
create index if not exists expenses_owner_spent_idx on public.expenses (owner_id, spent_at desc);

create table if not exists public.notifications (
    id uuid primary key default gen_random_uuid(),
    owner_id uuid not null default auth.uid(),
    patient_id uuid,
    report_id uuid,
    channel text not null,
    notification_type text not null,
    status text not null default 'Pending',
    recipient_phone text not null,
    message text,
    provider_message_id text,
    error_message text,
    created_at timestamptz not null default now(),
    sent_at timestamptz,
    -- The history of a message outlives the patient or report it was about.
    foreign key (owner_id, patient_id) references public.patients (owner_id, id) on delete set null (patient_id),
    foreign key (owner_id, report_id) references public.reports (owner_id, id) on delete set null (report_id)
);
create index if not exists notifications_owner_created_idx on public.notifications (owner_id, created_at desc);
create index if not exists notifications_patient_idx on public.notifications (owner_id, patient_id);
create index if not exists notifications_report_idx on public.notifications (owner_id, report_id);

create table if not exists public.audit_logs (
    id uuid primary key default gen_random_uuid(),
    owner_id uuid not null default auth.uid(),
    action text not null,
    entity_type text not null,
    entity_id uuid,
    description text not null,
    performed_by_email text not null default 'unknown',
    metadata jsonb,
    created_at timestamptz not null default now()
);
create index if not exists audit_logs_owner_created_idx on public.audit_logs (owner_id, created_at desc);

create table if not exists public.support_requests (
    id uuid primary key default gen_random_uuid(),
    owner_id uuid not null default auth.uid(),
    lab_name text not null,
    user_email text not null,
    message text not null,
    screenshot_path text,
    created_at timestamptz not null default now()
);
create index if not exists support_requests_owner_idx on public.support_requests (owner_id, created_at desc);

-- Accounts that see the administration console. Filled by whoever runs the project (the gateway
-- from its operator configuration); never readable through the API.
create table if not exists private.operators (
    user_id uuid primary key references auth.users (id) on delete cascade,
    created_at timestamptz not null default now()
);

-- Per-lab sequences for patient and invoice numbers.
create table if not exists private.owner_counters (
    owner_id uuid not null,
    name text not null,
    next_value bigint not null,
    primary key (owner_id, name)
);
