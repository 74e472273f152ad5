#include "core/widgets/lab_page_header.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/lab_brand_row.h"
#include "core/widgets/lab_name_source.h"
#include "core/widgets/text_label.h"

#include <QBoxLayout>
#include <QFrame>
#include <QResizeEvent>

namespace quorvel {

QWidget *makeBorderDivider(QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, AppTheme::border);
    line->setPalette(palette);
    return line;
}

LabPageHeader::LabPageHeader(const QString &title, const QString &subtitle, QWidget *trailing,
    std::shared_ptr<LabNameSource> labName, QWidget *parent)
    : QWidget(parent)
    , m_brand(new LabBrandRow(std::nullopt, false, this))
    , m_texts(new QWidget(this))
    , m_titleRow(new QWidget(this))
{
    m_title = makeLabel(title, AppTextStyles::brandTitle().withSize(24), m_texts, true);
    m_subtitle = makeLabel(subtitle, AppTextStyles::subtitle(), m_texts, true);
    auto *texts = new QVBoxLayout(m_texts);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    texts->addWidget(m_title);
    texts->addSpacing(4);
    texts->addWidget(m_subtitle);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_brand);
    column->addSpacing(12);
    column->addWidget(makeBorderDivider(this));
    column->addSpacing(14);
    column->addWidget(m_titleRow);
    column->addStretch(1);
    // Not Fixed: the title and subtitle wrap, so the height follows the width.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    m_trailing = trailing;
    if (trailing)
        trailing->setParent(m_titleRow);
    relayoutTitleRow();
    setLabNameSource(std::move(labName));
}

QString LabPageHeader::title() const
{
    return m_title->text();
}

QString LabPageHeader::subtitle() const
{
    return m_subtitle->text();
}

void LabPageHeader::setSubtitle(const QString &subtitle)
{
    m_subtitle->setText(subtitle);
}

void LabPageHeader::setLabNameSource(std::shared_ptr<LabNameSource> labName)
{
    disconnect(m_labNameConnection);
    m_labName = std::move(labName);
    m_labNameKeepAlive = m_labName ? m_labName->keepAlive() : nullptr;
    if (m_labName)
        m_labNameConnection = connect(m_labName.get(), &LabNameSource::changed, this, &LabPageHeader::refreshLabName);
    refreshLabName();
}

void LabPageHeader::refreshLabName()
{
    m_brand->setLabName(m_labName ? m_labName->labName() : std::nullopt);
}

void LabPageHeader::setTrailing(QWidget *trailing)
{
    if (m_trailing && m_trailing != trailing) {
        // Out of sight at once: it is deleted only on a later turn of the event loop.
        m_trailing->hide();
        m_trailing->deleteLater();
    }
    m_trailing = trailing;
    if (trailing)
        trailing->setParent(m_titleRow);
    relayoutTitleRow();
}

void LabPageHeader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool narrow = event->size().width() < kNarrowBelow;
    if (narrow != m_narrow) {
        m_narrow = narrow;
        m_brand->setCompact(narrow);
        relayoutTitleRow();
    }
}

void LabPageHeader::relayoutTitleRow()
{
    delete m_titleRow->layout();
    if (m_narrow) {
        auto *column = new QVBoxLayout(m_titleRow);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(m_texts);
        if (m_trailing) {
            column->addSpacing(16);
            m_trailing->setSizePolicy(QSizePolicy::Expanding, m_trailing->sizePolicy().verticalPolicy());
            column->addWidget(m_trailing);
        }
    } else {
        auto *row = new QHBoxLayout(m_titleRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(16);
        row->addWidget(m_texts, 1);
        if (m_trailing) {
            m_trailing->setSizePolicy(QSizePolicy::Fixed, m_trailing->sizePolicy().verticalPolicy());
            row->addWidget(m_trailing, 0, Qt::AlignVCenter);
        }
    }
    if (m_trailing)
        m_trailing->show();
    updateGeometry();
}

} // namespace quorvel
