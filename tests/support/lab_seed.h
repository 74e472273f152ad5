#pragma once

// A lab with rows in every backend table the offline import reads, written straight into the
// test backend's database: `patients` patients (so paging is exercised), staff with a stored
// signature and one whose picture is missing, reports, invoices, payments, stock, templates,
// expenses and audit entries.

#ifdef QUORVEL_WITH_BACKEND

#include "backend_fixture.h"

#include <string>

namespace quorvel::test {

struct SeededLab
{
    int patients = 0;
    int reports = 0; // one report and one result for each of the first `reports` patients
    int invoices = 0; // one invoice, item and payment for each of the first `invoices` patients
    std::string signedDoctor = "Dr. Asha Verma";
    std::string unsignedDoctor = "Dr. Ravi Menon"; // its picture is missing from storage
};

// `signaturePath` is an object already stored for the lab's signed doctor.
inline SeededLab seedLab(backend::testing::BackendFixture &backend, const std::string &ownerId,
    const std::string &signaturePath, int patients = 2500, int reports = 30, int invoices = 20)
{
    SeededLab lab {patients, reports, invoices};
    auto run = [&](const std::string &sql, std::vector<std::optional<std::string>> params = {}) {
        params.insert(params.begin(), ownerId);
        backend.adminQuery(sql, params);
    };
    run("insert into public.doctors (owner_id, name, clinic_name, signature_path) values ($1, $2, 'City Clinic', $3)",
        {lab.signedDoctor, signaturePath});
    run("insert into public.doctors (owner_id, name, signature_path) values ($1, $2, $3)",
        {lab.unsignedDoctor, ownerId + "/signature-missing.png"});
    run("insert into public.technicians (owner_id, name, email) values ($1, 'Kiran Das', 'kiran@lab.test')");
    run("insert into public.patients (owner_id, patient_number, full_name, age, gender, date_of_birth, doctor_id, "
        "selected_tests, created_at) select $1, g, 'Patient ' || g, 20 + g % 50, 'Female', date '1990-01-01' + g, "
        "(select id from public.doctors where owner_id = $1 and signature_path is not null order by name limit 1), "
        "array['CBC'], now() - make_interval(mins => g) from generate_series(1, "
        + std::to_string(patients) + ") g");
    run("insert into public.tests (owner_id, name, short_name, price) values ($1, 'Complete Blood Count', 'CBC', 350), "
        "($1, 'Blood Sugar', null, null)");
    run("insert into public.test_parameters (owner_id, test_id, parameter_name, unit, normal_range) select $1, id, "
        "'Haemoglobin', 'g/dL', '12-16' from public.tests where owner_id = $1");
    run("insert into public.reports (owner_id, patient_id, test_name, status, technician_id, result_entered_at) "
        "select $1, id, 'Complete Blood Count', 'Completed', (select id from public.technicians where owner_id = $1), "
        "now() from public.patients where owner_id = $1 and patient_number <= "
        + std::to_string(reports));
    run("insert into public.report_results (owner_id, report_id, parameter_name, unit, reference_range, result_value, "
        "result_flag) select $1, id, 'Haemoglobin', 'g/dL', '12-16', '13.1', 'Normal' from public.reports "
        "where owner_id = $1");
    run("insert into public.invoices (owner_id, patient_id, invoice_number, discount_amount) select $1, id, "
        "patient_number, 10 from public.patients where owner_id = $1 and patient_number <= "
        + std::to_string(invoices));
    run("insert into public.invoice_items (owner_id, invoice_id, test_name, amount) select $1, id, "
        "'Complete Blood Count', 350 from public.invoices where owner_id = $1");
    run("insert into public.payments (owner_id, invoice_id, amount, payment_method) select $1, id, 100, 'Cash' "
        "from public.invoices where owner_id = $1");
    run("insert into public.lab_stock_items (owner_id, item_name, unit, quantity) values ($1, 'EDTA tubes', 'pcs', "
        "40)");
    run("insert into public.report_templates (owner_id, name, show_test_price) values ($1, 'Classic', null)");
    run("insert into public.expenses (owner_id, amount, category, note) values ($1, 1200, 'Rent', 'March'), "
        "($1, 80.5, 'Supplies', null)");
    run("insert into public.full_body_templates (owner_id, name, test_names) values ($1, 'Full Checkup', "
        "array['CBC','Blood Sugar'])");
    run("insert into public.audit_logs (owner_id, action, entity_type, description, metadata) select $1, 'create', "
        "'patient', 'Created patient ' || g, jsonb_build_object('n', g) from generate_series(1, 3) g");
    return lab;
}

} // namespace quorvel::test

#endif
