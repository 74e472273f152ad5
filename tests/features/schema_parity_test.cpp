// The columns the data sources name, against the two schemas they meet: the local database as a
// new PC creates it and the backend's tables as a running quorvel-backend has them. A column added
// to a schema or a model and forgotten by a data source fails here, naming its table and column.

#include "core/database/database_test_support.h"
#include "features/billing/data/billing_local_data_source.h"
#include "features/billing/data/billing_remote_data_source.h"
#include "features/billing/data/billing_repository_impl.h"
#include "features/doctors/data/doctor_data.h"
#include "features/expenses/data/expense_data_sources.h"
#include "features/expenses/data/expense_repository_impl.h"
#include "features/full_body/data/full_body_template_data.h"
#include "features/lab_profile/data/lab_profile_local_data_source.h"
#include "features/lab_profile/data/lab_profile_remote_data_source.h"
#include "features/patients/data/patient_local_data_source.h"
#include "features/patients/data/patient_remote_data_source.h"
#include "features/patients/data/patient_rows.h"
#include "features/report_templates/data/report_template_data.h"
#include "features/reports/data/report_local_data_source.h"
#include "features/reports/data/report_remote_data_source.h"
#include "features/reports/domain/report_repository.h"
#include "features/stock/data/stock_data_sources.h"
#include "features/stock/data/stock_repository_impl.h"
#include "features/technicians/data/technician_data.h"
#include "features/tests/data/test_local_data_source.h"
#include "features/tests/data/test_repository_impl.h"

#ifdef QUORVEL_WITH_BACKEND
#include "backend_fixture.h"
#endif

#include <map>
#include <set>
#include <string>
#include <vector>

namespace schema_parity_test {

using namespace quorvel;

namespace {

using Columns = std::set<std::string>;

Columns keysOf(const Json &row)
{
    Columns keys;
    for (auto it = row.begin(); it != row.end(); ++it)
        keys.insert(it.key());
    return keys;
}

// ---- the models with every field set, as their row maps write them ------------------------------

const CreatePatientRequest kFullPatient {.fullName = QStringLiteral("Asha Rao"),
    .guardianName = QStringLiteral("Ravi Rao"),
    .age = 34,
    .gender = QStringLiteral("Female"),
    .mobileNumber = QStringLiteral("98450 12345"),
    .address = QStringLiteral("12 Hill Rd"),
    .dateOfBirth = QDate(1990, 4, 2),
    .doctorId = QStringLiteral("d1"),
    .selectedTests = {QStringLiteral("CBC")}};

DoctorFormData fullDoctor()
{
    return DoctorFormData {QStringLiteral("Dr. Rao"), QStringLiteral("City Clinic"), QStringLiteral("+1 555 0100"),
        QStringLiteral("Pathologist"), QStringLiteral("MBBS"), std::nullopt, false};
}

TechnicianFormData fullTechnician()
{
    return TechnicianFormData {QStringLiteral("Tom"), QStringLiteral("+1 555 0100"), QStringLiteral("tom@lab.test"),
        QStringLiteral("Senior"), std::nullopt, false};
}

const TestFormData kFullTest {.name = QStringLiteral("Complete Blood Count"),
    .shortName = QStringLiteral("CBC"),
    .price = 350,
    .sampleType = QStringLiteral("Blood"),
    .stockItemId = QStringLiteral("s1"),
    .requiredQuantity = 2};

const TestParameter kFullParameter {QStringLiteral("Hemoglobin"), QStringLiteral("g/dL"), QStringLiteral("12-17"),
    QStringLiteral("13-17"), QStringLiteral("12-15")};

const StockItemFormData kFullStockItem {
    QStringLiteral("Reagent"), QStringLiteral("Chemicals"), 5, QStringLiteral("ml"), 1, QDate(2026, 3, 5)};

const ExpenseFormData kFullExpense {
    12.5, QStringLiteral("Rent"), QStringLiteral("March"), QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC)};

const ReportTemplateFormData kFullTemplate {QStringLiteral("Classic"), QStringLiteral("Thanks"),
    QStringLiteral("Disclaimer"), true, false, QStringLiteral("#1e6bf1")};

const ReportParameterResult kFullResult {QStringLiteral("Hemoglobin"), QStringLiteral("g/dL"), QStringLiteral("12-17"),
    QStringLiteral("13.5"), ResultFlag::normal};

LabProfile fullProfile()
{
    return LabProfile {QStringLiteral("City Lab"), QStringLiteral("Asha"), QStringLiteral("lab@city.test"),
        QStringLiteral("12 Hill Rd"), QStringLiteral("+1 555 0100"), QStringLiteral("u/logo.png"),
        QStringLiteral("Footer"), QStringLiteral("Disclaimer"), true};
}

Columns reportSettingsColumns()
{
    return keysOf(lab_profile::reportSettingsColumns(QStringLiteral("12 Hill Rd"), QStringLiteral("lab@city.test"),
        QStringLiteral("+1 555 0100"), QStringLiteral("Disclaimer"), QStringLiteral("Footer"), Json(true)));
}

Columns unite(Columns a, const Columns &b)
{
    a.insert(b.begin(), b.end());
    return a;
}

// One table as the two data sources and the model see it. A side a table does not have is empty.
struct Table
{
    std::string local; // the local table
    std::string remote; // the backend's table
    Columns localList; // what the local data source may write
    Columns localModel; // what the model's row map writes offline
    Columns remoteModel; // what the model's row map writes online
};

const std::vector<Table> &tables()
{
    static const std::vector<Table> all = [] {
        const Columns patient = keysOf(patient_rows::requestToInsertMap(kFullPatient));
        const Columns doctor = keysOf(DoctorRows::formColumns(fullDoctor()));
        const Columns technician = keysOf(TechnicianRows::formColumns(fullTechnician()));
        const Columns stockItem = keysOf(stock_rows::formDataToMap(kFullStockItem));
        const Columns expense = keysOf(expense_rows::toFields(kFullExpense));
        const Columns bundle = keysOf(full_body_rows::toFields({QStringLiteral("Basic"), {QStringLiteral("CBC")}}));
        const Columns parameter = keysOf(test_rows::parameterToInsertMap(kFullParameter));
        const Columns result = keysOf(report_rows::resultToRow(kFullResult));
        const Columns item = keysOf(billing_rows::itemInputToInsertMap({QStringLiteral("CBC"), 350}));
        const Columns seeded = keysOf(lab_profile::seedColumns(
            fullProfile(), QStringLiteral("logo.png"), QStringLiteral("2025-01-05T15:07:00.000Z")));
        return std::vector<Table> {
            {"local_patients", "patients", PatientLocalDataSource::dataColumns(), patient, patient},
            {"local_doctors", "doctors", staff_rows::localColumns(kDoctorTable), doctor, doctor},
            {"local_technicians", "technicians", staff_rows::localColumns(kTechnicianTable), technician, technician},
            {"local_tests", "tests", TestLocalDataSource::testColumns(),
                keysOf(test_rows::formDataToTestMap(kFullTest, false)),
                keysOf(test_rows::formDataToTestMap(kFullTest, true))},
            {"local_test_parameters", "test_parameters", TestLocalDataSource::parameterColumns(), parameter, parameter},
            {"", "test_stock_links", {}, {}, keysOf(*test_rows::formDataToStockLinkMap(kFullTest))},
            {"local_stock_items", "lab_stock_items", StockLocalDataSource::tableOptions().dataColumns, stockItem,
                stockItem},
            {"local_expenses", "expenses", ExpenseLocalDataSource::tableOptions().dataColumns, expense, expense},
            {"local_full_body_templates", "full_body_templates",
                FullBodyTemplateLocalDataSource::tableOptions().dataColumns, bundle, bundle},
            {"local_report_templates", "report_templates", ReportTemplateLocalDataSource::tableOptions().dataColumns,
                keysOf(report_template_rows::toFields(kFullTemplate, false)),
                keysOf(report_template_rows::toFields(kFullTemplate, true))},
            {"local_reports", "reports", ReportLocalDataSource::tableOptions().dataColumns, {}, {}},
            {"local_report_results", "report_results", ReportLocalDataSource::resultColumns(), result, result},
            {"local_invoices", "invoices", BillingLocalDataSource::tableOptions().dataColumns, {}, {}},
            {"local_invoice_items", "invoice_items", BillingLocalDataSource::itemColumns(), item, item},
            {"local_lab_profile", "labs", LabProfileLocalDataSource::writableColumns(),
                unite(seeded, reportSettingsColumns()), reportSettingsColumns()},
        };
    }();
    return all;
}

// The columns each side's schema gives a table that the other side's lacks, and why.
const std::map<std::pair<std::string, std::string>, const char *> kOneSided {
    {{"labs", "id"}, "the local profile is keyed by its owner"},
    {{"labs", "sms_enabled"}, "the operator's switch for the lab's messages lives on the backend"},
    {{"labs", "updated_at"}, "the backend stamps changes; the local profile has no history"},
    {{"labs", "offline_directive"}, "the account's word to its PCs on offline mode, kept by the backend"},
    {{"labs", "migration_state"}, "where an upload from offline mode stands, kept by the backend"},
    {{"labs", "migration_verified_at"}, "when an upload from offline mode was checked, kept by the backend"},
    {{"reports", "stock_deducted_at"}, "the stock deduction is the backend's own procedure"},
    {{"local_reports", "verification_token"}, "offline verification links are the PC's own"},
    {{"patients", "display_id"},
        "the backend keeps the shown id for its searches; offline SQL writes it from the number"},
    {{"invoices", "display_id"},
        "the backend keeps the shown id for its searches; offline SQL writes it from the number"},
};

// "a, b(c, d), e:f(g)" at its top level: "a", "b(c, d)", "e:f(g)".
QStringList topLevel(const QString &select)
{
    QStringList parts;
    int depth = 0;
    QString current;
    for (const QChar c : select) {
        if (c == QLatin1Char(',') && depth == 0) {
            parts << current.trimmed();
            current.clear();
            continue;
        }
        depth += c == QLatin1Char('(') ? 1 : c == QLatin1Char(')') ? -1 : 0;
        current += c;
    }
    if (!current.trimmed().isEmpty())
        parts << current.trimmed();
    return parts;
}

// Every (table, column) a remote select names, embedded tables included; "*" names none.
void namedColumns(const QString &table, const QString &select, std::vector<std::pair<std::string, std::string>> &out)
{
    for (const QString &part : topLevel(select)) {
        const qsizetype open = part.indexOf(QLatin1Char('('));
        if (open < 0) {
            if (part != QLatin1String("*"))
                out.emplace_back(table.toStdString(), part.section(QLatin1Char(':'), -1).toStdString());
            continue;
        }
        // alias:table!hint(columns)
        const QString embedded = part.left(open).section(QLatin1Char(':'), -1).section(QLatin1Char('!'), 0, 0);
        namedColumns(embedded, part.mid(open + 1, part.size() - open - 2), out);
    }
}

// The selects the remote data sources send, by the table they read.
const std::vector<std::pair<QString, const char *>> kRemoteSelects {
    {QStringLiteral("patients"), PatientRemoteDataSource::kSelect},
    {QStringLiteral("invoices"), BillingRemoteDataSource::kSelect},
    {QStringLiteral("reports"), ReportRemoteDataSource::kListSelect},
    {QStringLiteral("reports"), ReportRemoteDataSource::kDetailSelect},
    {QStringLiteral("labs"), LabProfileRemoteDataSource::kSelect},
    {QStringLiteral("labs"), LabProfileRemoteDataSource::kSelectWithoutPrice},
};

std::string listed(const Columns &columns)
{
    std::string out;
    for (const std::string &column : columns)
        out += (out.empty() ? "" : ", ") + column;
    return out;
}

class SchemaParity : public test::LocalDatabaseTest
{
protected:
    // The columns of a table of a freshly created local database.
    Columns localSchema(const std::string &table)
    {
        Columns columns;
        for (const SqlRow &row : openShared()->query(
                 QStringLiteral("select name from pragma_table_info(?)"), {QString::fromStdString(table)}))
            columns.insert(row.text(QStringLiteral("name")).value_or(QString()).toStdString());
        return columns;
    }

    // The columns of the backend's public tables, by table, as the running service has them.
    std::map<std::string, Columns> remoteSchema()
    {
        std::map<std::string, Columns> schema;
#ifdef QUORVEL_WITH_BACKEND
        const Json rows = backend::testing::BackendFixture::instance().adminQuery(
            "select table_name, column_name from information_schema.columns where table_schema = 'public'");
        for (const Json &row : rows)
            schema[row.at("table_name").get<std::string>()].insert(row.at("column_name").get<std::string>());
#endif
        return schema;
    }
};

// The checks that need the backend's tables.
class BackendSchemaParity : public SchemaParity
{
protected:
    void SetUp() override
    {
        SchemaParity::SetUp();
#ifndef QUORVEL_WITH_BACKEND
        GTEST_SKIP() << "built without the backend";
#endif
        remote = remoteSchema();
    }

    std::map<std::string, Columns> remote;
};

} // namespace

TEST_F(SchemaParity, LocalDataSourcesListOnlyColumnsOfTheLocalSchemaAndEveryColumnTheirModelsWrite)
{
    for (const Table &table : tables()) {
        if (table.local.empty())
            continue;
        SCOPED_TRACE(table.local);
        const Columns schema = localSchema(table.local);
        ASSERT_FALSE(schema.empty()) << "a new local database has no table " << table.local;
        for (const std::string &column : table.localList)
            EXPECT_TRUE(schema.contains(column))
                << "the local data source lists " << table.local << "." << column << ", which the schema lacks";
        for (const std::string &column : table.localModel) {
            EXPECT_TRUE(schema.contains(column))
                << "the model writes " << table.local << "." << column << ", which the local schema lacks";
            EXPECT_TRUE(table.localList.contains(column))
                << "the model writes " << table.local << "." << column
                << ", which the local data source does not list (it lists " << listed(table.localList) << ")";
        }
    }
}

TEST_F(BackendSchemaParity, RemoteDataSourcesNameOnlyColumnsOfTheBackendsTables)
{
    const std::map<std::string, Columns> &schema = remote;
    for (const Table &table : tables()) {
        SCOPED_TRACE(table.remote);
        ASSERT_TRUE(schema.contains(table.remote)) << "the backend has no table " << table.remote;
        for (const std::string &column : table.remoteModel)
            EXPECT_TRUE(schema.at(table.remote).contains(column))
                << "the model writes " << table.remote << "." << column << ", which the backend's table lacks";
    }
    for (const auto &[table, select] : kRemoteSelects) {
        std::vector<std::pair<std::string, std::string>> named;
        namedColumns(table, QString::fromLatin1(select), named);
        EXPECT_FALSE(named.empty()) << select << ": every select here names some column";
        for (const auto &[embedded, column] : named) {
            ASSERT_TRUE(schema.contains(embedded)) << select << " reads a table the backend lacks: " << embedded;
            EXPECT_TRUE(schema.at(embedded).contains(column))
                << select << " reads " << embedded << "." << column << ", which the backend's table lacks";
        }
    }
}

TEST_F(BackendSchemaParity, BothSchemasGiveEachSharedTableTheSameColumns)
{
    for (const Table &table : tables()) {
        if (table.local.empty())
            continue;
        SCOPED_TRACE(table.local + " / " + table.remote);
        const Columns local = localSchema(table.local);
        const Columns &backend = remote.at(table.remote);
        for (const std::string &column : backend) {
            if (!local.contains(column) && !kOneSided.contains({table.remote, column}))
                ADD_FAILURE() << "the backend's " << table.remote << "." << column << " has no column in "
                              << table.local;
        }
        for (const std::string &column : local) {
            if (!backend.contains(column) && !kOneSided.contains({table.local, column}))
                ADD_FAILURE() << "the local " << table.local << "." << column << " has no column in the backend's "
                              << table.remote;
        }
    }
}

} // namespace schema_parity_test
