#include "core/async/completion.h"
#include "core/config/supabase_bootstrap.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_switch.h"
#include "core/widgets/app_text_area.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/primary_button.h"
#include "features/lab_profile/domain/report_settings_changes.h"
#include "features/lab_profile/presentation/lab_logo_reader.h"
#include "features/lab_profile/presentation/lab_profile_providers.h"
#include "features/lab_profile/presentation/logo_manager.h"
#include "features/lab_profile/presentation/report_settings_screen.h"

#include "support/images.h"
#include "support/recording_audit.h"
#include "support/scripted_file_picker.h"
#include "support/test_support.h"
#include "support/ui_test.h"

#include <QFile>
#include <QHash>
#include <QLabel>
#include <QPlainTextEdit>

#include <stdexcept>

using namespace quorvel;
using namespace quorvel::test;

namespace {

LabProfile storedProfile()
{
    LabProfile profile;
    profile.labName = QStringLiteral("Sunrise Diagnostics");
    profile.ownerName = QStringLiteral("Asha Menon");
    profile.email = QStringLiteral("lab@sunrise.example");
    profile.address = QStringLiteral("12 Lake Road");
    profile.reportFooterText = QStringLiteral("Thank you");
    profile.showTestPrice = true;
    return profile;
}

QStringList changedFieldsOf(const AuditAction &action)
{
    QStringList out;
    for (const Json &name : action.metadata->at("changedFields"))
        out.append(QString::fromStdString(name.get<std::string>()));
    return out;
}

} // namespace

TEST(ReportSettingsChangesTest, ChangedFieldsDescriptionAndMetadata)
{
    const LabProfile earlier = storedProfile();
    const ReportSettingsInput same {QStringLiteral("12 Lake Road"), QString(), QStringLiteral("lab@sunrise.example"),
        QStringLiteral("Thank you"), QString(), true};
    struct Case
    {
        const char *name;
        std::optional<LabProfile> earlier;
        std::function<void(ReportSettingsInput &)> edit;
        QStringList fields;
        const char *description;
    };
    const Case cases[] = {
        {"nothing changed", earlier, [](ReportSettingsInput &) {}, {}, "Saved the report settings"},
        {"blanks around an unchanged address", earlier, [](ReportSettingsInput &in) { in.address = "  12 Lake Road "; },
            {}, "Saved the report settings"},
        {"only the switch", earlier, [](ReportSettingsInput &in) { in.showTestPrice = false; }, {"show_test_price"},
            "Updated the report settings: show_test_price"},
        {"address and footer", earlier,
            [](ReportSettingsInput &in) {
                in.address = "14 Hill Road";
                in.footer = "";
            },
            {"address", "report_footer"}, "Updated the report settings: address, report_footer"},
        {"every field, in the stored order", earlier,
            [](ReportSettingsInput &in) {
                in = {"a", "+911234567", "b@c.d", "f", "d", false};
            },
            {"address", "phone", "email", "report_footer", "report_disclaimer", "show_test_price"},
            "Updated the report settings: address, phone, email, report_footer, report_disclaimer, show_test_price"},
        {"no earlier profile", std::nullopt, [](ReportSettingsInput &in) { in.showTestPrice = false; }, {},
            "Saved the report settings"},
    };
    for (const Case &c : cases) {
        ReportSettingsInput input = same;
        c.edit(input);
        const AuditAction action = reportSettingsSavedAudit(c.earlier, input);
        EXPECT_EQ(action.action, QStringLiteral("lab_profile.updated")) << c.name;
        EXPECT_EQ(action.entityType, QStringLiteral("lab_profile")) << c.name;
        EXPECT_FALSE(action.entityId) << c.name;
        EXPECT_EQ(action.description, QString::fromUtf8(c.description)) << c.name;
        EXPECT_EQ(changedFieldsOf(action), c.fields) << c.name;
        const bool priceChanged = c.fields.contains(QStringLiteral("show_test_price"));
        EXPECT_EQ(action.metadata->contains("before"), priceChanged) << c.name;
        EXPECT_EQ(action.metadata->contains("after"), priceChanged) << c.name;
        if (priceChanged) {
            EXPECT_EQ(action.metadata->at("before"), (Json {{"show_test_price", true}})) << c.name;
            EXPECT_EQ(action.metadata->at("after"), (Json {{"show_test_price", false}})) << c.name;
        }
    }
}

namespace {

// Answers loads with `profile`; each change waits on its own completion, which the test settles.
class ScriptedLabProfileRepository : public LabProfileRepository
{
public:
    QCoro::Task<LabProfile> getCurrentLabProfile() override
    {
        ++loads;
        co_return profile;
    }
    QCoro::Task<LabProfile> updateReportSettings(
        QString address, QString email, QString phone, QString disclaimer, QString footer, bool showTestPrice) override
    {
        saved = QStringList {address, email, phone, disclaimer, footer, showTestPrice ? "true" : "false"};
        Completion<LabProfile> answer = saving;
        co_return co_await answer;
    }
    QCoro::Task<LabProfile> uploadLogo(QByteArray bytes) override
    {
        uploaded = bytes;
        Completion<LabProfile> answer = uploading;
        co_return co_await answer;
    }
    QCoro::Task<LabProfile> removeLogo() override
    {
        ++removals;
        Completion<LabProfile> answer = removing;
        co_return co_await answer;
    }

    LabProfile profile = storedProfile();
    int loads = 0;
    int removals = 0;
    QStringList saved;
    std::optional<QByteArray> uploaded;
    Completion<LabProfile> saving;
    Completion<LabProfile> uploading;
    Completion<LabProfile> removing;
};

// The pictures of the logo paths it was given; none for any other path.
class FakeLogoReader : public LabLogoReader
{
public:
    QCoro::Task<std::optional<QByteArray>> read(std::optional<QString> logoPath) override
    {
        asked.append(logoPath.value_or(QString()));
        const auto found = pictures.constFind(logoPath.value_or(QString()));
        co_return found == pictures.constEnd() ? std::nullopt : std::optional<QByteArray>(*found);
    }
    QHash<QString, QByteArray> pictures;
    QStringList asked;
};

} // namespace

class ReportSettingsScreenTest : public UiFixture<AppSupportTest>
{
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        container.overrideWith(supabaseBootstrapProvider, [](AppContainer &) -> std::shared_ptr<SupabaseBootstrap> {
            throw std::runtime_error("no backend in tests");
        });
        container.overrideWith(labProfileRepositoryProvider,
            [this](AppContainer &) -> std::shared_ptr<LabProfileRepository> { return repository; });
        recordAuditInto(container, audit);
        container.overrideWithValue<LabLogoReader>(labLogoReaderProvider, logos);
    }
    void TearDown() override
    {
        closeWindow();
        UiFixture::TearDown();
    }

    ReportSettingsScreen *open()
    {
        NavigatorWindow &window = openWindow(QSize(900, 900));
        screen = new ReportSettingsScreen(container);
        window.navigator()->push(screen, RouteOptions {RouteKind::Page, Transition::none()});
        EXPECT_TRUE(processEventsUntil([this] { return screen->isInitialized(); }));
        return screen;
    }
    QString message() const { return floatingMessage(window()->navigator()); }
    // Messages queue one after another: a case that checks its own starts with none.
    void clearMessages()
    {
        FloatingMessenger *messenger = window()->navigator()->messenger();
        for (int i = 0; i < 20 && (messenger->isShowing() || messenger->pendingCount() > 0); ++i) {
            messenger->hideCurrent();
            QCoreApplication::processEvents();
        }
    }
    void settle() { QCoreApplication::processEvents(); }

    AppContainer container;
    std::shared_ptr<ScriptedLabProfileRepository> repository = std::make_shared<ScriptedLabProfileRepository>();
    std::shared_ptr<RecordingAuditRepository> audit = std::make_shared<RecordingAuditRepository>();
    std::shared_ptr<FakeLogoReader> logos = std::make_shared<FakeLogoReader>();
    QPointer<ReportSettingsScreen> screen;
};

// The colour in the middle of the logo panel's thumbnail.
QColor thumbnailCentre(LogoManager *logo)
{
    if (!logo->thumbnail())
        return {};
    const QImage image = logo->thumbnail()->pixmap().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

TEST_F(ReportSettingsScreenTest, TheLogoOnFileIsShownAsItsPicture)
{
    struct Case
    {
        const char *name;
        bool readable;
    };
    for (const Case &c :
        {Case {"a logo that can be read", true}, Case {"a logo that cannot be read (placeholder)", false}}) {
        SCOPED_TRACE(c.name);
        repository->profile.logoPath = QStringLiteral("user-1/logo.png");
        logos->pictures.clear();
        if (c.readable)
            logos->pictures.insert(QStringLiteral("user-1/logo.png"), plainImage(QSize(80, 40), "PNG", Qt::darkGreen));
        open();
        LogoManager *logo = screen->logoManager();
        ASSERT_TRUE(processEventsUntil([&] { return logos->asked.contains(QStringLiteral("user-1/logo.png")); }));
        settle();
        EXPECT_EQ(logo->caption(), QStringLiteral("Logo on file"));
        EXPECT_EQ(thumbnailCentre(logo) == QColor(Qt::darkGreen), c.readable);
        closeWindow();
        logos->asked.clear();
    }
}

TEST_F(ReportSettingsScreenTest, SaveSendsTheTypedTextsAuditsTheChangesAndReadsTheProfileAgain)
{
    open();
    EXPECT_EQ(screen->addressField()->text(), QStringLiteral("12 Lake Road"));
    EXPECT_EQ(screen->emailField()->text(), QStringLiteral("lab@sunrise.example"));
    EXPECT_EQ(screen->footerField()->text(), QStringLiteral("Thank you"));
    EXPECT_TRUE(screen->testPriceSwitch()->isOn());
    const int loadsBefore = repository->loads;

    screen->addressField()->setText(QStringLiteral(" 14 Hill Road "));
    screen->testPriceSwitch()->setOn(false);
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return !repository->saved.isEmpty(); }));
    // While saving, the inputs and the switch are locked; the logo panel is not.
    EXPECT_TRUE(screen->saveButton()->isLoading());
    EXPECT_FALSE(screen->addressField()->isEnabled());
    EXPECT_FALSE(screen->testPriceSwitch()->isEnabled());
    EXPECT_TRUE(screen->logoManager()->isEnabled());
    EXPECT_EQ(repository->saved, (QStringList {" 14 Hill Road ", "lab@sunrise.example", "", "", "Thank you", "false"}));

    repository->saving.setValue(storedProfile());
    ASSERT_TRUE(processEventsUntil([&] { return !screen->isSaving(); }));
    EXPECT_EQ(message(), QStringLiteral("Report settings saved."));
    EXPECT_TRUE(screen->addressField()->isEnabled());
    ASSERT_EQ(audit->actions.size(), 1);
    const AuditAction &action = audit->actions.first();
    EXPECT_EQ(action.description, QStringLiteral("Updated the report settings: address, show_test_price"));
    EXPECT_EQ(*action.metadata,
        (Json {{"changedFields", {"address", "show_test_price"}}, {"before", {{"show_test_price", true}}},
            {"after", {{"show_test_price", false}}}}));
    EXPECT_TRUE(processEventsUntil([&] { return repository->loads > loadsBefore; }));
    // What the user typed stays after the profile is read again.
    EXPECT_EQ(screen->addressField()->text(), QStringLiteral(" 14 Hill Road "));
}

// The footer is drawn two lines high and the disclaimer three, whatever they hold: empty, one
// short line, as many lines as they show, or more (which scroll).
TEST_F(ReportSettingsScreenTest, FooterAndDisclaimerAreTwoAndThreeLinesHighWhateverTheyHold)
{
    open();
    struct Case
    {
        const char *name;
        AppTextArea *field;
        int lines;
    };
    for (const Case &c :
        {Case {"footer", screen->footerField(), 2}, Case {"disclaimer", screen->disclaimerField(), 3}}) {
        SCOPED_TRACE(c.name);
        QStringList full;
        for (int i = 0; i < c.lines; ++i)
            full << QStringLiteral("Line %1").arg(i + 1);
        const QStringList texts {QString(), QStringLiteral("Thank you"), full.join(QLatin1Char('\n')),
            (full + full).join(QLatin1Char('\n'))};
        for (const QString &text : texts) {
            SCOPED_TRACE(text.toStdString());
            c.field->setText(text);
            settle();
            QWidget *shown = c.field->editor()->viewport();
            EXPECT_GE(shown->height(), c.lines * c.field->editor()->fontMetrics().lineSpacing());
            EXPECT_LT(shown->height(), (c.lines + 1) * c.field->editor()->fontMetrics().lineSpacing());
        }
    }
}

TEST_F(ReportSettingsScreenTest, FailedSaveShowsTheFailureAndAuditsNothing)
{
    open();
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return !repository->saved.isEmpty(); }));
    repository->saving.setError(std::make_exception_ptr(LabProfileFailure(lab_profile::kSaveFailed)));
    ASSERT_TRUE(processEventsUntil([&] { return !screen->isSaving(); }));
    EXPECT_EQ(message(), lab_profile::kSaveFailed);
    EXPECT_TRUE(audit->actions.isEmpty());
    EXPECT_TRUE(screen->emailField()->isEnabled());
}

TEST_F(ReportSettingsScreenTest, PhoneAndEmailRules)
{
    open();
    struct Case
    {
        const char *phone, *email;
        bool saves;
    };
    const Case cases[] = {
        {"", "lab@sunrise.example", true},
        {"+91 98765 43210", "lab@sunrise.example", true},
        {"call me", "lab@sunrise.example", false},
        {"", "   ", false},
        {"", "not an address", false},
    };
    repository->saving.setValue(storedProfile());
    for (const Case &c : cases) {
        repository->saved.clear();
        screen->phoneField()->setText(QString::fromUtf8(c.phone));
        screen->emailField()->setText(QString::fromUtf8(c.email));
        QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
        settle();
        EXPECT_EQ(!repository->saved.isEmpty(), c.saves) << c.phone << " / " << c.email;
        EXPECT_EQ(screen->phoneField()->errorText().isEmpty() && screen->emailField()->errorText().isEmpty(), c.saves)
            << c.phone << " / " << c.email;
    }
}

// The logo is still on file after a removal that failed, so the panel shows it again rather than
// offering an upload of a logo the lab already has.
TEST_F(ReportSettingsScreenTest, FailedRemovalShowsTheLogoStillOnFile)
{
    repository->profile.logoPath = QStringLiteral("user-1/logo.png");
    open();
    LogoManager *logo = screen->logoManager();
    EXPECT_EQ(logo->caption(), QStringLiteral("Logo on file"));

    QTest::mouseClick(logo->removeButton(), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return repository->removals == 1; }));
    // At once, before the removal ends: the upload button, busy.
    ASSERT_NE(logo->uploadButton(), nullptr);
    EXPECT_FALSE(logo->uploadButton()->isEnabled());
    EXPECT_NE(logo->spinner(), nullptr);

    repository->removing.setError(std::make_exception_ptr(LabProfileFailure(lab_profile::kRemoveFailed)));
    ASSERT_TRUE(processEventsUntil([&] { return !screen->isLogoBusy(); }));
    EXPECT_EQ(message(), lab_profile::kRemoveFailed);
    EXPECT_TRUE(logo->showsPanel());
    EXPECT_EQ(logo->caption(), QStringLiteral("Logo on file"));
    EXPECT_NE(logo->removeButton(), nullptr);
    EXPECT_TRUE(audit->actions.isEmpty());
}

TEST_F(ReportSettingsScreenTest, RemovalAuditsAndLeavesTheUploadButton)
{
    repository->profile.logoPath = QStringLiteral("user-1/logo.png");
    open();
    repository->removing.setValue(storedProfile());
    QTest::mouseClick(screen->logoManager()->removeButton(), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return audit->actions.size() == 1; }));
    EXPECT_EQ(audit->actions.first().action, QStringLiteral("branding.updated"));
    EXPECT_EQ(audit->actions.first().description, QStringLiteral("Removed the lab logo"));
    EXPECT_EQ(*audit->actions.first().metadata, (Json {{"change", "logo_removed"}}));
    ASSERT_TRUE(processEventsUntil([&] { return !screen->isLogoBusy(); }));
    EXPECT_EQ(message(), QStringLiteral("Logo removed. Reports will use the standard Quorvel mark."));
    ASSERT_NE(screen->logoManager()->uploadButton(), nullptr);
    EXPECT_TRUE(screen->logoManager()->uploadButton()->isEnabled());
}

TEST_F(ReportSettingsScreenTest, UploadShowsThePictureWhileRunningAndAuditsOnSuccess)
{
    ScriptedFilePicker picker;
    const QByteArray png = plainImage(QSize(40, 20), "PNG", Qt::red);
    picker.path = picker.filePath(QStringLiteral("logo.png"));
    QFile file(*picker.path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png);
    file.close();
    open();
    LogoManager *logo = screen->logoManager();
    QTest::mouseClick(logo->uploadButton(), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return repository->uploaded.has_value(); }));
    EXPECT_EQ(*repository->uploaded, png);
    EXPECT_EQ(logo->caption(), QStringLiteral("New logo uploaded"));
    EXPECT_NE(logo->spinner(), nullptr);
    EXPECT_EQ(logo->replaceButton(), nullptr);

    LabProfile withLogo = storedProfile();
    withLogo.logoPath = QStringLiteral("user-1/logo.png");
    repository->profile = withLogo;
    repository->uploading.setValue(withLogo);
    ASSERT_TRUE(processEventsUntil([&] { return !screen->isLogoBusy(); }));
    EXPECT_EQ(message(), QStringLiteral("Logo updated."));
    EXPECT_EQ(logo->caption(), QStringLiteral("New logo uploaded"));
    ASSERT_EQ(audit->actions.size(), 1);
    EXPECT_EQ(audit->actions.first().description, QStringLiteral("Updated the lab logo"));
    EXPECT_EQ(*audit->actions.first().metadata, (Json {{"change", "logo_added"}}));
}

// A picture that never reached the store is not shown as the lab's new logo.
TEST_F(ReportSettingsScreenTest, FailedUploadLeavesThePanelAsItWas)
{
    ScriptedFilePicker picker;
    picker.path = picker.fileOfSize(QStringLiteral("logo.jpg"), 100);
    open();
    repository->uploading.setError(std::make_exception_ptr(std::runtime_error("bucket gone")));
    QTest::mouseClick(screen->logoManager()->uploadButton(), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return repository->uploaded && !screen->isLogoBusy(); }));
    EXPECT_EQ(message(), QStringLiteral("Unable to upload your logo right now."));
    EXPECT_FALSE(screen->logoManager()->showsPanel());
    EXPECT_TRUE(audit->actions.isEmpty());
}

TEST_F(ReportSettingsScreenTest, ChosenFilesAreCheckedByKindAndSize)
{
    ScriptedFilePicker picker;
    open();
    const qint64 limit = 5 * 1024 * 1024;
    struct Case
    {
        const char *name;
        qint64 size;
        const char *refusal; // empty: accepted and uploaded
    };
    const Case cases[] = {
        {"LOGO.PNG", 10, ""},
        {"logo.webp", limit, ""},
        {"logo.jpeg", limit + 1, "Logo image must be smaller than 5 MB."},
        {"logo", 10, "Please choose a PNG, JPG, JPEG, or WEBP image."},
        {"logo.gif", 10, "Please choose a PNG, JPG, JPEG, or WEBP image."},
        {"logo.png.exe", 10, "Please choose a PNG, JPG, JPEG, or WEBP image."},
    };
    repository->uploading.setValue(storedProfile());
    for (const Case &c : cases) {
        clearMessages();
        repository->uploaded.reset();
        picker.path = picker.fileOfSize(QString::fromUtf8(c.name), c.size);
        runTask(screen->pickLogo());
        ASSERT_TRUE(processEventsUntil([&] { return !screen->isLogoBusy(); }));
        const QString refusal = QString::fromUtf8(c.refusal);
        EXPECT_EQ(repository->uploaded.has_value(), refusal.isEmpty()) << c.name;
        if (!refusal.isEmpty())
            EXPECT_EQ(message(), refusal) << c.name;
        else
            EXPECT_EQ(repository->uploaded->size(), c.size) << c.name;
    }

    repository->uploaded.reset();
    picker.path.reset(); // cancelled: nothing happens
    runTask(screen->pickLogo());
    EXPECT_FALSE(repository->uploaded);
    picker.fails = true;
    clearMessages();
    runTask(screen->pickLogo());
    EXPECT_EQ(message(), QStringLiteral("Unable to open the file picker. Please try again."));
}

// Leaving the page does not cancel a save or a logo change: each still ends, is audited, and
// touches nothing of the page that is gone.
TEST_F(ReportSettingsScreenTest, ChangesOutliveTheClosedPage)
{
    repository->profile.logoPath = QStringLiteral("user-1/logo.png");
    open();
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    QTest::mouseClick(screen->logoManager()->removeButton(), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return !repository->saved.isEmpty() && repository->removals == 1; }));
    delete screen.data();
    repository->saving.setValue(storedProfile());
    repository->removing.setValue(storedProfile());
    ASSERT_TRUE(processEventsUntil([&] { return audit->actions.size() == 2; }));
    EXPECT_EQ(audit->actions.at(0).action, QStringLiteral("lab_profile.updated"));
    EXPECT_EQ(audit->actions.at(1).description, QStringLiteral("Removed the lab logo"));
    EXPECT_EQ(message(), QString());
}
