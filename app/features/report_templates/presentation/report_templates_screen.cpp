#include "features/report_templates/presentation/report_templates_screen.h"

#include "core/async/shared_task.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_bar.h"
#include "core/widgets/app_button.h"
#include "core/widgets/dialogs.h"
#include "core/widgets/floating_messages.h"
#include "core/widgets/list_states.h"
#include "core/widgets/painting.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/text_label.h"
#include "features/report_templates/presentation/report_template_form.h"
#include "features/report_templates/presentation/report_template_form_dialog.h"
#include "features/report_templates/presentation/report_templates_providers.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>

namespace quorvel {

namespace {
constexpr int kPagePadding = 24;
constexpr int kCardRadius = 16;
constexpr qreal kActiveBorderWidth = 1.5;
const TextStyle kBadgeStyle
    = AppTextStyles::caption().withSize(10.5).withWeight(700).withColor(AppTheme::brandBlue).withLetterSpacing(0.4);

const QString kTemplateSaved = QStringLiteral("Template saved.");

QString quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// The page's column: at most the content width, centred, with the page padding around it.
class CenteredColumn : public QWidget
{
public:
    explicit CenteredColumn(QWidget *parent = nullptr)
        : QWidget(parent)
    { }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        const int side = qMax(kPagePadding, (event->size().width() - ReportTemplatesScreen::kMaxContentWidth) / 2);
        if (layout() && layout()->contentsMargins().left() != side)
            layout()->setContentsMargins(side, kPagePadding, side, kPagePadding);
        QWidget::resizeEvent(event);
    }
};
} // namespace

// ---- AccentSwatch -------------------------------------------------------------------------------

AccentSwatch::AccentSwatch(const QColor &color, QWidget *parent)
    : QWidget(parent)
    , m_color(color)
{
    setFixedSize(kSize, kSize);
}

void AccentSwatch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(m_color);
    painter.setPen(QPen(AppTheme::border, 1));
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// ---- ActiveBadge --------------------------------------------------------------------------------

ActiveBadge::ActiveBadge(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ActiveBadge::sizeHint() const
{
    return QSize(
        qCeil(styledTextWidth(QStringLiteral("ACTIVE"), kBadgeStyle)) + 16, qCeil(styledLineHeight(kBadgeStyle)) + 6);
}

void ActiveBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintRoundedBox(painter, rect(), height() / 2.0, AppTheme::blueTint);
    drawStyledText(painter, rect(), Qt::AlignCenter, QStringLiteral("ACTIVE"), kBadgeStyle);
}

// ---- TemplateCard -------------------------------------------------------------------------------

TemplateCard::TemplateCard(
    AppContainer &container, const ReportTemplate &reportTemplate, QWidget *page, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_template(reportTemplate)
    , m_page(page)
{
    setObjectName(QStringLiteral("TemplateCard"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

QString TemplateCard::captionFor(const ReportTemplate &reportTemplate)
{
    const bool customFooter = reportTemplate.footerText && !reportTemplate.footerText->isEmpty();
    return (customFooter ? QStringLiteral("Custom footer · ") : QStringLiteral("Default footer · "))
        + (reportTemplate.showSignatureArea ? QStringLiteral("Signature shown") : QStringLiteral("Signature hidden"));
}

QString TemplateCard::caption() const
{
    return m_caption->text();
}

QColor TemplateCard::borderColor() const
{
    return m_template.isDefault ? AppTheme::brandBlue : AppTheme::border;
}

void TemplateCard::setTemplate(const ReportTemplate &reportTemplate)
{
    if (reportTemplate == m_template)
        return;
    m_template = reportTemplate;
    rebuild();
}

void TemplateCard::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    rebuild();
}

void TemplateCard::rebuild()
{
    // Cards are few and change rarely: the content is built again from the template. The old
    // content goes later, as one of its buttons may be the one being clicked.
    if (m_content) {
        layout()->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    m_swatch = nullptr;
    m_badge = nullptr;
    m_setActive = m_edit = m_delete = nullptr;
    m_content = new QWidget(this);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(18, 16, 18, 12);
    column->setSpacing(0);

    auto *first = new QHBoxLayout;
    first->setSpacing(10);
    if (const std::optional<QColor> accent = accentSwatchColor(m_template.accentColorHex)) {
        m_swatch = new AccentSwatch(*accent, m_content);
        first->addWidget(m_swatch);
    }
    auto *name = new ElidedLabel(m_template.name, AppTextStyles::body().withSize(16).withWeight(600), m_content);
    name->setObjectName(QStringLiteral("name"));
    first->addWidget(name, 0);
    if (m_template.isDefault) {
        m_badge = new ActiveBadge(m_content);
        first->addWidget(m_badge);
    }
    first->addStretch(1);
    column->addLayout(first);
    column->addSpacing(6);
    m_caption = makeLabel(captionFor(m_template), AppTextStyles::caption(), m_content, true);
    m_caption->setObjectName(QStringLiteral("caption"));
    column->addWidget(m_caption);
    column->addSpacing(8);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(4);
    actions->addStretch(1);
    if (m_busy) {
        auto *spinner = new ProgressSpinner(18, 2, AppTheme::brandBlue, m_content);
        spinner->setObjectName(QStringLiteral("busy"));
        // Where the actions stand, so the card keeps its height.
        actions->addWidget(spinner, 0, Qt::AlignVCenter);
        actions->addSpacing(12);
        actions->addStrut(40);
    } else {
        const auto action = [&](const QString &label, const QColor &color, auto handler) {
            auto *button = new AppButton(label, AppButton::Variant::Text, QString(), m_content);
            button->setObjectName(label);
            button->setAccent(color);
            button->setLabelWeight(600);
            connect(button, &QAbstractButton::clicked, this, [this, handler, label] {
                fireAndForget((this->*handler)(), QStringLiteral("TemplateCard: ") + label);
            });
            actions->addWidget(button);
            return button;
        };
        if (!m_template.isDefault)
            m_setActive = action(QStringLiteral("Set as Active"), AppTheme::brandBlue, &TemplateCard::handleSetActive);
        m_edit = action(QStringLiteral("Edit"), AppTheme::muted, &TemplateCard::handleEdit);
        m_delete = action(QStringLiteral("Delete"), AppTheme::dangerRed, &TemplateCard::handleDelete);
    }
    column->addLayout(actions);
    layout()->addWidget(m_content);
    update();
}

void TemplateCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const bool active = m_template.isDefault;
    paintRoundedBox(painter, rect(), kCardRadius, AppTheme::white, borderColor(), active ? kActiveBorderWidth : 1.0);
}

void TemplateCard::showMessage(const QString &text, bool success)
{
    // The card's page raises it: the card itself may be on its way out of the list.
    QWidget *origin = m_page ? m_page.data() : this;
    if (success)
        showSuccessMessage(origin, text);
    else
        showFailureMessage(origin, text);
}

QCoro::Task<> TemplateCard::finishBusy(QCoro::Task<> operation, QString succeeded, QString fallback)
{
    QPointer<TemplateCard> self(this);
    std::exception_ptr failure;
    try {
        co_await std::move(operation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        showMessage(failureMessageOr<ReportTemplateFailure>(failure, fallback), false);
    else
        showMessage(succeeded, true);
    setBusy(false);
}

QCoro::Task<> TemplateCard::handleSetActive()
{
    if (m_busy)
        co_return;
    const ReportTemplate target = m_template;
    std::shared_ptr<ReportTemplatesController> controller = m_container.read(reportTemplatesControllerProvider);
    setBusy(true);
    QCoro::Task<> activating = controller->setDefaultTemplate(target.id);
    QCoro::Task<> finishing
        = finishBusy(std::move(activating), quoted(target.name) + QStringLiteral(" is now the active template."),
            QStringLiteral("Unable to activate this template right now."));
    co_await std::move(finishing);
}

QCoro::Task<> TemplateCard::handleEdit()
{
    QPointer<TemplateCard> self(this);
    QCoro::Task<std::optional<bool>> editing = showReportTemplateFormDialog(m_container, this, m_template);
    const std::optional<bool> saved = co_await std::move(editing);
    if (self && saved.value_or(false))
        showMessage(kTemplateSaved, true);
}

QCoro::Task<> TemplateCard::handleDelete()
{
    if (m_busy)
        co_return;
    QPointer<TemplateCard> self(this);
    const ReportTemplate target = m_template;
    QCoro::Task<std::optional<bool>> confirming = confirmDeletion(this, QStringLiteral("Delete Template?"),
        QStringLiteral("This permanently deletes ") + quoted(target.name) + QStringLiteral(". This cannot be undone."));
    const std::optional<bool> confirmed = co_await std::move(confirming);
    if (!self || !confirmed.value_or(false))
        co_return;
    std::shared_ptr<ReportTemplatesController> controller = m_container.read(reportTemplatesControllerProvider);
    setBusy(true);
    QCoro::Task<> deleting = controller->deleteTemplate(target.id);
    QCoro::Task<> finishing = finishBusy(std::move(deleting), QStringLiteral("Template deleted."),
        QStringLiteral("Unable to delete this template right now."));
    co_await std::move(finishing);
}

// ---- ReportTemplatesScreen ----------------------------------------------------------------------

const QString ReportTemplatesScreen::kLoadFailed = QStringLiteral("Unable to load report templates right now.");

ReportTemplatesScreen::ReportTemplatesScreen(AppContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_watch(container, reportTemplatesControllerProvider, [this] { follow(m_watch.get()); })
{
    setObjectName(QStringLiteral("ReportTemplatesScreen"));
    setBackgroundFill(this, AppTheme::white);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // The way back (its arrow, and Escape) is the app bar's.
    m_appBar = new AppBar(QStringLiteral("Report Templates"), this);
    root->addWidget(m_appBar);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *page = new CenteredColumn;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(kPagePadding, kPagePadding, kPagePadding, kPagePadding);
    column->setSpacing(0);

    // The header: title and explanation, with "Create Template" beside them, or under them when
    // narrow.
    auto *header = new QWidget(page);
    m_header = new QBoxLayout(QBoxLayout::LeftToRight, header);
    m_header->setContentsMargins(0, 0, 0, 0);
    m_header->setSpacing(16);
    auto *texts = new QWidget(header);
    auto *textColumn = new QVBoxLayout(texts);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(6);
    textColumn->addWidget(
        makeLabel(QStringLiteral("Report Templates"), AppTextStyles::brandTitle().withSize(24), texts));
    textColumn->addWidget(
        makeLabel(QStringLiteral("Custom branding presets for generated reports — footer, disclaimer, "
                                 "accent color, and signature area. Anything left blank on a template "
                                 "falls back to your lab-wide Report Settings."),
            AppTextStyles::subtitle().withSize(14), texts, true));
    m_header->addWidget(texts, 1);
    m_create = new AppButton(
        QStringLiteral("Create Template"), AppButton::Variant::Filled, QStringLiteral("add_rounded"), header);
    m_create->setObjectName(QStringLiteral("CreateTemplateButton"));
    connect(m_create, &QAbstractButton::clicked, this,
        [this] { fireAndForget(handleCreate(), QStringLiteral("ReportTemplatesScreen: create")); });
    m_header->addWidget(m_create, 0, Qt::AlignTop);
    column->addWidget(header);
    column->addSpacing(24);

    m_list = new QVBoxLayout;
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    column->addLayout(m_list);
    column->addStretch(1);
    scroll->setWidget(page);
    root->addWidget(scroll, 1);

    follow(m_watch.get());
}

ReportTemplatesScreen::~ReportTemplatesScreen()
{
    disconnect(m_changed);
}

void ReportTemplatesScreen::follow(std::shared_ptr<ReportTemplatesController> controller)
{
    disconnect(m_changed);
    m_controller = std::move(controller);
    m_changed = connect(m_controller.get(), &StateNotifier::changed, this, &ReportTemplatesScreen::showState);
    showState();
}

void ReportTemplatesScreen::showState()
{
    const auto &state = m_controller->state();
    switch (state.state()) {
    case AsyncValue<QList<ReportTemplate>>::State::Loading: {
        auto *loading = new CenteredProgress;
        loading->setObjectName(QStringLiteral("loading"));
        loading->setMinimumHeight(200);
        setListContent(loading);
        return;
    }
    case AsyncValue<QList<ReportTemplate>>::State::Error:
        setListContent(new ErrorState(failureMessageOr<ReportTemplateFailure>(state.error(), kLoadFailed),
            [this] { m_container.invalidate(reportTemplatesControllerProvider); }));
        return;
    case AsyncValue<QList<ReportTemplate>>::State::Data:
        break;
    }
    const QList<ReportTemplate> &templates = state.value();
    if (templates.isEmpty()) {
        auto *empty = new EmptyStatePanel(QStringLiteral("style_outlined"), QStringLiteral("No templates yet"),
            QStringLiteral("Your reports currently use your lab-wide Report Settings. Create a template to customize "
                           "further."));
        empty->setObjectName(QStringLiteral("EmptyTemplates"));
        auto *create = new AppButton(
            QStringLiteral("Create Template"), AppButton::Variant::Outlined, QStringLiteral("add_rounded"), empty);
        create->setObjectName(QStringLiteral("emptyCreate"));
        connect(create, &QAbstractButton::clicked, this,
            [this] { fireAndForget(handleCreate(), QStringLiteral("ReportTemplatesScreen: create")); });
        auto *panelLayout = static_cast<QVBoxLayout *>(empty->layout());
        panelLayout->addSpacing(20);
        panelLayout->addWidget(create, 0, Qt::AlignHCenter);
        setListContent(empty);
        return;
    }
    showCards(templates);
}

void ReportTemplatesScreen::setListContent(QWidget *content)
{
    if (content == m_listContent)
        return;
    if (m_listContent) {
        if (m_listContent == m_cardsHost) {
            m_cardsHost = nullptr;
            m_cardsLayout = nullptr;
            m_cards.clear();
        }
        m_list->removeWidget(m_listContent);
        m_listContent->hide();
        m_listContent->deleteLater();
    }
    m_listContent = content;
    m_list->addWidget(content);
}

void ReportTemplatesScreen::showCards(const QList<ReportTemplate> &templates)
{
    if (!m_cardsHost) {
        auto *host = new QWidget;
        host->setObjectName(QStringLiteral("templates"));
        auto *cardsLayout = new QVBoxLayout(host);
        cardsLayout->setContentsMargins(0, 0, 0, 0);
        cardsLayout->setSpacing(12);
        setListContent(host);
        m_cardsHost = host;
        m_cardsLayout = cardsLayout;
    }
    // Cards are kept by id, so a card running its own operation stays busy while others change.
    QHash<QString, TemplateCard *> kept;
    for (const ReportTemplate &t : templates) {
        if (kept.contains(t.id))
            continue;
        TemplateCard *card = m_cards.take(t.id);
        if (card)
            card->setTemplate(t);
        else
            card = new TemplateCard(m_container, t, this, m_cardsHost);
        kept.insert(t.id, card);
        m_cardsLayout->removeWidget(card);
        m_cardsLayout->addWidget(card);
        card->show();
    }
    for (TemplateCard *gone : std::as_const(m_cards)) {
        m_cardsLayout->removeWidget(gone);
        gone->hide();
        // Its own operation may still be finishing.
        gone->deleteLater();
    }
    m_cards = kept;
}

QList<TemplateCard *> ReportTemplatesScreen::cards() const
{
    QList<TemplateCard *> out;
    if (!m_cardsLayout)
        return out;
    for (int i = 0; i < m_cardsLayout->count(); ++i) {
        if (auto *card = qobject_cast<TemplateCard *>(m_cardsLayout->itemAt(i)->widget()))
            out.append(card);
    }
    return out;
}

TemplateCard *ReportTemplatesScreen::cardFor(const QString &id) const
{
    return m_cards.value(id);
}

QCoro::Task<> ReportTemplatesScreen::handleCreate()
{
    QPointer<ReportTemplatesScreen> self(this);
    QCoro::Task<std::optional<bool>> creating = showReportTemplateFormDialog(m_container, this);
    const std::optional<bool> saved = co_await std::move(creating);
    if (self && saved.value_or(false))
        showSuccessMessage(self, kTemplateSaved);
}

void ReportTemplatesScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    setNarrow(event->size().width() < kNarrowBelow);
}

void ReportTemplatesScreen::setNarrow(bool narrow)
{
    if (narrow == m_narrow)
        return;
    m_narrow = narrow;
    m_header->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_create->setSizePolicy(narrow ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_header->setAlignment(m_create, narrow ? Qt::Alignment() : Qt::AlignTop);
}

} // namespace quorvel
