#include "features/reports/presentation/report_view_parts.h"

#include "core/pdf/pdf_qr.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_bar.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_logo.h"
#include "core/widgets/icon_view.h"
#include "core/widgets/lab_page_header.h"
#include "core/widgets/painting.h"
#include "core/widgets/primary_button.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/text_label.h"
#include "core/widgets/wrap_layout.h"
#include "features/reports/domain/reference_range_parser.h"
#include "features/reports/presentation/result_badges.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

namespace {
QVBoxLayout *centredScrollColumn(QWidget *page, QVBoxLayout *pageLayout, int maxWidth);
constexpr int kCardRadius = 14;
const QColor kHeaderTint {0xF3, 0xF7, 0xFF};
} // namespace

QString orMissing(const std::optional<QString> &value, const QString &missing)
{
    return value && !value->isEmpty() ? *value : missing;
}

QString ageGenderText(const ReportDetail &report)
{
    return QStringLiteral("%1 Yr(s) / %2").arg(report.age).arg(report.gender);
}

// ---- ReportCardBox ------------------------------------------------------------------------------

ReportCardBox::ReportCardBox(QWidget *parent)
    : QWidget(parent)
    , m_content(new QVBoxLayout(this))
{
    m_content->setContentsMargins(16, 16, 16, 16);
    m_content->setSpacing(12);
}

void ReportCardBox::addSection(const QString &title, QWidget *body)
{
    m_content->addWidget(makeLabel(title, AppTextStyles::body().withSize(15).withWeight(600), this));
    body->setParent(this);
    m_content->addWidget(body);
}

void ReportCardBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
    painter.fillPath(path, AppTheme::white);
    painter.setPen(QPen(AppTheme::border, 1));
    painter.drawPath(path);
}

// ---- DetailGrid ---------------------------------------------------------------------------------

DetailGrid::DetailGrid(const QList<std::pair<QString, QString>> &pairs, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new WrapLayout(0, 12, this);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const auto &[label, value] : pairs) {
        auto *pair = new QWidget(this);
        pair->setObjectName(QStringLiteral("DetailPair"));
        pair->setFixedWidth(kPairWidth);
        auto *column = new QVBoxLayout(pair);
        column->setContentsMargins(0, 0, 12, 0);
        column->setSpacing(2);
        column->addWidget(makeLabel(label, AppTextStyles::caption().withSize(12), pair));
        column->addWidget(makeLabel(value, AppTextStyles::body().withWeight(600), pair, true));
        layout->addWidget(pair);
    }
}

// ---- ResultsTable -------------------------------------------------------------------------------

ResultsTable::ResultsTable(const QList<ReportParameterResult> &results, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (results.isEmpty()) {
        column->addWidget(makeLabel(QStringLiteral("No results entered yet."), AppTextStyles::caption(), this));
        return;
    }
    static const int kFlex[] = {3, 2, 2, 3, 2};
    const auto row = [&](QWidget *host) {
        auto *line = new QHBoxLayout(host);
        line->setContentsMargins(10, 10, 10, 10);
        line->setSpacing(8);
        return line;
    };
    auto *header = new RoundedBox(kHeaderTint, QColor(), 8, this);
    auto *headerLine = row(header);
    int i = 0;
    for (const QString &title : {QStringLiteral("Parameter"), QStringLiteral("Result"), QStringLiteral("Unit"),
             QStringLiteral("Reference Range"), QStringLiteral("Status")}) {
        headerLine->addWidget(
            makeLabel(title, AppTextStyles::caption().withSize(12).withWeight(600), header), kFlex[i++]);
    }
    column->addWidget(header);
    for (const ReportParameterResult &result : results) {
        auto *cells = new QWidget(this);
        cells->setObjectName(QStringLiteral("ResultRow"));
        auto *line = row(cells);
        line->addWidget(makeLabel(result.parameterName, AppTextStyles::body().withSize(13), cells, true), kFlex[0]);
        line->addWidget(
            makeLabel(result.resultValue, AppTextStyles::body().withSize(13).withWeight(700), cells, true), kFlex[1]);
        line->addWidget(makeLabel(orMissing(result.unit), AppTextStyles::body().withSize(13), cells, true), kFlex[2]);
        auto *range = new QWidget(cells);
        auto *rangeColumn = new QVBoxLayout(range);
        rangeColumn->setContentsMargins(0, 0, 0, 0);
        rangeColumn->setSpacing(4);
        rangeColumn->addWidget(
            makeLabel(orMissing(result.referenceRange), AppTextStyles::body().withSize(13), range, true));
        if (RangeIndicatorBar::compute(result.resultValue, result.referenceRange)) {
            auto *bar = new RangeIndicatorBar(result.resultValue, result.referenceRange, range);
            bar->setFixedHeight(6 + 6);
            rangeColumn->addWidget(bar);
        }
        line->addWidget(range, kFlex[3]);
        auto *status = new QWidget(cells);
        auto *statusLine = new QHBoxLayout(status);
        statusLine->setContentsMargins(0, 0, 0, 0);
        statusLine->setSpacing(4);
        if (ReferenceRangeParser::isCriticalResult(result.resultValue, result.referenceRange)) {
            auto *mark = new IconView(QStringLiteral("warning_amber_rounded"), 16, AppTheme::dangerRed, status);
            mark->setObjectName(QStringLiteral("CriticalMark"));
            mark->setToolTip(QStringLiteral("Significantly outside the reference range"));
            statusLine->addWidget(mark);
        }
        statusLine->addWidget(new ResultFlagBadge(result.flag, status));
        statusLine->addStretch(1);
        line->addWidget(status, kFlex[4]);
        column->addWidget(cells);
        column->addWidget(makeBorderDivider(this));
    }
}

// ---- VerificationQrTile -------------------------------------------------------------------------

namespace {
constexpr int kQrSide = 72;
constexpr int kQrPad = 8;
constexpr int kQrCaption = 16;
} // namespace

VerificationQrTile::VerificationQrTile(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(0, 0);
}

void VerificationQrTile::setLink(const std::optional<QString> &link)
{
    m_link = link;
    if (m_link)
        setFixedSize(kQrSide + 2 * kQrPad, kQrSide + 2 * kQrPad + kQrCaption);
    else
        setFixedSize(0, 0);
    update();
}

void VerificationQrTile::paintEvent(QPaintEvent *)
{
    if (!m_link)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(box, AppTheme::white);
    painter.setPen(AppTheme::border);
    painter.drawPath(box);
    const pdf::QrMatrix matrix = pdf::QrMatrix::encode(*m_link, pdf::QrMatrix::ErrorCorrection::low);
    if (!matrix.isEmpty()) {
        const qreal cell = qreal(kQrSide) / matrix.size;
        painter.setRenderHint(QPainter::Antialiasing, false);
        for (int y = 0; y < matrix.size; ++y)
            for (int x = 0; x < matrix.size; ++x)
                if (matrix.isDark(x, y))
                    painter.fillRect(
                        QRectF(kQrPad + x * cell, kQrPad + y * cell, cell + 0.3, cell + 0.3), AppTheme::ink);
    }
    drawStyledText(painter, QRectF(0, kQrPad + kQrSide + 2, width(), kQrCaption), Qt::AlignCenter,
        QStringLiteral("Scan to Verify"), AppTextStyles::caption().withSize(10).withWeight(600));
}

// ---- ReleaseButtons -----------------------------------------------------------------------------

ReleaseButtons::ReleaseButtons(std::function<void(ReleaseAction)> onPressed, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_pdf = new PrimaryButton(
        QStringLiteral("Generate PDF"), [onPressed] { onPressed(ReleaseAction::pdf); }, this);
    m_print
        = new AppButton(QStringLiteral("Print"), AppButton::Variant::Outlined, QStringLiteral("print_outlined"), this);
    m_print->setAccent(AppTheme::brandBlue);
    m_print->setBorderColor(AppTheme::brandBlue);
    m_whatsApp = new AppButton(
        QStringLiteral("Send via WhatsApp"), AppButton::Variant::Outlined, QStringLiteral("chat_outlined"), this);
    m_whatsApp->setAccent(AppTheme::successGreen);
    m_whatsApp->setBorderColor(AppTheme::successGreen);
    connect(m_print, &QAbstractButton::clicked, this, [onPressed] { onPressed(ReleaseAction::print); });
    connect(m_whatsApp, &QAbstractButton::clicked, this, [onPressed] { onPressed(ReleaseAction::whatsApp); });
    for (QWidget *button :
        {static_cast<QWidget *>(m_pdf), static_cast<QWidget *>(m_print), static_cast<QWidget *>(m_whatsApp)}) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        column->addWidget(button);
    }
    // The small spinners stand where the marks are while their action runs.
    m_printSpinner = new ProgressSpinner(16, 2, AppTheme::brandBlue, m_print);
    m_whatsAppSpinner = new ProgressSpinner(16, 2, AppTheme::successGreen, m_whatsApp);
    m_printSpinner->hide();
    m_whatsAppSpinner->hide();
}

QAbstractButton *ReleaseButtons::button(ReleaseAction action) const
{
    switch (action) {
    case ReleaseAction::pdf:
        return m_pdf;
    case ReleaseAction::print:
        return m_print;
    case ReleaseAction::whatsApp:
        return m_whatsApp;
    }
    return m_pdf;
}

bool ReleaseButtons::isBusy(ReleaseAction action) const
{
    return !button(action)->isEnabled();
}

void ReleaseButtons::setBusy(ReleaseAction action, bool busy)
{
    if (action == ReleaseAction::pdf) {
        m_pdf->setLoading(busy);
        m_pdf->setEnabled(!busy);
        return;
    }
    AppButton *button = action == ReleaseAction::print ? m_print : m_whatsApp;
    ProgressSpinner *spinner = action == ReleaseAction::print ? m_printSpinner : m_whatsAppSpinner;
    const QString mark
        = action == ReleaseAction::print ? QStringLiteral("print_outlined") : QStringLiteral("chat_outlined");
    button->setEnabled(!busy);
    button->setIconName(busy ? QString() : mark);
    spinner->setVisible(busy);
    spinner->raise();
    placeSpinners();
}

void ReleaseButtons::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeSpinners();
}

// The spinner takes the mark's place before the label, wherever the button's width puts it.
void ReleaseButtons::placeSpinners()
{
    for (const auto &[button, spinner] :
        {std::pair {m_print, m_printSpinner}, std::pair {m_whatsApp, m_whatsAppSpinner}}) {
        const int label = button->fontMetrics().horizontalAdvance(button->text());
        spinner->move(qMax(8, (button->width() - label) / 2 - 24), (button->height() - 16) / 2);
    }
}

QWidget *creditLine(QWidget *parent)
{
    QLabel *line = makeLabel(QStringLiteral("Powered by Quorvel  \u00B7  Created by Darvonic"),
        AppTextStyles::caption().withSize(12), parent);
    line->setAlignment(Qt::AlignCenter);
    return line;
}

QWidget *labLogoMark(const std::optional<QByteArray> &picture, int size, QWidget *parent)
{
    QImage image;
    if (!picture || !image.loadFromData(*picture) || image.isNull())
        return new AppLogo(size, parent);
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("labLogo"));
    label->setFixedSize(size, size);
    const qreal ratio = parent ? parent->devicePixelRatioF() : 1.0;
    QPixmap fitted
        = QPixmap::fromImage(image.scaled(QSize(size, size) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    fitted.setDevicePixelRatio(ratio);
    label->setPixmap(fitted);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

ReportPageFrame::ReportPageFrame(const QString &title, int maxWidth, QWidget *parent)
    : QWidget(parent)
{
    setBackgroundFill(this, AppTheme::lightFill);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    m_appBar = new AppBar(title, this);
    root->addWidget(m_appBar);
    m_loading = new CenteredProgress(this);
    root->addWidget(m_loading, 1);
    m_error = makeLabel(QString(), AppTextStyles::body().withColor(AppTheme::muted), this, true);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->hide();
    root->addWidget(m_error, 1);
    m_scroll = new QWidget(this);
    auto *scrollLayout = new QVBoxLayout(m_scroll);
    scrollLayout->setContentsMargins(0, 0, 0, 0);
    m_column = centredScrollColumn(m_scroll, scrollLayout, maxWidth);
    m_scroll->hide();
    root->addWidget(m_scroll, 1);
}

QStringList ReportPageFrame::texts() const
{
    QStringList out;
    if (!m_body)
        return out;
    for (const QLabel *label : m_body->findChildren<QLabel *>())
        if (label->isVisibleTo(m_body))
            out.append(label->text());
    return out;
}

QString ReportPageFrame::errorText() const
{
    return m_error->isVisibleTo(this) ? m_error->text() : QString();
}

void ReportPageFrame::showLoadError(const QString &text)
{
    m_error->setText(text);
    m_loading->hide();
    m_scroll->hide();
    m_error->show();
}

void ReportPageFrame::setBody(QWidget *body)
{
    m_loading->hide();
    m_error->hide();
    m_scroll->show();
    if (m_body) {
        m_column->removeWidget(m_body);
        delete m_body;
    }
    m_body = body;
    // Extra height goes below the content, never between its cards.
    m_column->insertWidget(0, m_body);
}

namespace {

// A page's scrolling column at most `maxWidth` wide, centred; returns the column's layout.
QVBoxLayout *centredScrollColumn(QWidget *page, QVBoxLayout *pageLayout, int maxWidth)
{
    auto *scroll = new QScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto *inner = new RoundedBox(AppTheme::lightFill, QColor(), 0);
    auto *innerLayout = new QHBoxLayout(inner);
    innerLayout->setContentsMargins(20, 20, 20, 20);
    auto *column = new QWidget(inner);
    column->setMaximumWidth(maxWidth);
    innerLayout->addStretch(1);
    innerLayout->addWidget(column, 1000);
    innerLayout->addStretch(1);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(16);
    columnLayout->addStretch(1);
    scroll->setWidget(inner);
    pageLayout->addWidget(scroll, 1);
    return columnLayout;
}

} // namespace

} // namespace quorvel
