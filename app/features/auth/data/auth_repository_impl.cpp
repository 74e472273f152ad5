#include "features/auth/data/auth_repository_impl.h"

#include "core/async/settled.h"
#include "core/backend/backend_errors.h"
#include "core/diagnostics/startup_diagnostics.h"
#include "core/utils/image_processor.h"
#include "features/auth/domain/auth_failure.h"

namespace quorvel {

namespace {

const QString kLoginFailed = QStringLiteral("Unable to log in right now. Please check your connection and try again.");
const QString kSignUpFailed = QStringLiteral("Unable to create your account right now. Please try again.");
const QString kLogoutFailed = QStringLiteral("Unable to log out right now. Please try again.");
const QString kResetFailed = QStringLiteral("Unable to send the reset email right now. Please try again.");

struct Rule
{
    const char *words;
    const char *sentence;
};

const Rule kRules[] = {
    {"invalid login credentials", "Incorrect email or password. Please try again."},
    {"email not confirmed",
        "Please verify your email address before logging in. Check your inbox for the confirmation link."},
    {"user already registered", "An account with this email already exists. Try logging in instead."},
    {"already registered", "An account with this email already exists. Try logging in instead."},
    {"already exists", "An account with this email already exists. Try logging in instead."},
    {"password should be at least", "Please choose a stronger password."},
    {"weak password", "Please choose a stronger password."},
    {"password is too weak", "Please choose a stronger password."},
    {"rate limit", "Too many attempts. Please wait a moment and try again."},
    {"too many requests", "Too many attempts. Please wait a moment and try again."},
    {"network", "Network error. Please check your connection and try again."},
    {"socket", "Network error. Please check your connection and try again."},
    {"connection", "Network error. Please check your connection and try again."},
    {"invalid email", "Please enter a valid email address."},
};

// The failure of an operation: an authentication error becomes its friendly sentence, an
// AuthFailure stays as it is, anything else becomes the operation's fixed sentence.
AuthFailure failureFor(std::exception_ptr error, const QString &fixed)
{
    try {
        std::rethrow_exception(error);
    } catch (const AuthFailure &failure) {
        return failure;
    } catch (const AuthError &e) {
        return AuthFailure(AuthRepositoryImpl::friendlyMessage(e.message()));
    } catch (...) {
        return AuthFailure(fixed);
    }
}

// A build with the blank template settings has no backend: nothing typed on the account screens
// (addresses, passwords, the lab's details) may leave the PC for the placeholder address.
void refuseBlankTemplate(const QString &operation)
{
    if (const auto problem = LoginNetworkDiagnosis::configProblem()) {
        StartupDiagnostics::log(operation
            + QStringLiteral(": not attempted - the built-in Supabase settings are the blank template values"));
        throw AuthFailure(*problem);
    }
}

} // namespace

AuthRepositoryImpl::AuthRepositoryImpl(
    std::shared_ptr<AuthRemoteDataSource> remote, LoginProbeFunction probe, LogoPreparer prepareLogo)
    : m_remote(std::move(remote))
    , m_probe(std::move(probe))
    , m_prepareLogo(prepareLogo ? std::move(prepareLogo) : LogoPreparer(&ImageProcessor::processForReport))
{ }

QString AuthRepositoryImpl::friendlyMessage(const QString &message)
{
    const QString lower = message.toLower();
    for (const Rule &rule : kRules) {
        if (lower.contains(QLatin1String(rule.words)))
            return QString::fromUtf8(rule.sentence);
    }
    return message;
}

QCoro::Task<> AuthRepositoryImpl::login(QString email, QString password)
{
    refuseBlankTemplate(QStringLiteral("Login"));

    const Settled<void> signedIn = co_await settled(m_remote->login(std::move(email), std::move(password)));
    if (signedIn)
        co_return;
    const std::exception_ptr error = signedIn.error();

    // A sign-in that could not reach the backend gets the longer explanation, with a probe.
    QString errorType;
    QString rawMessage;
    try {
        std::rethrow_exception(error);
    } catch (const AuthError &e) {
        if (friendlyMessage(e.message()) == LoginNetworkDiagnosis::networkErrorSentence()) {
            errorType = e.typeName();
            rawMessage = e.message();
        }
    } catch (...) { }
    if (errorType.isEmpty())
        throw failureFor(error, kLoginFailed);
    const QString explanation = co_await LoginNetworkDiagnosis::explain(errorType, rawMessage, m_probe);
    throw AuthFailure(explanation);
}

QCoro::Task<SignUpResult> AuthRepositoryImpl::signUp(QString email, QString labName,
    std::optional<QByteArray> logoBytes, QString mobileNumber, QString ownerName, QString password)
{
    refuseBlankTemplate(QStringLiteral("Sign-up"));
    SignUpRequest request;
    request.labName = std::move(labName);
    request.ownerName = std::move(ownerName);
    request.mobileNumber = std::move(mobileNumber);
    request.email = std::move(email);
    request.password = std::move(password);

    Settled<AuthResponse> signedUp = co_await settled(m_remote->signUp(request));
    if (!signedUp)
        throw failureFor(signedUp.error(), kSignUpFailed);
    const AuthResponse answer = std::move(signedUp).value();

    SignUpResult result;
    result.needsEmailVerification = !answer.session.has_value();

    // The logo needs the new account's session; without one it is not stored at all. Whatever
    // goes wrong here, the account stays created: the logo can be added later.
    if (answer.session && answer.user && !answer.user->id.isEmpty() && logoBytes && !logoBytes->isEmpty()) {
        try {
            QCoro::Task<QByteArray> prepare = m_prepareLogo(*logoBytes);
            const QByteArray png = co_await std::move(prepare);
            co_await m_remote->uploadLabLogo(answer.user->id, png);
        } catch (...) {
            StartupDiagnostics::log(
                QStringLiteral("AuthRepositoryImpl.signUp: the lab logo was not stored (non-fatal): ")
                + describeError(std::current_exception()));
        }
    }
    co_return result;
}

QCoro::Task<> AuthRepositoryImpl::logout()
{
    const Settled<void> signedOut = co_await settled(m_remote->signOut());
    if (!signedOut)
        throw failureFor(signedOut.error(), kLogoutFailed);
}

QCoro::Task<> AuthRepositoryImpl::sendPasswordResetEmail(QString email)
{
    refuseBlankTemplate(QStringLiteral("Password reset"));
    const Settled<void> sent = co_await settled(m_remote->sendPasswordResetEmail(std::move(email)));
    if (!sent)
        throw failureFor(sent.error(), kResetFailed);
}

} // namespace quorvel
