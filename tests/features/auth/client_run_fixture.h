#pragma once

// Runs of the whole client against a real quorvel-backend, driven through its widgets: each run
// starts as the program does (start-up, the root window, the splash and its decision) over the
// same application-support folder and secure store, so ending one run and starting the next is a
// restart of the program on the same PC.

#ifdef QUORVEL_WITH_BACKEND

#include "app.h"
#include "startup.h"

#include "core/backend/qt_http_transport.h"
#include "core/widgets/app_text_area.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/navigator.h"
#include "core/widgets/primary_button.h"
#include "features/auth/presentation/auth_form_support.h"
#include "features/auth/presentation/auth_screen.h"
#include "features/auth/presentation/login_form.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/dashboard/presentation/dashboard_sidebar.h"
#include "features/splash/presentation/splash_screen.h"
#include "features/staff/presentation/staff_picker_sheet.h"

#include "core/config/config_test_support.h"
#include "support/fake_http_transport.h"
#include "support/lab_walk.h"
#include "support/scripted_file_picker.h"
#include "support/ui_test.h"

#include "backend_fixture.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QTest>

namespace quorvel::test {

// Passes every request on to the network and keeps a note of it, so a test can count what the
// client sent and wait until nothing is in flight. Requests a test chooses to cut fail as a
// dropped connection would, without reaching the backend.
class CountingTransport : public HttpTransport
{
public:
    CountingTransport()
    {
        m_cutter.setFallback([](const HttpRequest &) { return kCut; });
    }

    HttpCall start(const HttpRequest &request) override
    {
        m_sent.append(request.method + ' ' + request.url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toUtf8());
        HttpCall call = m_cut && m_cut(request) ? m_cutter.start(request) : m_network.start(request);
        m_calls.append(call.response);
        return call;
    }
    // Requests for which `cut` holds fail from now on; an empty function lets all through again.
    void cutWhen(std::function<bool(const HttpRequest &)> cut) { m_cut = std::move(cut); }

    // Requests of this method whose path and query start with `path`.
    int count(const QByteArray &method, const QByteArray &path) const
    {
        int n = 0;
        for (const QByteArray &sent : m_sent)
            n += sent.startsWith(method + ' ' + path) ? 1 : 0;
        return n;
    }
    const QByteArrayList &sent() const { return m_sent; }
    bool idle() const
    {
        return std::all_of(m_calls.begin(), m_calls.end(), [](const auto &call) { return call.isDone(); });
    }

private:
    static inline const FakeHttpTransport::Reply kCut
        = FakeHttpTransport::Reply::failure(TransportErrorKind::connectionClosed);

    QtHttpTransport m_network;
    FakeHttpTransport m_cutter;
    std::function<bool(const HttpRequest &)> m_cut;
    QByteArrayList m_sent;
    QList<Completion<HttpResponse>> m_calls;
};

class ClientRunTest : public UiFixture<ConfigTest>
{
protected:
    ClientRunTest()
        : UiFixture(UiTheme::leftToTheApp)
    { }

    void SetUp() override
    {
        UiFixture::SetUp();
        backend = &backend::testing::BackendFixture::instance();
        pointAt(QByteArray::fromStdString(backend->baseUrl()));
    }
    void TearDown() override
    {
        quit();
        UiFixture::TearDown();
    }

    // The backend address built into the program.
    void pointAt(const QByteArray &url, const QByteArray &key = {})
    {
        writeEnv("SUPABASE_URL=" + url + "\nSUPABASE_PUBLISHABLE_KEY="
            + (key.isEmpty() ? QByteArray::fromStdString(backend->publishableKey()) : key) + "\n");
    }

    // Starts the program as its main does and waits for the splash to hand over to the first
    // real screen.
    void launch()
    {
        network = std::make_shared<CountingTransport>();
        container = std::make_unique<AppContainer>();
        container->overrideWithValue<HttpTransport>(httpTransportProvider, network);
        container->overrideWithValue<SecureStore>(secureStoreProvider, secureStore);
        runTask(bootstrapWithOfflineSupport(*container));
        AppContainer &run = *container;
        app = std::make_unique<QuorvelApp>([&run, this] { return new SplashScreen(run, splashClock); });
        app->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
        ASSERT_EQ(topName(), QStringLiteral("splashScreen"));
        splashClock.advance(SplashScreen::kDecisionDelay);
        ASSERT_TRUE(eventually([&] { return topName() != QStringLiteral("splashScreen"); }, "the splash's decision"));
    }

    // Ends the run: waits for requests in flight (a real exit would drop them, a test must not
    // leave them to a destroyed container), closes the window, drops the container.
    void quit()
    {
        if (network) {
            EXPECT_TRUE(eventually([&] { return network->idle(); }, "the requests in flight"));
        }
        app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        container.reset();
        network.reset();
    }

    AuthScreen *authScreen() const { return topAs<AuthScreen>(); }

    // Signs in through the login form of the screen on top.
    void signIn(const QString &email, const QString &password, bool rememberMe)
    {
        AuthScreen *screen = authScreen();
        ASSERT_TRUE(screen) << topName().toStdString();
        LoginForm *form = screen->loginForm();
        ASSERT_TRUE(form);
        type(form->emailField(), email);
        type(form->passwordField(), password);
        if (form->rememberMeBox()->isChecked() != rememberMe)
            click(form->rememberMeBox()->box());
        ASSERT_EQ(form->rememberMeBox()->isChecked(), rememberMe);
        click(form->loginButton());
    }

    Navigator *navigator() const { return app ? app->navigator() : nullptr; }
    QWidget *top() const { return navigator() ? navigator()->topScreen() : nullptr; }
    QString topName() const { return top() ? top()->objectName() : QStringLiteral("(none)"); }
    template<typename Screen>
    Screen *topAs() const
    {
        return qobject_cast<Screen *>(top());
    }
    // The screen on top, or a widget of that type inside it. Not every dialog declares its own
    // meta-object, so the type is asked of C++ itself.
    template<typename Screen>
    Screen *topOf() const
    {
        QWidget *screen = top();
        if (!screen)
            return nullptr;
        if (auto *own = dynamic_cast<Screen *>(screen))
            return own;
        for (QWidget *child : screen->findChildren<QWidget *>()) {
            if (auto *found = dynamic_cast<Screen *>(child))
                return found;
        }
        return nullptr;
    }
    template<typename Screen>
    Screen *waitForTopOf(const char *what)
    {
        EXPECT_TRUE(eventually([&] { return topOf<Screen>() != nullptr; }, what));
        return topOf<Screen>();
    }
    QString floating() const { return floatingMessage(navigator()); }

    // ---- the dashboard, as a user moves through it ----------------------------------------------

    // What a walk does before each move to another section (by default, nothing).
    virtual void beforeSectionChange() { }

    DashboardScreen *dashboard() const { return topOf<DashboardScreen>(); }
    // Chooses a section in the sidebar and returns its screen once shown.
    QWidget *openSection(DashboardSection section)
    {
        DashboardScreen *screen = dashboard();
        EXPECT_TRUE(screen) << topName().toStdString();
        if (!screen)
            return nullptr;
        beforeSectionChange();
        click(screen->sidebar()->tileFor(section));
        EXPECT_TRUE(eventually(
            [&] { return screen->content() && screen->content()->section() == section && screen->content()->screen(); },
            "the section"));
        return screen->content() ? screen->content()->screen() : nullptr;
    }
    template<typename Screen>
    Screen *openSectionOf(DashboardSection section)
    {
        QWidget *shown = openSection(section);
        if (!shown)
            return nullptr;
        auto *screen = qobject_cast<Screen *>(shown);
        return screen ? screen : shown->findChild<Screen *>();
    }
    // Opens a page of the sidebar's settings group by the tile's words.
    template<typename Screen>
    Screen *openSettingsPage(const QString &tile)
    {
        DashboardScreen *screen = dashboard();
        EXPECT_TRUE(screen) << topName().toStdString();
        if (!screen)
            return nullptr;
        click(screen->sidebar()->findChild<HoverableTile *>(tile));
        return waitForTopOf<Screen>("the settings page");
    }

    // Presses the button on show reading `text` (or, for icon buttons, with that tooltip).
    void press(QWidget *root, const QString &text)
    {
        QAbstractButton *button = walk::buttonNamed(root, text);
        ASSERT_TRUE(button) << "no button " << text.toStdString() << " among "
                            << walk::buttonTextsIn(root).join(", ").toStdString();
        click(button);
    }
    // Types into the field or text area on show labelled `label`, as a user does.
    void fill(QWidget *root, const QString &label, const QString &text)
    {
        if (auto *field = walk::labelled<AppTextField>(root, label)) {
            ASSERT_NO_FATAL_FAILURE(walk::typeInto(field, text));
            return;
        }
        auto *area = walk::labelled<AppTextArea>(root, label);
        ASSERT_TRUE(area) << "no field " << label.toStdString() << " among "
                          << walk::labelsIn<AppTextField>(root).join(", ").toStdString();
        ASSERT_NO_FATAL_FAILURE(walk::typeInto(area, text));
    }
    // Picks `name` in the staff chooser opened from `box`.
    void pickStaff(QWidget *box, const QString &name)
    {
        click(box);
        auto *sheet = waitForTopOf<StaffPickerSheet>("the chooser");
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(eventually([&] { return sheet->area() == StaffPickerSheet::Area::list; }, "the chooser's list"));
        const int row = int(sheet->rowTexts().indexOf(name));
        ASSERT_GE(row, 0) << sheet->rowTexts().join(", ").toStdString();
        walk::pressListRow(sheet->listView(), row);
        ASSERT_TRUE(eventually([&] { return topOf<StaffPickerSheet>() == nullptr; }, "the chooser to close"));
    }

    // Saves the window as it looks now, dialogs included, into this test's output folder
    // (QUORVEL_TEST_OUTPUT, else test-output under the working folder), for people to look at.
    void saveScreen(const QString &name) const
    {
        ASSERT_TRUE(app);
        // Layouts asked for by the last steps are done on the loop's next turn, before a user sees them.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        const QString base = qEnvironmentVariable("QUORVEL_TEST_OUTPUT", QDir::current().filePath("test-output"));
        QDir folder(QDir(base).filePath(
            QString::fromUtf8(info->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(info->name())));
        ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
        const QString path = folder.filePath(name + QStringLiteral(".png"));
        ASSERT_TRUE(app->grab().save(path)) << path.toStdString();
    }

    // Processes events until `done` holds; the failure names what was awaited and where the
    // client stands.
    ::testing::AssertionResult eventually(
        const std::function<bool()> &done, const char *what, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        if (processEventsUntil(done, limit))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
            << "timed out waiting for " << what << "; top screen " << topName().toStdString() << ", floating message \""
            << floating().toStdString() << "\"";
    }
    ::testing::AssertionResult waitForTop(const QString &objectName)
    {
        const std::string what = "the screen " + objectName.toStdString();
        return eventually([&] { return topName() == objectName; }, what.c_str());
    }
    ::testing::AssertionResult waitForMessage()
    {
        return eventually([&] { return !floating().isEmpty(); }, "a floating message");
    }

    // What a user does: type into a field, press a button.
    static void type(AppTextField *field, const QString &text)
    {
        ASSERT_TRUE(field);
        field->editor()->clear();
        QTest::keyClicks(field->editor(), text);
        ASSERT_EQ(field->text(), text);
    }
    // Widgets added to a shown screen appear when the event loop turns: the click waits for its
    // button to be on screen, as a user would, but not for it to be enabled.
    void click(QWidget *button)
    {
        ASSERT_TRUE(button);
        QPointer<QWidget> target(button);
        ASSERT_TRUE(eventually([&] { return target && target->isVisible(); }, "a button to appear"))
            << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    static QAbstractButton *buttonIn(const QWidget *root, const QString &label)
    {
        for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
            if (button->text() == label)
                return button;
        }
        return nullptr;
    }
    static QStringList textsIn(const QWidget *root)
    {
        QStringList texts;
        for (const QLabel *label : root->findChildren<QLabel *>()) {
            if (label->isVisibleTo(root) && !label->text().isEmpty())
                texts << label->text();
        }
        return texts;
    }

    // One row of the backend's tables as text values.
    nlohmann::json one(const std::string &sql, const std::vector<std::optional<std::string>> &params)
    {
        const nlohmann::json rows = backend->adminQuery(sql, params);
        return rows.size() == 1 ? rows[0] : nlohmann::json();
    }
    int countOf(const std::string &sql, const std::vector<std::optional<std::string>> &params)
    {
        return std::stoi(backend->adminQuery(sql, params)[0]["n"].get<std::string>());
    }

    backend::testing::BackendFixture *backend = nullptr;
    std::shared_ptr<CountingTransport> network;
    std::unique_ptr<AppContainer> container;
    std::unique_ptr<QuorvelApp> app;
    FakeClock splashClock;
    // Hands the sign-up form the file a test chose, as the platform's picture dialog would.
    ScriptedFilePicker picker;
};

} // namespace quorvel::test

#endif
