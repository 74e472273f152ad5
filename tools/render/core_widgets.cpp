// The shared components and the UI kit, each in its states.

#include "app.h"
#include "core/async/shared_task.h"
#include "core/di/app_container.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_chip.h"
#include "core/widgets/app_drawer.h"
#include "core/widgets/app_logo.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/date_picker.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/file_picker.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/inline_error_banner.h"
#include "core/widgets/lab_brand_row.h"
#include "core/widgets/lab_name_source.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/list_states.h"
#include "core/widgets/mode_badge.h"
#include "core/widgets/navigator.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/search_field.h"
#include "core/widgets/signature_picker_field.h"
#include "core/widgets/summary_card.h"
#include "core/widgets/text_label.h"
#include "core/widgets/tooltips.h"
#include "render_registry.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>
#include <QToolTip>

namespace quorvel::render {

namespace {

QWidget *row(std::initializer_list<QWidget *> widgets, int spacing = 12)
{
    auto *holder = new QWidget;
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *w : widgets)
        layout->addWidget(w);
    layout->addStretch(1);
    return holder;
}

QWidget *swatch(const QString &name, const QColor &color)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *chip = new QWidget;
    chip->setFixedSize(96, 48);
    chip->setAutoFillBackground(true);
    QPalette p = chip->palette();
    p.setColor(QPalette::Window, color);
    chip->setPalette(p);
    layout->addWidget(chip);
    layout->addWidget(makeLabel(name, AppTextStyles::caption().withSize(11), box));
    layout->addWidget(makeLabel(color.name(QColor::HexRgb).toUpper(), AppTextStyles::caption().withSize(11), box));
    return box;
}

// A sample signature picture, as PNG bytes.
QByteArray sampleSignature()
{
    QImage image(240, 90, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x1b, 0x2a, 0x6b), 5, Qt::SolidLine, Qt::RoundCap));
    QPainterPath path(QPointF(12, 60));
    path.cubicTo(50, 0, 70, 90, 110, 40);
    path.cubicTo(140, 10, 160, 80, 228, 30);
    painter.drawPath(path);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Answers the file dialog with a fixed path, or fails to open.
class FixedFilePicker : public FilePicker
{
public:
    explicit FixedFilePicker(std::optional<QString> path, bool fails = false)
        : m_path(std::move(path))
        , m_fails(fails)
    { }
    QCoro::Task<std::optional<QString>> pickImage(QWidget *) override
    {
        if (m_fails)
            throw std::runtime_error("no file dialog here");
        co_return m_path;
    }

private:
    std::optional<QString> m_path;
    bool m_fails;
};

// Shows a signature field and runs its picking steps against a picker answering `path`.
void signatureError(RenderContext &ctx, std::optional<QString> path, bool pickerFails)
{
    auto *gallery = new Gallery;
    auto *field = new SignaturePickerField;
    gallery->add(QStringLiteral("Signature"), field);
    ctx.setScreen(gallery);
    ctx.afterShow.push_back([field, path, pickerFails] {
        static std::unique_ptr<FixedFilePicker> picker;
        picker = std::make_unique<FixedFilePicker>(path, pickerFails);
        FilePicker::setCurrentForTesting(picker.get());
        fireAndForget(field->pick(), QStringLiteral("render"));
    });
}

QString temporaryFileOfSize(const QString &name, qint64 size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.resize(size);
    return path;
}

QWidget *sectionPage(
    const QString &title, const QString &subtitle, QWidget *trailing, const QString &labName, QWidget *body = nullptr)
{
    auto *page = new Gallery(Gallery::Ground::Page, 24);
    auto *header = new LabPageHeader(title, subtitle, trailing, std::make_shared<SettableLabName>(labName));
    page->add(QString(), header);
    if (body)
        page->add(QString(), body);
    return page;
}

} // namespace

QUORVEL_RENDERABLE("theme.colours", "colours by role and the ten text styles", QSize(960, 640), [](RenderContext &ctx) {
    auto *gallery = new Gallery;
    gallery->add(QStringLiteral("Colours by role"),
        row({swatch(QStringLiteral("brand blue"), AppTheme::brandBlue),
            swatch(QStringLiteral("danger red"), AppTheme::dangerRed),
            swatch(QStringLiteral("success green"), AppTheme::successGreen),
            swatch(QStringLiteral("warning amber"), AppTheme::warningAmber),
            swatch(QStringLiteral("ink"), AppTheme::ink), swatch(QStringLiteral("muted"), AppTheme::muted)}));
    gallery->add(QString(),
        row({swatch(QStringLiteral("faint"), AppTheme::faint), swatch(QStringLiteral("border"), AppTheme::border),
            swatch(QStringLiteral("light fill"), AppTheme::lightFill),
            swatch(QStringLiteral("blue tint"), AppTheme::blueTint)}));
    const QList<QPair<QString, TextStyle>> styles = {
        {QStringLiteral("brandTitle 32/700 -0.5"), AppTextStyles::brandTitle()},
        {QStringLiteral("heading 20/700"), AppTextStyles::heading()},
        {QStringLiteral("subtitle 15/400 muted"), AppTextStyles::subtitle()},
        {QStringLiteral("buttonText 15/600 white"), AppTextStyles::buttonText().withColor(AppTheme::brandBlue)},
        {QStringLiteral("body 14/400"), AppTextStyles::body()},
        {QStringLiteral("tabLabel 14/500"), AppTextStyles::tabLabel()},
        {QStringLiteral("caption 13/400 muted"), AppTextStyles::caption()},
        {QStringLiteral("fieldLabel 13/600"), AppTextStyles::fieldLabel()},
        {QStringLiteral("link 13/600 brand"), AppTextStyles::link()},
        {QStringLiteral("errorText 12/400 danger"), AppTextStyles::errorText()},
    };
    auto *texts = new QWidget;
    auto *column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    for (const auto &[name, style] : styles)
        column->addWidget(makeLabel(name + QStringLiteral(" — The quick lab report 0123"), style, texts));
    gallery->add(QStringLiteral("Text styles (Montserrat)"), texts);
    ctx.setScreen(gallery);
});

QUORVEL_RENDERABLE(
    "theme.icons", "Material icons in the filled, outlined and round fonts", QSize(720, 260), [](RenderContext &ctx) {
        auto *gallery = new Gallery;
        for (const QString &suffix : {QString(), QStringLiteral("_outlined"), QStringLiteral("_rounded")}) {
            auto *icons = new QWidget;
            auto *layout = new QHBoxLayout(icons);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(16);
            for (const char *name : {"grid_view", "badge", "science", "people_alt", "description", "delete", "edit",
                     "search", "biotech", "cloud", "computer", "draw"})
                layout->addWidget(new IconView(QString::fromLatin1(name) + suffix, 28, AppTheme::ink));
            layout->addStretch(1);
            gallery->add(suffix.isEmpty() ? QStringLiteral("filled") : suffix.mid(1), icons);
        }
        ctx.setScreen(gallery);
    });

QUORVEL_RENDERABLE(
    "primary_button", "PrimaryButton idle, loading and disabled", QSize(480, 360), [](RenderContext &ctx) {
        auto *gallery = new Gallery;
        gallery->add(QStringLiteral("Idle"), new PrimaryButton(QStringLiteral("Sign In"), [] {}));
        auto *loading = new PrimaryButton(QStringLiteral("Sign In"), [] {});
        loading->setLoading(true);
        gallery->add(QStringLiteral("Loading"), loading);
        gallery->add(QStringLiteral("Disabled (no action)"), new PrimaryButton(QStringLiteral("Sign In")));
        ctx.setScreen(gallery);
    });

QUORVEL_RENDERABLE("app_button", "filled, outlined and text buttons, with icons, danger and disabled", QSize(640, 300),
    [](RenderContext &ctx) {
        auto *gallery = new Gallery;
        gallery->add(QStringLiteral("Filled"),
            row({new AppButton(QStringLiteral("Save")),
                new AppButton(QStringLiteral("Add Test"), AppButton::Variant::Filled, QStringLiteral("add_rounded"))}));
        auto *disabled = new AppButton(QStringLiteral("Disabled"));
        disabled->setEnabled(false);
        auto *danger = new AppButton(QStringLiteral("Delete"), AppButton::Variant::Text);
        danger->setAccent(AppTheme::dangerRed);
        gallery->add(QStringLiteral("Outlined, text, danger text, disabled"),
            row({new AppButton(
                     QStringLiteral("Export"), AppButton::Variant::Outlined, QStringLiteral("download_rounded")),
                new AppButton(QStringLiteral("Try again"), AppButton::Variant::Text, QStringLiteral("refresh_rounded")),
                danger, disabled}));
        gallery->add(QStringLiteral("Icon buttons (edit, delete)"),
            row({new AppIconButton(QStringLiteral("edit_outlined"), AppTheme::muted, QStringLiteral("Edit")),
                    new AppIconButton(
                        QStringLiteral("delete_outline_rounded"), AppTheme::dangerRed, QStringLiteral("Delete"))},
                4));
        ctx.setScreen(gallery);
    });

QUORVEL_RENDERABLE("app_text_field", "AppTextField empty, focused, with error, obscured, revealed, disabled",
    QSize(480, 760), [](RenderContext &ctx) {
        auto *gallery = new Gallery;
        auto *empty = new AppTextField(QStringLiteral("Email"));
        empty->setHint(QStringLiteral("you@lab.com"));
        empty->setPrefixIcon(QStringLiteral("mail_outline_rounded"));
        gallery->add(QStringLiteral("Empty with hint and prefix icon"), empty);
        auto *focused = new AppTextField(QStringLiteral("Lab Name"));
        focused->setText(QStringLiteral("City Diagnostics"));
        gallery->add(QStringLiteral("Focused"), focused);
        auto *error = new AppTextField(QStringLiteral("Email"));
        error->setText(QStringLiteral("someone@"));
        error->setValidator(
            [](const QString &) { return std::optional<QString>(QStringLiteral("Enter a valid email address")); });
        error->validate();
        gallery->add(QStringLiteral("With error"), error);
        auto *obscured = new AppTextField(QStringLiteral("Password"));
        obscured->setObscureText(true);
        obscured->setPrefixIcon(QStringLiteral("lock_outline_rounded"));
        obscured->setText(QStringLiteral("secret123"));
        gallery->add(QStringLiteral("Obscured"), obscured);
        auto *revealed = new AppTextField(QStringLiteral("Password"));
        revealed->setObscureText(true);
        revealed->setText(QStringLiteral("secret123"));
        revealed->toggleObscured();
        gallery->add(QStringLiteral("Revealed"), revealed);
        auto *disabled = new AppTextField(QStringLiteral("Owner"));
        disabled->setText(QStringLiteral("Dr. Amara Obi"));
        disabled->setEnabled(false);
        gallery->add(QStringLiteral("Disabled"), disabled);
        ctx.setScreen(gallery);
        ctx.afterShow.push_back([focused] { focused->editor()->setFocus(); });
    });

QUORVEL_RENDERABLE("inline_error_banner", "InlineErrorBanner with a short and a wrapping message", QSize(480, 380),
    [](RenderContext &ctx) {
        auto *gallery = new Gallery;
        auto *shortOne = new InlineErrorBanner;
        shortOne->setMessage(QStringLiteral("Invalid login credentials."));
        gallery->add(QStringLiteral("Short message (16 below)"), shortOne);
        auto *longOne = new InlineErrorBanner(nullptr, 14);
        longOne->setMessage(
            QStringLiteral("Unable to reach the server. Check your internet connection and try again; if the "
                           "problem persists, contact support."));
        gallery->add(QStringLiteral("Wrapping message (14 below)"), longOne);
        gallery->add(QStringLiteral("Next field"), new AppTextField(QStringLiteral("Email")));
        ctx.setScreen(gallery);
    });

QUORVEL_RENDERABLE("lab_page_header", "LabPageHeader with a trailing action (wide at 1280, narrow below 600)",
    QSize(1280, 320), [](RenderContext &ctx) {
        ctx.setScreen(
            sectionPage(QStringLiteral("Tests"), QStringLiteral("Manage laboratory tests and their parameters"),
                new AppButton(QStringLiteral("Add Test"), AppButton::Variant::Filled, QStringLiteral("add_rounded")),
                QStringLiteral("City Diagnostics Laboratory")));
    });

QUORVEL_RENDERABLE("lab_page_header.narrow", "LabPageHeader at 480 pixels: credit and action under the title",
    QSize(480, 400), [](RenderContext &ctx) {
        ctx.setScreen(
            sectionPage(QStringLiteral("Tests"), QStringLiteral("Manage laboratory tests and their parameters"),
                new AppButton(QStringLiteral("Add Test"), AppButton::Variant::Filled, QStringLiteral("add_rounded")),
                QStringLiteral("City Diagnostics Laboratory")));
    });

QUORVEL_RENDERABLE("lab_page_header.no_name", "LabPageHeader while the lab name is unknown: shows Quorvel",
    QSize(960, 240), [](RenderContext &ctx) {
        auto *page = new Gallery(Gallery::Ground::Page, 24);
        page->add(QString(),
            new LabPageHeader(QStringLiteral("Audit Log"), QStringLiteral("Every action recorded in your lab")));
        ctx.setScreen(page);
    });

QUORVEL_RENDERABLE("lab_brand_row", "LabBrandRow wide and compact, and AppLogo at 36, 40 and 72", QSize(720, 400),
    [](RenderContext &ctx) {
        auto *gallery = new Gallery;
        gallery->add(QStringLiteral("Wide"), new LabBrandRow(QStringLiteral("City Diagnostics")));
        gallery->add(QStringLiteral("Compact"), new LabBrandRow(QStringLiteral("City Diagnostics"), true));
        gallery->add(QStringLiteral("Empty name"), new LabBrandRow(QString()));
        gallery->add(
            QStringLiteral("AppLogo 36, 40, 72"), row({new AppLogo(36), new AppLogo(40), new AppLogo(72)}, 24));
        ctx.setScreen(gallery);
    });

QUORVEL_RENDERABLE("mode_badge", "ModeBadge online and offline", QSize(360, 160), [](RenderContext &ctx) {
    auto *gallery = new Gallery;
    gallery->add(QStringLiteral("Online"), new ModeBadge(false), false);
    gallery->add(QStringLiteral("Offline"), new ModeBadge(true), false);
    ctx.setScreen(gallery);
});

QUORVEL_RENDERABLE("signature_picker", "SignaturePickerField empty, with a new picture, with one on file",
    QSize(520, 320), [](RenderContext &ctx) {
        auto *gallery = new Gallery;
        gallery->add(QStringLiteral("Empty"), new SignaturePickerField);
        auto *picked = new SignaturePickerField;
        picked->setNewSignatureBytes(sampleSignature());
        gallery->add(QStringLiteral("New picture"), picked);
        auto *onFile = new SignaturePickerField;
        onFile->setHasSavedSignature(true);
        gallery->add(QStringLiteral("On file"), onFile);
        ctx.setScreen(gallery);
    });

QUORVEL_RENDERABLE("signature_picker.error_kind", "the message for a file of another kind", QSize(520, 260),
    [](RenderContext &ctx) { signatureError(ctx, QStringLiteral("/tmp/signature.gif"), false); });

QUORVEL_RENDERABLE(
    "signature_picker.error_size", "the message for a picture over 5 MB", QSize(520, 260), [](RenderContext &ctx) {
        signatureError(ctx, temporaryFileOfSize(QStringLiteral("big.png"), SignaturePickerField::kMaxBytes + 1), false);
    });

QUORVEL_RENDERABLE("signature_picker.error_picker", "the message when the file dialog cannot open", QSize(520, 260),
    [](RenderContext &ctx) { signatureError(ctx, std::nullopt, true); });

QUORVEL_RENDERABLE("summary_cards", "SummaryCardsRow: four figures (4, 2 or 1 a row by width)", QSize(1280, 260),
    [](RenderContext &ctx) {
        auto *gallery = new Gallery(Gallery::Ground::Page);
        const auto card = [](const char *icon, const char *value, const char *label) {
            return new SummaryCard(QString::fromLatin1(icon), AppTheme::brandBlue, AppTheme::blueTint,
                QString::fromLatin1(value), QString::fromUtf8(label));
        };
        gallery->add(QString(),
            new SummaryCardsRow({card("people_alt_rounded", "128", "Total Patients"),
                card("today_rounded", "7", "Today's Patients"), card("science_rounded", "15", "Today's Tests"),
                card("description_rounded", "4", "Today's Reports")}));
        ctx.setScreen(gallery);
    });

QUORVEL_RENDERABLE("list_states", "search box, centred progress, error panel, empty and no-results panels",
    QSize(960, 1000), [](RenderContext &ctx) {
        auto *gallery = new Gallery(Gallery::Ground::Page);
        auto *search = new SearchField(QStringLiteral("Search tests"));
        gallery->add(QStringLiteral("Search box (empty)"), search);
        auto *typed = new SearchField(QStringLiteral("Search tests"));
        typed->setQuery(QStringLiteral("CBC"));
        gallery->add(QStringLiteral("Search box with text and its clear button"), typed);
        auto *progress = new CenteredProgress;
        progress->setFixedHeight(100);
        gallery->add(QStringLiteral("Loading"), progress);
        gallery->add(
            QStringLiteral("Load failure"), new ErrorState(QStringLiteral("Unable to load tests right now."), [] {}));
        gallery->add(QStringLiteral("Empty"),
            new EmptyStatePanel(QStringLiteral("science_outlined"), QStringLiteral("No tests yet"),
                QStringLiteral("Tests will appear here once you add them."), QStringLiteral("+ Add Test"), [] {}));
        gallery->add(QStringLiteral("No results"), new NoSearchResults(QStringLiteral(" zzz ")));
        ctx.setScreen(gallery);
    });

QUORVEL_RENDERABLE(
    "chips", "filter chips, deletable chips and a segment pair", QSize(640, 260), [](RenderContext &ctx) {
        auto *gallery = new Gallery;
        auto *selected = new AppChip(QStringLiteral("Today"));
        selected->setSelected(true);
        gallery->add(QStringLiteral("Filter"),
            row({new AppChip(QStringLiteral("All")), selected, new AppChip(QStringLiteral("This Week"))}, 8));
        auto *cbc = new AppChip(QStringLiteral("CBC"));
        cbc->setDeletable(true);
        auto *lft = new AppChip(QStringLiteral("Liver Function Test"), QStringLiteral("science_rounded"));
        lft->setDeletable(true);
        gallery->add(QStringLiteral("Deletable"), row({cbc, lft}, 8));
        auto *tests = new AppChip(QStringLiteral("Tests"), QStringLiteral("science_outlined"), AppChip::Look::Segment);
        tests->setSelected(true);
        gallery->add(QStringLiteral("Segment"),
            row({tests,
                    new AppChip(
                        QStringLiteral("Full Body Test"), QStringLiteral("checklist_rounded"), AppChip::Look::Segment)},
                8));
        ctx.setScreen(gallery);
    });

QUORVEL_RENDERABLE(
    "dialog.confirm_delete", "the delete confirmation over a screen", QSize(1280, 720), [](RenderContext &ctx) {
        ctx.setScreen(
            sectionPage(QStringLiteral("Tests"), QStringLiteral("Manage laboratory tests and their parameters"),
                nullptr, QStringLiteral("City Diagnostics")));
        QWidget *screen = ctx.navigator.topScreen();
        ctx.afterShow.push_back([screen] {
            fireAndForget(
                [](QWidget *s) -> QCoro::Task<> {
                    co_await confirmDeletion(s, QStringLiteral("Delete test?"),
                        QStringLiteral("Are you sure you want to delete this test? This cannot be "
                                       "undone. If it's still relevant to past patients, consider "
                                       "marking it Inactive instead of deleting it."));
                }(screen),
                QStringLiteral("render"));
        });
    });

QUORVEL_RENDERABLE("dialog.bottom_sheet", "a modal bottom sheet", QSize(720, 720), [](RenderContext &ctx) {
    ctx.setScreen(sectionPage(QStringLiteral("Patients"), QStringLiteral("Register and manage patients"), nullptr,
        QStringLiteral("City Diagnostics")));
    QWidget *screen = ctx.navigator.topScreen();
    ctx.afterShow.push_back([screen] {
        auto *content = new Gallery(Gallery::Ground::None, 24);
        content->add(QString(), makeLabel(QStringLiteral("Select Tests"), AppTextStyles::heading()));
        content->add(QString(), new SearchField(QStringLiteral("Search tests")));
        content->add(
            QString(), row({new AppChip(QStringLiteral("CBC")), new AppChip(QStringLiteral("Lipid Profile"))}, 8));
        content->add(QString(), new PrimaryButton(QStringLiteral("Done"), [] {}));
        fireAndForget(
            [](QWidget *s, QWidget *c) -> QCoro::Task<> { co_await showAppBottomSheet(s, c); }(screen, content),
            QStringLiteral("render"));
    });
});

QUORVEL_RENDERABLE(
    "dialog.date_picker", "the date picker with first and last days", QSize(1280, 720), [](RenderContext &ctx) {
        ctx.setScreen(sectionPage(QStringLiteral("Audit Log"), QStringLiteral("Every action recorded in your lab"),
            nullptr, QStringLiteral("City Diagnostics")));
        QWidget *screen = ctx.navigator.topScreen();
        ctx.afterShow.push_back([screen] {
            fireAndForget(
                [](QWidget *s) -> QCoro::Task<> {
                    co_await showAppDatePicker(s, QDate(2025, 1, 15), QDate(2020, 1, 1), QDate(2025, 1, 20));
                }(screen),
                QStringLiteral("render"));
        });
    });

QUORVEL_RENDERABLE(
    "drawer", "the navigation drawer open over a narrow screen", QSize(480, 800), [](RenderContext &ctx) {
        auto *page = sectionPage(
            QStringLiteral("Home"), QStringLiteral("Welcome back"), nullptr, QStringLiteral("City Diagnostics"));
        ctx.setScreen(page);
        ctx.afterShow.push_back([page] {
            auto *drawer = new AppDrawer(page);
            auto *content = new Gallery(Gallery::Ground::None, 16);
            content->add(QString(), new LabBrandRow(QStringLiteral("City Diagnostics"), true));
            content->add(QString(), new ModeBadge(true), false);
            for (const char *item : {"Dashboard", "Patients", "Tests", "Reports"})
                content->add(QString(), makeLabel(QString::fromLatin1(item), AppTextStyles::tabLabel()));
            drawer->setContent(content);
            drawer->open();
        });
    });

QUORVEL_RENDERABLE("floating_message.success", "a green floating message", QSize(960, 400), [](RenderContext &ctx) {
    auto *page = sectionPage(QStringLiteral("Tests"), QStringLiteral("Manage laboratory tests and their parameters"),
        nullptr, QStringLiteral("City Diagnostics"));
    ctx.setScreen(page);
    ctx.afterShow.push_back([page] { showSuccessMessage(page, QStringLiteral("Test saved successfully.")); });
});

QUORVEL_RENDERABLE("floating_message.failure", "a red floating message", QSize(960, 400), [](RenderContext &ctx) {
    auto *page = sectionPage(QStringLiteral("Tests"), QStringLiteral("Manage laboratory tests and their parameters"),
        nullptr, QStringLiteral("City Diagnostics"));
    ctx.setScreen(page);
    ctx.afterShow.push_back([page] { showFailureMessage(page, QStringLiteral("Unable to delete this test.")); });
});

QUORVEL_RENDERABLE("tooltip", "a tooltip over an icon button", QSize(360, 160), [](RenderContext &ctx) {
    auto *gallery = new Gallery;
    auto *button
        = new AppIconButton(QStringLiteral("delete_outline_rounded"), AppTheme::dangerRed, QStringLiteral("Delete"));
    gallery->add(QStringLiteral("Icon button"), button, false);
    ctx.setScreen(gallery);
    ctx.afterShow.push_back([button] {
        Tooltips::instance()->showText(button->mapToGlobal(QPoint(4, button->height() + 6)), button->toolTip(), button);
    });
});

QUORVEL_RENDERABLE("app.placeholder", "the root application's first screen until the splash comes", QSize(1280, 720),
    [](RenderContext &ctx) { ctx.setScreen(QuorvelApp::placeholderHome()); });

} // namespace quorvel::render
