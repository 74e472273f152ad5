// The support page through its widgets, over a repository the test answers: what is sent, what
// is refused before sending, the screenshot's picking rules and the contact links.

#include "features/dashboard/dashboard_test_fixture.h"

#include "core/async/completion.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_text_area.h"
#include "core/widgets/primary_button.h"
#include "features/support/domain/support_screenshot.h"
#include "features/support/presentation/support_screen.h"
#include "support/images.h"
#include "support/recording_url_opener.h"
#include "support/scripted_file_picker.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QTest>

namespace quorvel::test {
namespace support_screen_test {
namespace {

// Records the arguments of one `submitSupportRequest` call so the test can check exactly what the
// screen handed over.
struct SentRequest
{
    QString labName;
    QString message;
    std::optional<QByteArray> bytes;
    std::optional<QString> fileName;
    QString userEmail;
};

class FakeSupportRepository : public SupportRepository
{
public:
    // Records the call first, then waits on a copy of `next`. The test can therefore check `sent`
    // at once and decide the outcome later. The copy still completes when the test calls
    // `setValue` or `setError` on `next`, which the tests below rely on.
    QCoro::Task<SupportRequest> submitSupportRequest(QString labName, QString message, std::optional<QByteArray> bytes,
        std::optional<QString> fileName, QString userEmail) override
    {
        sent.append({labName, message, bytes, fileName, userEmail});
        Completion<SupportRequest> answer = next;
        co_return co_await answer;
    }
    QList<SentRequest> sent;
    Completion<SupportRequest> next;
};

// Clicks at the widget's centre; a null widget fails the assertion and returns from this helper
// only, so the calling test carries on.
void click(QWidget *widget)
{
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(widget->width() / 2, widget->height() / 2));
}

class SupportScreenTest : public DashboardTest
{
protected:
    void SetUp() override
    {
        DashboardTest::SetUp();
        // Every provider lookup for the support repository now returns the fake, so the screen
        // never reaches a real data source.
        container.overrideWithValue(supportRepositoryProvider, std::static_pointer_cast<SupportRepository>(repository));
    }

    // Creates a fresh 900x900 window, makes its navigator the root, replaces all pages with the
    // screen and runs the event loop once so the page is built before any interaction.
    SupportScreen *open()
    {
        window = std::make_unique<NavigatorWindow>(QSize(900, 900));
        rootNavigatorKey.attach(window->navigator());
        screen = new SupportScreen(container);
        window->navigator()->pushAndRemoveAll(screen, Transition::none());
        QCoreApplication::processEvents();
        return screen;
    }

    void write(const QString &text) { screen->messageInput()->setText(text); }

    // The text currently shown by the navigator's messenger, or an empty string when nothing is
    // shown.
    QString message() const { return window->navigator()->messenger()->currentText(); }

    // A picture file of `size` bytes (a real signature, padded) picked through the dialog.
    void pick(const QString &name, const QByteArray &start, qint64 size = -1)
    {
        QByteArray bytes = start;
        if (size >= 0)
            bytes.resize(size);
        QFile file(picker.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        picker.path = file.fileName();
        runTask(screen->pickScreenshot());
    }

    // A minimal answer with id `r1`; the screen only needs a value to finish sending.
    static SupportRequest stored()
    {
        return SupportRequest {QStringLiteral("r1"), {}, {}, {}, {}, QDateTime::currentDateTimeUtc()};
    }

    std::shared_ptr<FakeSupportRepository> repository = std::make_shared<FakeSupportRepository>();
    ScriptedFilePicker picker;
    RecordingUrlOpener opener;
    std::unique_ptr<NavigatorWindow> window;
    // The navigator owns the screen; `QPointer` turns null when the screen is deleted, instead of
    // dangling.
    QPointer<SupportScreen> screen;

    // The window is destroyed first, and widgets queued with `deleteLater` are then flushed, so
    // none outlive the base fixture's teardown.
    void TearDown() override
    {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        DashboardTest::TearDown();
    }
};

TEST_F(SupportScreenTest, ASendCarriesTheTrimmedMessageTheFallbackLabNameAndEmptiesTheForm)
{
    // The profile has an empty lab name and an empty e-mail, which forces the screen to use its
    // fallbacks.
    profiles->next.setValue(LabProfile {QString(), QStringLiteral("Owner"), QString()});
    // The dashboard behind the page holds the profile: loaded, with an empty lab name and e-mail.
    ProviderWatch<LabProfileState> profile(container, labProfileProvider);
    // The fallbacks are only tested once the profile has actually loaded.
    ASSERT_TRUE(processEventsUntil([&] { return profile.get()->value().hasValue(); }));
    open();
    pick(QStringLiteral("Scan.PNG"), plainImage(QSize(8, 8), "PNG", Qt::blue));
    ASSERT_TRUE(screen->hasScreenshot());

    // Whitespace-only text counts as empty: an error is shown and the repository is never called.
    write(QStringLiteral("   \n  "));
    click(screen->sendButton());
    EXPECT_EQ(screen->errorText(), QStringLiteral("Please describe the issue before sending."));
    EXPECT_TRUE(repository->sent.isEmpty());

    write(QStringLiteral("  The printer stalls  "));
    click(screen->sendButton());
    ASSERT_EQ(repository->sent.size(), 1);
    EXPECT_EQ(screen->errorText(), std::nullopt);
    EXPECT_TRUE(screen->isSending());
    EXPECT_FALSE(screen->messageInput()->isEnabled());
    // The completion is still open, so this second click must not start a second submission.
    click(screen->sendButton()); // one send at a time
    EXPECT_EQ(repository->sent.size(), 1);
    const SentRequest &sent = repository->sent.first();
    EXPECT_EQ(sent.message, QStringLiteral("The printer stalls"));
    // The fallback name comes from the screen, and the e-mail is the build's placeholder sender,
    // because the profile had neither.
    EXPECT_EQ(sent.labName, QStringLiteral("Quorvel User"));
    EXPECT_EQ(sent.userEmail, SupportContact::fromBuild().placeholderSender);
    EXPECT_EQ(sent.fileName, QStringLiteral("Scan.PNG"));

    // Resolving the pending completion finishes the send; success shows the messenger text and
    // clears both the message and the screenshot.
    repository->next.setValue(stored());
    ASSERT_TRUE(processEventsUntil([&] { return !screen->isSending(); }));
    EXPECT_EQ(message(), QStringLiteral("Your message has been sent to Quorvel support."));
    EXPECT_EQ(screen->messageInput()->text(), QString());
    EXPECT_FALSE(screen->hasScreenshot());
}

TEST_F(SupportScreenTest, AFailedSendKeepsTheFormAndShowsItsSentence)
{
    open();
    write(QStringLiteral("Help"));
    click(screen->sendButton());
    repository->next.setError(std::make_exception_ptr(
        SupportFailure(QStringLiteral("Unable to submit your request right now. Please try again."))));
    ASSERT_TRUE(processEventsUntil([&] { return !screen->isSending(); }));
    EXPECT_EQ(screen->errorText(), QStringLiteral("Unable to submit your request right now. Please try again."));
    EXPECT_EQ(screen->messageInput()->text(), QStringLiteral("Help"));

    // A fresh completion for the retry; a plain `runtime_error` is not a `SupportFailure`, so the
    // generic sentence is shown instead of the exception text.
    repository->next = Completion<SupportRequest>();
    click(screen->sendButton());
    repository->next.setError(std::make_exception_ptr(std::runtime_error("socket")));
    ASSERT_TRUE(processEventsUntil([&] { return !screen->isSending(); }));
    EXPECT_EQ(screen->errorText(), QStringLiteral("Unable to send your message. Please try again."));
}

TEST_F(SupportScreenTest, OfflineNothingIsSentAndTheFormSaysWhy)
{
    // Offline, the screen refuses with its own offline sentence, not the missing-session one, and
    // never marks itself as sending.
    goOffline();
    open();
    EXPECT_TRUE(screen->showsOfflineNote());
    write(QStringLiteral("The printer stalls"));
    click(screen->sendButton());
    EXPECT_EQ(screen->errorText(), SupportScreen::offlineMessage());
    EXPECT_NE(screen->errorText(), QStringLiteral("No active session. Please log in again."));
    EXPECT_FALSE(screen->isSending());
    EXPECT_TRUE(repository->sent.isEmpty());
}

TEST_F(SupportScreenTest, PickingAScreenshotChecksItsNameSizeAndContent)
{
    open();
    const QByteArray png = plainImage(QSize(8, 8), "PNG", Qt::blue);
    // A file of exactly `kMaxScreenshotBytes` is accepted.
    pick(QStringLiteral("exact.png"), png, kMaxScreenshotBytes);
    EXPECT_EQ(screen->errorText(), std::nullopt);
    ASSERT_TRUE(screen->hasScreenshot());
    EXPECT_EQ(screen->screenshotField()->nameText(), QStringLiteral("exact.png"));

    struct Case
    {
        const char *name;
        QByteArray bytes;
        qint64 size;
        const char *error;
    };
    // One case each: one byte over the limit, a wrong extension, no extension at all, and PDF
    // content under a PNG name.
    const Case cases[] = {
        {"big.png", png, kMaxScreenshotBytes + 1, "Screenshot must be smaller than 5 MB."},
        {"report.pdf", QByteArrayLiteral("%PDF-1.7\n"), -1, "Please attach a PNG, JPG, JPEG, or WEBP image."},
        {"screenshot", png, -1, "Please attach a PNG, JPG, JPEG, or WEBP image."},
        {"invoice.png", QByteArrayLiteral("%PDF-1.7\n"), -1,
            "This file is not a PNG, JPG or WEBP picture. Please attach a screenshot saved as an image."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pick(QString::fromLatin1(c.name), c.bytes, c.size);
        EXPECT_EQ(screen->errorText(), QString::fromLatin1(c.error));
        // The picture attached before stays.
        EXPECT_EQ(screen->screenshotField()->nameText(), QStringLiteral("exact.png"));
    }

    // A picker that fails shows its own sentence.
    picker.fails = true;
    runTask(screen->pickScreenshot());
    EXPECT_EQ(screen->errorText(), QStringLiteral("Unable to open the file picker. Please try again."));

    // Removing clears both the screen's screenshot and the field's preview.
    click(screen->screenshotField()->removeButton());
    EXPECT_FALSE(screen->hasScreenshot());
    EXPECT_FALSE(screen->screenshotField()->showsPicture());
}

TEST_F(SupportScreenTest, TheContactRowsOpenMailAndWhatsAppThroughTheSystem)
{
    open();
    click(screen->emailRow());
    click(screen->whatsAppRow());
    const SupportContact contact = SupportContact::fromBuild();
    // Everything but digits is stripped from the configured number before it is appended to the
    // chat base URL.
    QString digits = contact.whatsAppNumber;
    digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
    ASSERT_EQ(opener.opened.size(), 2);
    EXPECT_EQ(opener.opened[0], QUrl(QStringLiteral("mailto:") + contact.email));
    EXPECT_EQ(opener.opened[1], QUrl(contact.whatsAppChatBase + digits));

    // With the opener refusing, the failure arrives asynchronously, so the test waits for the
    // messenger text instead of checking it right after the click.
    opener.refuse = true;
    click(screen->whatsAppRow());
    ASSERT_TRUE(processEventsUntil([&] { return !message().isEmpty(); }));
    EXPECT_EQ(message(), QStringLiteral("Could not open WhatsApp."));
}

} // namespace
} // namespace support_screen_test
} // namespace quorvel::test
