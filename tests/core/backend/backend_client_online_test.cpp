// The backend client against a real quorvel-backend (PostgreSQL and the gateway on loopback):
// the query builder, remote procedures, storage and server functions, and the backend's own
// error messages reaching the caller unchanged.

#ifdef QUORVEL_WITH_BACKEND

#include "core/backend/backend_client.h"

#include "core/backend/backend_test_support.h"
#include "support/test_backend.h"

#include "backend_fixture.h"

using namespace quorvel;
using namespace quorvel::test;
using quorvel::backend::testing::BackendFixture;
using quorvel::backend::testing::TestUser;

namespace {

class BackendClientOnlineTest : public AppSupportTest
{
protected:
    void SetUp() override
    {
        AppSupportTest::SetUp();
        backend = &BackendFixture::instance();
    }

    BackendFixture *backend = nullptr;
};

const QString kHostileName = QStringLiteral("O'Brien, (Jr.) \"Doc\" & Sons + 50%");

} // namespace

TEST_F(BackendClientOnlineTest, TableReadsAndWritesWithEmbedsAndEncodedValues)
{
    const TestUser user = backend->createUser("Query Lab");
    auto client = signedInClient(*backend, user);
    const QString uid = client->requireUserId();
    EXPECT_EQ(uid.toStdString(), user.id);

    const Json doctor = runTask(client->from(QStringLiteral("doctors"))
                                    .insert(Json {{"name", "Dr A, (ENT)"}, {"owner_id", uid}})
                                    .select()
                                    .single());
    ASSERT_TRUE(doctor.contains("id"));

    // Bulk insert: the second row leaves doctor_id and address out.
    const Json inserted = runTask(
        client->from(QStringLiteral("patients"))
            .insert(Json::array({Json {{"full_name", kHostileName}, {"age", 41}, {"gender", "Male"},
                                     {"doctor_id", doctor["id"]}, {"address", "1 Main St"}, {"owner_id", uid}},
                Json {{"full_name", "Zoë Ñandú"}, {"age", 7}, {"gender", "Female"}, {"owner_id", uid}}}))
            .select(QStringLiteral("id, full_name, patient_number"))
            .execute());
    ASSERT_EQ(inserted.size(), 2u);

    const Json rows
        = runTask(client->from(QStringLiteral("patients"))
                      .select(QStringLiteral("id, full_name, patient_number, created_at, doctor:doctors(name)"))
                      .eq(QStringLiteral("owner_id"), uid)
                      .in(QStringLiteral("full_name"), Json::array({kHostileName, "Zoë Ñandú", "nobody"}))
                      .order(QStringLiteral("patient_number"))
                      .execute());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["full_name"], kHostileName.toStdString());
    EXPECT_EQ(rows[0]["doctor"]["name"], "Dr A, (ENT)");
    EXPECT_TRUE(rows[1]["doctor"].is_null());
    EXPECT_LT(rows[0]["patient_number"].get<long long>(), rows[1]["patient_number"].get<long long>());

    // Values with & + % , ( ) and quotes select exactly their row.
    const Json exact = runTask(client->from(QStringLiteral("patients"))
                                   .select(QStringLiteral("full_name"))
                                   .eq(QStringLiteral("full_name"), kHostileName)
                                   .single());
    EXPECT_EQ(exact["full_name"], kHostileName.toStdString());
    const Json search = runTask(client->from(QStringLiteral("patients"))
                                    .select(QStringLiteral("full_name"))
                                    .ilike(QStringLiteral("full_name"), QStringLiteral("%ñandú%"))
                                    .execute());
    ASSERT_EQ(search.size(), 1u);

    // At most one, exactly one, a range.
    EXPECT_EQ(
        runTask(
            client->from(QStringLiteral("patients")).select().eq(QStringLiteral("full_name"), "nobody").maybeSingle()),
        std::nullopt);
    const auto several = failureOf<PostgrestError>(client->from(QStringLiteral("patients")).select().single());
    EXPECT_EQ(several.code(), QStringLiteral("PGRST116"));
    const Json second = runTask(client->from(QStringLiteral("patients"))
                                    .select(QStringLiteral("full_name"))
                                    .order(QStringLiteral("patient_number"))
                                    .range(1, 1)
                                    .execute());
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0]["full_name"], "Zoë Ñandú");

    // Update and delete with filters, returning the rows.
    const Json updated = runTask(client->from(QStringLiteral("patients"))
                                     .update(Json {{"age", 42}})
                                     .eq(QStringLiteral("id"), inserted[0]["id"])
                                     .eq(QStringLiteral("owner_id"), uid)
                                     .select()
                                     .single());
    EXPECT_EQ(updated["age"], 42);
    runTask(client->from(QStringLiteral("patients")).remove().eq(QStringLiteral("id"), inserted[1]["id"]).execute());
    EXPECT_EQ(runTask(client->from(QStringLiteral("patients"))
                          .select()
                          .eq(QStringLiteral("id"), inserted[1]["id"])
                          .maybeSingle()),
        std::nullopt);

    // An upsert on the primary key replaces the row.
    const Json item
        = runTask(client->from(QStringLiteral("lab_stock_items"))
                      .insert(Json {{"item_name", "Tubes"}, {"unit", "pcs"}, {"quantity", 5}, {"owner_id", uid}})
                      .select()
                      .single());
    const Json merged = runTask(client->from(QStringLiteral("lab_stock_items"))
                                    .upsert(Json {{"id", item["id"]}, {"item_name", "Tubes"}, {"unit", "pcs"},
                                                {"quantity", 9}, {"owner_id", uid}},
                                        {.onConflict = QStringLiteral("id")})
                                    .select()
                                    .single());
    EXPECT_EQ(merged["id"], item["id"]);
    EXPECT_EQ(Json::parse(merged["quantity"].dump()).get<double>(), 9.0);
}

TEST_F(BackendClientOnlineTest, TheBackendsErrorsReachTheCallerUnchanged)
{
    const TestUser user = backend->createUser();
    auto client = signedInClient(*backend, user);

    const auto raw = backend->request("GET", "/rest/v1/labs?select=no_such_column", {}, user.accessToken).json();
    const auto error = failureOf<PostgrestError>(
        client->from(QStringLiteral("labs")).select(QStringLiteral("no_such_column")).execute());
    EXPECT_EQ(error.code(), QStringLiteral("42703"));
    EXPECT_EQ(error.message().toStdString(), raw["message"].get<std::string>());
    EXPECT_EQ(error.status(), 400);

    const auto notNull = failureOf<PostgrestError>(client->from(QStringLiteral("doctors"))
                                                       .insert(Json {{"owner_id", client->requireUserId()}})
                                                       .select()
                                                       .execute());
    EXPECT_EQ(notNull.code(), QStringLiteral("23502"));
    EXPECT_FALSE(notNull.message().isEmpty());

    // Another user's id: the row-level rules refuse, and the message is the backend's.
    const TestUser other = backend->createUser();
    const auto refused
        = failureOf<PostgrestError>(client->from(QStringLiteral("doctors"))
                                        .insert(Json {{"name", "X"}, {"owner_id", QString::fromStdString(other.id)}})
                                        .select()
                                        .execute());
    EXPECT_EQ(refused.code(), QStringLiteral("42501"));

    try {
        runTask(
            client->auth().signInWithPassword(QString::fromStdString(user.email), QStringLiteral("wrong password")));
        FAIL() << "a wrong password must fail";
    } catch (const AuthApiError &e) {
        const auto rawAuth = backend
                                 ->request("POST", "/auth/v1/token?grant_type=password",
                                     R"({"email":")" + user.email + R"(","password":"wrong password"})")
                                 .json();
        EXPECT_EQ(e.message().toStdString(), rawAuth["msg"].get<std::string>());
        EXPECT_EQ(e.status(), 400);
    }
}

TEST_F(BackendClientOnlineTest, RemoteProceduresStorageAndFunctions)
{
    const TestUser user = backend->createUser();
    auto client = signedInClient(*backend, user);
    const QString uid = client->requireUserId();

    EXPECT_EQ(runTask(client->rpc(QStringLiteral("is_admin")).execute()), Json(false));
    auto operatorClient = signedInClient(*backend, backend->operatorUser());
    EXPECT_EQ(runTask(operatorClient->rpc(QStringLiteral("is_admin")).execute()), Json(true));
    const auto refused = failureOf<PostgrestError>(client->rpc(QStringLiteral("admin_list_labs")).execute());
    EXPECT_EQ(refused.message(), QStringLiteral("Only an operator account can do this."));

    const auto bucket = client->storage().from(QStringLiteral("lab-branding"));
    const QString path = uid + QStringLiteral("/signature-1.png");
    FileOptions noOverwrite;
    noOverwrite.contentType = QStringLiteral("image/png");
    runTask(bucket.upload(path, QByteArray("first"), noOverwrite));
    try {
        runTask(bucket.upload(path, QByteArray("second"), noOverwrite));
        FAIL() << "an existing object must be refused without upsert";
    } catch (const StorageError &e) {
        EXPECT_EQ(e.status(), 409);
        EXPECT_FALSE(e.message().isEmpty());
    }
    EXPECT_EQ(runTask(bucket.download(path)), "first");
    FileOptions overwrite = noOverwrite;
    overwrite.upsert = true;
    runTask(bucket.upload(path, QByteArray("second"), overwrite));
    EXPECT_EQ(runTask(bucket.download(path)), "second");
    EXPECT_THROW(runTask(bucket.download(uid + QStringLiteral("/missing.png"))), StorageError);
    EXPECT_THROW(runTask(bucket.upload(QString::fromStdString(backend->createUser().id) + QStringLiteral("/x.png"),
                     QByteArray("x"), noOverwrite)),
        StorageError);

    const auto sms = runTask(
        client->functions().invoke(QStringLiteral("send-sms"), Json {{"to", "+15550100"}, {"message", "Hello"}}));
    EXPECT_EQ(sms.data["success"], true);
    backend->setFunctionResponse("send-sms", 500, R"({"success":false,"error":"boom"})");
    try {
        runTask(client->functions().invoke(QStringLiteral("send-sms"), Json {{"to", "+1"}, {"message", "x"}}));
        FAIL();
    } catch (const FunctionsError &e) {
        EXPECT_EQ(e.status(), 500);
        EXPECT_EQ(e.message(), QStringLiteral("boom"));
    }
    backend->clearFunctionResponses();
}

#endif
