#include "core/widgets/dialogs.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_button.h"
#include "core/widgets/painting.h"
#include "core/widgets/text_label.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quorvel {

namespace {
constexpr int kDialogPadding = 24;
constexpr int kMinDialogWidth = 280;
constexpr int kSheetRadius = 28;

PreAnsweredDialogs *g_preAnswered = nullptr;

// The scrolled body of a dialog card. Its minimum size would be measured with wrapped text at its
// narrowest, which is taller than the text needs at the card's real width; the card asks for the
// height its width needs instead, so a scroll bar only appears when the window is too short.
class DialogBody : public QWidget
{
public:
    QSize minimumSizeHint() const override { return {0, 0}; }
};
} // namespace

// ---- DialogCard ----------------------------------------------------------------------------

DialogCard::DialogCard(int preferredWidth, QWidget *parent)
    : QWidget(parent)
    , m_preferredWidth(preferredWidth)
    , m_headerWidget(new QWidget(this))
    , m_bodyWidget(new DialogBody)
    , m_scroll(new QScrollArea(this))
    , m_footerWidget(new QWidget(this))
{
    m_body = new QVBoxLayout(m_bodyWidget);
    m_body->setContentsMargins(kDialogPadding, kDialogPadding, kDialogPadding, kDialogPadding);
    m_body->setSpacing(0);
    m_bodyWidget->setAutoFillBackground(false);

    m_scroll->setWidget(m_bodyWidget);
    // QScrollArea makes its widget opaque; the card's rounded corners must show through.
    m_bodyWidget->setAutoFillBackground(false);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));

    m_header = new QVBoxLayout(m_headerWidget);
    m_header->setContentsMargins(kDialogPadding, kDialogPadding, kDialogPadding, 0);
    m_header->setSpacing(0);
    m_headerWidget->hide();

    m_footer = new QVBoxLayout(m_footerWidget);
    m_footer->setContentsMargins(kDialogPadding, 0, kDialogPadding, kDialogPadding);
    m_footer->setSpacing(0);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_headerWidget, 0);
    layout->addWidget(m_scroll, 1);
    layout->addWidget(m_footerWidget, 0);
    setAttribute(Qt::WA_StyledBackground, false);
    m_headerWidget->installEventFilter(this);
    m_bodyWidget->installEventFilter(this);
    m_footerWidget->installEventFilter(this);
}

void DialogCard::setPreferredWidth(int width)
{
    m_preferredWidth = width;
    updateGeometry();
}

void DialogCard::close(RouteResult result)
{
    if (Navigator *navigator = Navigator::of(this))
        navigator->popRoute(this, std::move(result));
}

QSize DialogCard::sizeHint() const
{
    return QSize(m_preferredWidth, heightForWidth(m_preferredWidth));
}

QSize DialogCard::minimumSizeHint() const
{
    return QSize(kMinDialogWidth, 0);
}

namespace {
int layoutHeightForWidth(const QWidget *widget, int width)
{
    QLayout *layout = widget->layout();
    if (!layout || layout->isEmpty())
        return 0;
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
}
} // namespace

int DialogCard::heightForWidth(int width) const
{
    return (m_header->isEmpty() ? 0 : layoutHeightForWidth(m_headerWidget, width))
        + layoutHeightForWidth(m_bodyWidget, width)
        + (m_footer->isEmpty() ? 0 : layoutHeightForWidth(m_footerWidget, width));
}

void DialogCard::resizeEvent(QResizeEvent *event)
{
    updateScrollPolicy();
    QWidget::resizeEvent(event);
}

void DialogCard::updateScrollPolicy()
{
    // An empty header or footer would still take its padding and push the body into a scroll bar.
    m_headerWidget->setVisible(!m_header->isEmpty());
    m_footerWidget->setVisible(!m_footer->isEmpty());
    // Qt's scroll area keeps a bar once shown, even when the body fits without it (the bar's own
    // width made the text wrap taller); decide from the full width whether the body fits.
    const int header = m_header->isEmpty() ? 0 : layoutHeightForWidth(m_headerWidget, width());
    const int footer = m_footer->isEmpty() ? 0 : layoutHeightForWidth(m_footerWidget, width());
    const bool fits = layoutHeightForWidth(m_bodyWidget, width()) <= height() - header - footer;
    m_scroll->setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}

void DialogCard::showEvent(QShowEvent *event)
{
    updateScrollPolicy();
    QWidget::showEvent(event);
}

bool DialogCard::eventFilter(QObject *watched, QEvent *event)
{
    // Content added or changed after the card was sized (a message, another view) asks for
    // another height: whoever placed the card sizes it again, and a scroll bar shows only when
    // the window has no room for it.
    if (event->type() == QEvent::LayoutRequest
        && (watched == m_headerWidget || watched == m_bodyWidget || watched == m_footerWidget)) {
        updateGeometry();
        updateScrollPolicy();
    }
    return QWidget::eventFilter(watched, event);
}

void DialogCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintRoundedBox(painter, rect(), AppTheme::dialogRadius, AppTheme::white);
}

// ---- pre-answered dialogs ------------------------------------------------------------------

PreAnsweredDialogs::PreAnsweredDialogs(std::deque<RouteResult> answers)
    : m_answers(std::move(answers))
{
    g_preAnswered = this;
}

PreAnsweredDialogs::~PreAnsweredDialogs()
{
    if (g_preAnswered == this)
        g_preAnswered = nullptr;
}

std::optional<RouteResult> PreAnsweredDialogs::take(const QString &name)
{
    if (!g_preAnswered || g_preAnswered->m_answers.empty())
        return std::nullopt;
    RouteResult answer = std::move(g_preAnswered->m_answers.front());
    g_preAnswered->m_answers.pop_front();
    g_preAnswered->m_answered.append(name);
    return answer;
}

// ---- dialogs -------------------------------------------------------------------------------

namespace {

// Shows `content` as a modal route over the navigator of `context`, unless a test has answered it
// beforehand or there is no navigator to show it on.
QCoro::Task<RouteResult> showModal(QWidget *context, QWidget *content, RouteOptions route)
{
    if (route.name.isEmpty())
        route.name = content->objectName();
    if (std::optional<RouteResult> answer = PreAnsweredDialogs::take(route.name)) {
        delete content;
        co_return *answer;
    }
    Navigator *navigator = Navigator::of(context);
    if (!navigator) {
        delete content;
        co_return RouteResult();
    }
    co_return co_await navigator->push(content, std::move(route));
}

} // namespace

QCoro::Task<RouteResult> showAppDialog(QWidget *context, QWidget *content, DialogOptions options)
{
    RouteOptions route;
    route.kind = RouteKind::Dialog;
    route.barrierDismissible = options.barrierDismissible;
    route.name = options.name;
    return showModal(context, content, std::move(route));
}

DialogCard *buildConfirmCard(const ConfirmDialogSpec &spec)
{
    auto *card = new DialogCard(560);
    card->setObjectName(spec.title);
    QLabel *title = makeLabel(spec.title, AppTextStyles::heading(), card, true);
    QLabel *message = makeLabel(spec.message, AppTextStyles::body().withColor(AppTheme::muted), card, true);
    card->body()->addWidget(title);
    card->body()->addSpacing(16);
    card->body()->addWidget(message);

    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    actions->addStretch(1);
    auto *cancel = new AppButton(spec.cancelLabel, AppButton::Variant::Text, QString(), card);
    auto *confirm = new AppButton(spec.confirmLabel, AppButton::Variant::Text, QString(), card);
    cancel->setObjectName(QStringLiteral("cancel"));
    confirm->setObjectName(QStringLiteral("confirm"));
    if (spec.destructive)
        confirm->setAccent(AppTheme::dangerRed);
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    card->footer()->addLayout(actions);
    QObject::connect(cancel, &QAbstractButton::clicked, card, [card] { card->close(QVariant(false)); });
    QObject::connect(confirm, &QAbstractButton::clicked, card, [card] { card->close(QVariant(true)); });

    // As wide as the longest line needs, between the dialog's minimum and maximum widths.
    const int textWidth = qMax(QFontMetrics(title->font()).horizontalAdvance(spec.title),
        QFontMetrics(message->font()).horizontalAdvance(spec.message));
    card->setPreferredWidth(qBound(kMinDialogWidth, textWidth + 2 * kDialogPadding + 2, 560));
    return card;
}

FormTitleRow addFormTitleRow(DialogCard *card, QBoxLayout *layout, const QString &title, std::function<void()> onClose)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QLabel *label = makeLabel(title, AppTextStyles::heading(), card);
    row->addWidget(label, 1);
    auto *close = new AppIconButton(QStringLiteral("close_rounded"), AppTheme::muted, QStringLiteral("Close"), card);
    close->setObjectName(QStringLiteral("close"));
    row->addWidget(close);
    layout->addLayout(row);
    QObject::connect(close, &QAbstractButton::clicked, card, [onClose = std::move(onClose)] {
        if (onClose)
            onClose();
    });
    return {row, label, close};
}

DialogCard *buildNoticeCard(const QString &title, const QString &message, int width)
{
    auto *card = new DialogCard(width);
    card->setObjectName(title);
    card->body()->addWidget(makeLabel(title, AppTextStyles::heading(), card, true));
    card->body()->addSpacing(16);
    card->body()->addWidget(makeLabel(message, AppTextStyles::body(), card, true));
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *ok = new AppButton(QStringLiteral("OK"), AppButton::Variant::Text, QString(), card);
    ok->setObjectName(QStringLiteral("ok"));
    actions->addWidget(ok);
    card->footer()->addLayout(actions);
    QObject::connect(ok, &QAbstractButton::clicked, card, [card] { card->close(std::nullopt); });
    return card;
}

namespace {

QCoro::Task<std::optional<bool>> showYesNoDialog(QWidget *context, QWidget *content, DialogOptions options)
{
    const RouteResult result = co_await showAppDialog(context, content, std::move(options));
    if (!result || !result->canConvert<bool>())
        co_return std::nullopt;
    co_return result->toBool();
}

} // namespace

QCoro::Task<std::optional<bool>> showFormDialog(QWidget *context, DialogCard *form)
{
    DialogOptions options;
    options.name = form->objectName();
    return showYesNoDialog(context, form, std::move(options));
}

QCoro::Task<std::optional<bool>> showConfirmDialog(QWidget *context, ConfirmDialogSpec spec)
{
    DialogOptions options;
    options.barrierDismissible = spec.barrierDismissible;
    options.name = spec.title;
    return showYesNoDialog(context, buildConfirmCard(spec), std::move(options));
}

QCoro::Task<std::optional<bool>> confirmDeletion(QWidget *context, QString title, QString message)
{
    ConfirmDialogSpec spec;
    spec.title = std::move(title);
    spec.message = std::move(message);
    spec.confirmLabel = QStringLiteral("Delete");
    spec.destructive = true;
    co_return co_await showConfirmDialog(context, std::move(spec));
}

// ---- bottom sheets -------------------------------------------------------------------------

SheetCard::SheetCard(QWidget *content, QWidget *parent)
    : QWidget(parent)
    , m_content(content)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
}

bool SheetCard::hasHeightForWidth() const
{
    return layout()->hasHeightForWidth();
}

int SheetCard::heightForWidth(int width) const
{
    return layout()->totalHeightForWidth(width);
}

QSize SheetCard::sizeHint() const
{
    return layout()->totalSizeHint();
}

void SheetCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF r = rect();
    path.addRoundedRect(r.adjusted(0, 0, 0, kSheetRadius), kSheetRadius, kSheetRadius);
    painter.fillPath(path, AppTheme::white);
}

QCoro::Task<RouteResult> showAppBottomSheet(QWidget *context, QWidget *content, SheetOptions options)
{
    RouteOptions route;
    route.kind = RouteKind::BottomSheet;
    route.barrierDismissible = options.barrierDismissible;
    route.fullHeightSheet = options.fullHeight;
    route.name = options.name.isEmpty() ? content->objectName() : options.name;
    return showModal(context, new SheetCard(content), std::move(route));
}

} // namespace quorvel
