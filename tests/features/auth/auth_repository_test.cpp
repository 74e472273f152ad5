/*
 * Unit tests of the accounts repository with no network. A fake remote data source records each
 * call and throws whatever error a test assigns to it. The repository's host probe and picture
 * conversion are lambdas that record their input and return a result the test chooses. Each test
 * runs a repository operation and compares the AuthFailure sentence it throws, which failureOf
 * extracts, with the text a user should read. The tests cover the message rules, the refusal of
 * the blank template settings, the network diagnosis that only login performs, and the rule that
 * the logo is uploaded only after a sign-up that returned a session.
 */
#include "features/auth/data/auth_repository_impl.h"
#include "features/auth/domain/auth_failure.h"

#include "core/config/config_test_support.h"

namespace auth_repository_test {

using namespace quorvel;
using namespace quorvel::test;

namespace {

// A data source whose every call answers as the test says and is written down.
class FakeAuthRemote : public AuthRemoteDataSource
{
public:
    QCoro::Task<> login(QString email, QString password) override
    {
        // The call is recorded before the error is thrown, so the list shows attempted calls even
        // when they fail.
        calls.append(QStringLiteral("login"));
        seenEmail = email;
        seenPassword = password;
        if (loginError)
            std::rethrow_exception(loginError);
        co_return;
    }
    QCoro::Task<AuthResponse> signUp(SignUpRequest request) override
    {
        calls.append(QStringLiteral("signUp"));
        seenRequest = request;
        if (signUpError)
            std::rethrow_exception(signUpError);
        // Returns signUpAnswer, which each case sets through answerWithSession.
        co_return AuthResponse(signUpAnswer);
    }
    QCoro::Task<> signOut() override
    {
        calls.append(QStringLiteral("signOut"));
        if (signOutError)
            std::rethrow_exception(signOutError);
        co_return;
    }
    QCoro::Task<> sendPasswordResetEmail(QString email) override
    {
        calls.append(QStringLiteral("reset"));
        seenEmail = email;
        if (resetError)
            std::rethrow_exception(resetError);
        co_return;
    }
    QCoro::Task<> uploadLabLogo(QString ownerId, QByteArray png) override
    {
        calls.append(QStringLiteral("upload"));
        uploadedFor = ownerId;
        uploaded = png;
        if (uploadError)
            std::rethrow_exception(uploadError);
        co_return;
    }

    QStringList calls;
    QString seenEmail;
    QString seenPassword;
    SignUpRequest seenRequest;
    QString uploadedFor;
    QByteArray uploaded;
    AuthResponse signUpAnswer;
    // Null by default. When a test sets one, the matching call throws it when its task is awaited.
    std::exception_ptr loginError, signUpError, signOutError, resetError, uploadError;
};

template<typename E>
std::exception_ptr errorOf(E error)
{
    return std::make_exception_ptr(std::move(error));
}

// The user id "owner-1" is what the repository passes to the upload. Without a session, the answer
// matches a sign-up that still waits for email confirmation.
AuthResponse answerWithSession(bool withSession)
{
    AuthResponse answer;
    AuthUser user;
    user.id = QStringLiteral("owner-1");
    answer.user = user;
    if (withSession) {
        AuthSession session;
        session.accessToken = QStringLiteral("a");
        session.refreshToken = QStringLiteral("r");
        session.user = user;
        answer.session = session;
    }
    return answer;
}

const QString kNetwork = QStringLiteral("Network error. Please check your connection and try again.");

class AuthRepositoryTest : public ConfigTest
{
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        // A real-looking URL and key, reloaded so the repository does not treat them as the blank
        // template; the probe later receives the host abc.supabase.co.
        writeEnv("SUPABASE_URL=https://abc.supabase.co\nSUPABASE_PUBLISHABLE_KEY=sb_publishable_k\n");
        DotEnv::load();
        remote = std::make_shared<FakeAuthRemote>();
        repository = std::make_unique<AuthRepositoryImpl>(
            remote,
            [this](QString host) -> QCoro::Task<LoginConnectionProbe> {
                probedHosts.append(host);
                co_return probeResult;
            },
            [this](QByteArray bytes) -> QCoro::Task<QByteArray> {
                // The picture conversion for these tests: this one input throws like an
                // undecodable file, and any other comes back with a "PNG:" prefix, so the uploaded
                // bytes show that they passed through it.
                if (bytes == "not a picture")
                    throw std::runtime_error("Unable to decode the picture.");
                co_return QByteArray("PNG:") + bytes;
            });
    }

    QString failureOf(QCoro::Task<> task)
    {
        try {
            // If the task completes without throwing, nothing is returned but an empty string, so
            // a test that expects a sentence fails.
            runTask(std::move(task));
        } catch (const AuthFailure &failure) {
            return failure.message();
        } catch (...) {
            ADD_FAILURE() << "not an AuthFailure: " << qPrintable(describeError(std::current_exception()));
        }
        return {};
    }

    std::shared_ptr<FakeAuthRemote> remote;
    std::unique_ptr<AuthRepositoryImpl> repository;
    QStringList probedHosts;
    // Both probe flags true by default, the answer when the host was found and reached.
    LoginConnectionProbe probeResult {true, true};
};

} // namespace

TEST(AuthFriendlyMessageTest, TheFirstRuleThatMatchesGivesTheSentence)
{
    const QString exists = QStringLiteral("An account with this email already exists. Try logging in instead.");
    const QString stronger = QStringLiteral("Please choose a stronger password.");
    const QString tooMany = QStringLiteral("Too many attempts. Please wait a moment and try again.");
    const QList<std::pair<QString, QString>> cases = {
        {QStringLiteral("Invalid login credentials"), QStringLiteral("Incorrect email or password. Please try again.")},
        {QStringLiteral("INVALID LOGIN CREDENTIALS"), QStringLiteral("Incorrect email or password. Please try again.")},
        {QStringLiteral("Email not confirmed"),
            QStringLiteral(
                "Please verify your email address before logging in. Check your inbox for the confirmation link.")},
        {QStringLiteral("User already registered"), exists},
        {QStringLiteral("This address is already registered"), exists},
        {QStringLiteral("A user with this email address already exists"), exists},
        {QStringLiteral("Password should be at least 8 characters."), stronger},
        {QStringLiteral("Weak password"), stronger},
        {QStringLiteral("Password is too weak"), stronger},
        {QStringLiteral("Request rate limit reached"), tooMany},
        {QStringLiteral("Too Many Requests"), tooMany},
        {QStringLiteral("rate limit hit on the network"), tooMany},
        {QStringLiteral("Network request failed: Failed host lookup: 'x'"), kNetwork},
        {QStringLiteral("SocketException: errno = 111"), kNetwork},
        {QStringLiteral("Connection refused"), kNetwork},
        {QStringLiteral("Unable to validate email address: invalid email"),
            QStringLiteral("Please enter a valid email address.")},
        {QStringLiteral("Signups Not Allowed For This Instance"),
            QStringLiteral("Signups Not Allowed For This Instance")},
        {QString(), QString()},
    };
    for (const auto &[message, sentence] : cases) {
        SCOPED_TRACE(qPrintable(message));
        EXPECT_EQ(AuthRepositoryImpl::friendlyMessage(message), sentence);
    }
}

namespace {
// Discards the sign-up result so the task fits failureOf, which takes a Task<>.
QCoro::Task<> withoutResult(QCoro::Task<SignUpResult> task)
{
    co_await std::move(task);
}
} // namespace

TEST_F(AuthRepositoryTest, TheBlankTemplateNeverContactsTheBackend)
{
    // Overwrites the settings from SetUp with the template's placeholders and reloads them before
    // any operation runs.
    writeEnv("SUPABASE_URL=https://your-project-ref.supabase.co\nSUPABASE_PUBLISHABLE_KEY=your-publishable-key\n");
    DotEnv::load();
    struct Case
    {
        QString operation;
        std::function<QCoro::Task<>()> call;
    };
    const QList<Case> cases = {
        {QStringLiteral("Login"), [&] { return repository->login(QStringLiteral("a@b.test"), QStringLiteral("pw")); }},
        // The new lab's details and password would go to the placeholder address.
        {QStringLiteral("Sign-up"),
            [&] {
                return withoutResult(repository->signUp(QStringLiteral("a@b.test"), QStringLiteral("Lab"),
                    QByteArray("png"), QStringLiteral("+15550100"), QStringLiteral("Owner"), QStringLiteral("pw")));
            }},
        {QStringLiteral("Password reset"),
            [&] { return repository->sendPasswordResetEmail(QStringLiteral("a@b.test")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.operation.toStdString());
        const QString message = failureOf(c.call());
        EXPECT_TRUE(message.startsWith(QStringLiteral("This copy of Quorvel was built with the blank settings")))
            << qPrintable(message);
        // The remote was reached for none of the three operations.
        EXPECT_TRUE(remote->calls.isEmpty());
        EXPECT_TRUE(logMessages().contains(c.operation
            + QStringLiteral(": not attempted - the built-in Supabase settings are the blank template values")));
    }
}

TEST_F(AuthRepositoryTest, LoginFailuresBecomeTheirSentences)
{
    struct Case
    {
        const char *name;
        std::exception_ptr error;
        LoginConnectionProbe probe;
        QString message;
        bool probed;
    };
    // Only the AuthRetryableFetchError cases are probed. {false, false} confirms a failed name
    // lookup, while {true, true} overrules "refused" and gives the general cause.
    const QList<Case> cases = {
        {"wrong password", errorOf(AuthApiError(QStringLiteral("Invalid login credentials"), 400)), {true, true},
            QStringLiteral("Incorrect email or password. Please try again."), false},
        {"name not found, confirmed by the probe",
            errorOf(
                AuthRetryableFetchError(QStringLiteral("Network request failed: Failed host lookup: 'abc.supabase.co'"),
                    0, TransportErrorKind::hostNotFound)),
            {false, false},
            LoginNetworkDiagnosis::messageFor(LoginNetworkCause::nameNotFound, QStringLiteral("abc.supabase.co")),
            true},
        {"refused, disproved by the probe",
            errorOf(
                AuthRetryableFetchError(QStringLiteral("Network request failed: Connection refused (abc.supabase.co)"),
                    0, TransportErrorKind::connectionRefused)),
            {true, true},
            LoginNetworkDiagnosis::messageFor(LoginNetworkCause::other, QStringLiteral("abc.supabase.co")), true},
        {"server unavailable",
            errorOf(AuthRetryableFetchError(
                QStringLiteral("Network request failed: the server answered HTTP 503"), 503, std::nullopt)),
            {true, true},
            LoginNetworkDiagnosis::messageFor(LoginNetworkCause::other, QStringLiteral("abc.supabase.co")), true},
        {"an answer that cannot be read",
            errorOf(BackendProtocolError(QStringLiteral("The server sent an answer that could not be read."), 200)),
            {true, true}, QStringLiteral("Unable to log in right now. Please check your connection and try again."),
            false},
        {"anything else", errorOf(std::runtime_error("boom")), {true, true},
            QStringLiteral("Unable to log in right now. Please check your connection and try again."), false},
        {"an AuthFailure passes through", errorOf(AuthFailure(QStringLiteral("Own sentence."))), {true, true},
            QStringLiteral("Own sentence."), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Reset per case so each case checks only its own probes.
        probedHosts.clear();
        probeResult = c.probe;
        remote->loginError = c.error;
        EXPECT_EQ(failureOf(repository->login(QStringLiteral("a@b.test"), QStringLiteral("pw"))), c.message);
        EXPECT_EQ(probedHosts, c.probed ? QStringList {QStringLiteral("abc.supabase.co")} : QStringList());
    }
    // Three network cases, one log line each.
    EXPECT_EQ(logMessages().filter(QStringLiteral("Login: network failure (AuthRetryableFetchError) -> ")).size(), 3);
}

TEST_F(AuthRepositoryTest, LoginSendsTheTextsItIsGiven)
{
    runTask(repository->login(QStringLiteral("a@b.test"), QStringLiteral("  spaced pw ")));
    EXPECT_EQ(remote->seenEmail, QStringLiteral("a@b.test"));
    // The password is sent untrimmed, spaces included.
    EXPECT_EQ(remote->seenPassword, QStringLiteral("  spaced pw "));
}

TEST_F(AuthRepositoryTest, SignUpStoresTheLogoOnlyWithASessionAndNeverFailsForIt)
{
    struct Case
    {
        const char *name;
        bool session;
        std::optional<QByteArray> logo;
        std::exception_ptr uploadError;
        bool needsVerification;
        QStringList calls;
    };
    const QList<Case> cases = {
        {"confirmation needed: no logo stored", false, QByteArray("jpeg"), nullptr, true, {QStringLiteral("signUp")}},
        {"signed in with a logo", true, QByteArray("jpeg"), nullptr, false,
            {QStringLiteral("signUp"), QStringLiteral("upload")}},
        {"signed in without a logo", true, std::nullopt, nullptr, false, {QStringLiteral("signUp")}},
        {"upload refused", true, QByteArray("jpeg"),
            errorOf(StorageError(QStringLiteral("new row violates row-level security policy"), 403)), false,
            {QStringLiteral("signUp"), QStringLiteral("upload")}},
        {"not a picture", true, QByteArray("not a picture"), nullptr, false, {QStringLiteral("signUp")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        remote->calls.clear();
        remote->signUpAnswer = answerWithSession(c.session);
        // Assigned for every case, so a null error clears the one left by an earlier case.
        remote->uploadError = c.uploadError;
        const SignUpResult result
            = runTask(repository->signUp(QStringLiteral("new@lab.test"), QStringLiteral("City Lab"), c.logo,
                QStringLiteral("+15550100"), QStringLiteral("Dr Rao"), QStringLiteral(" Pw#12345 ")));
        EXPECT_EQ(result.needsEmailVerification, c.needsVerification);
        EXPECT_EQ(remote->calls, c.calls);
    }
    // These still hold the last upload, from the "upload refused" case; the conversion ran before
    // the refusal, giving "PNG:jpeg".
    EXPECT_EQ(remote->uploadedFor, QStringLiteral("owner-1"));
    EXPECT_EQ(remote->uploaded, "PNG:jpeg");
    // Sign-up also sends the password untrimmed.
    EXPECT_EQ(remote->seenRequest.password, QStringLiteral(" Pw#12345 "));
    EXPECT_EQ(remote->seenRequest.toUserMetadata(),
        (Json {{"lab_name", "City Lab"}, {"owner_name", "Dr Rao"}, {"mobile_number", "+15550100"}}));
    // Two non-fatal losses: the refused upload and the picture that could not be converted.
    // Neither made sign-up fail.
    EXPECT_EQ(logMessages()
                  .filter(QStringLiteral("AuthRepositoryImpl.signUp: the lab logo was not stored (non-fatal)"))
                  .size(),
        2);
}

TEST_F(AuthRepositoryTest, TheOtherOperationsUseTheirOwnSentences)
{
    const auto network = errorOf(
        AuthRetryableFetchError(QStringLiteral("Network request failed: Failed host lookup: 'abc.supabase.co'"), 0,
            TransportErrorKind::hostNotFound));
    const auto other = errorOf(std::runtime_error("boom"));

    remote->signUpError = errorOf(AuthApiError(QStringLiteral("User already registered"), 422));
    // The repository is passed as a parameter because parameters are copied into the coroutine
    // frame, while a capture would live in the temporary lambda, which is gone before runTask
    // resumes the coroutine.
    EXPECT_EQ(failureOf([](AuthRepositoryImpl *r) -> QCoro::Task<> {
        co_await r->signUp(QStringLiteral("a@b.test"), QStringLiteral("L"), std::nullopt, QStringLiteral("1"),
            QStringLiteral("O"), QStringLiteral("P"));
    }(repository.get())),
        QStringLiteral("An account with this email already exists. Try logging in instead."));
    remote->signUpError = network;
    EXPECT_EQ(failureOf([](AuthRepositoryImpl *r) -> QCoro::Task<> {
        co_await r->signUp(QStringLiteral("a@b.test"), QStringLiteral("L"), std::nullopt, QStringLiteral("1"),
            QStringLiteral("O"), QStringLiteral("P"));
    }(repository.get())),
        kNetwork)
        << "only sign-in goes on to the longer explanation";
    remote->signUpError = other;
    EXPECT_EQ(failureOf([](AuthRepositoryImpl *r) -> QCoro::Task<> {
        co_await r->signUp(QStringLiteral("a@b.test"), QStringLiteral("L"), std::nullopt, QStringLiteral("1"),
            QStringLiteral("O"), QStringLiteral("P"));
    }(repository.get())),
        QStringLiteral("Unable to create your account right now. Please try again."));

    remote->signOutError = network;
    EXPECT_EQ(failureOf(repository->logout()), kNetwork);
    remote->signOutError = other;
    EXPECT_EQ(failureOf(repository->logout()), QStringLiteral("Unable to log out right now. Please try again."));

    remote->resetError = network;
    EXPECT_EQ(failureOf(repository->sendPasswordResetEmail(QStringLiteral("a@b.test"))), kNetwork);
    // A rate-limit answer with this wording matches no rule, so it reaches the user exactly as the
    // backend wrote it.
    remote->resetError = errorOf(
        AuthApiError(QStringLiteral("For security purposes, you can only request this after 60 seconds."), 429));
    EXPECT_EQ(failureOf(repository->sendPasswordResetEmail(QStringLiteral("a@b.test"))),
        QStringLiteral("For security purposes, you can only request this after 60 seconds."));
    remote->resetError = other;
    EXPECT_EQ(failureOf(repository->sendPasswordResetEmail(QStringLiteral("a@b.test"))),
        QStringLiteral("Unable to send the reset email right now. Please try again."));
    // No operation but login probed the host, whichever error it met.
    EXPECT_TRUE(probedHosts.isEmpty());
}

} // namespace auth_repository_test
