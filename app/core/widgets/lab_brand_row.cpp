#include "core/widgets/lab_brand_row.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/utils/lab_name.h"
#include "core/widgets/app_logo.h"
#include "core/widgets/text_label.h"

#include <QBoxLayout>

namespace quorvel {

const QString LabBrandRow::kCreditLine = QString();

LabBrandRow::LabBrandRow(const std::optional<QString> &labName, bool compact, QWidget *parent)
    : QWidget(parent)
    , m_compact(compact)
    , m_identity(new QWidget(this))
{
    m_logo = new AppLogo(40, m_identity);
    m_name = new ElidedLabel(QString(), AppTextStyles::heading().withSize(18), m_identity);
    m_tagline = new ElidedLabel(QStringLiteral("Laboratory Management System"), AppTextStyles::caption(), m_identity);
    m_credit = new ElidedLabel(
        kCreditLine, AppTextStyles::caption().withSize(10.5).withWeight(600).withLetterSpacing(0.2), this);
    m_credit->setVisible(!kCreditLine.isEmpty());

    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    texts->addWidget(m_name);
    texts->addWidget(m_tagline);
    auto *identity = new QHBoxLayout(m_identity);
    identity->setContentsMargins(0, 0, 0, 0);
    identity->setSpacing(12);
    identity->addWidget(m_logo, 0, Qt::AlignVCenter);
    identity->addLayout(texts, 1);
    m_identity->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    setLabName(labName);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    relayout();
}

QString LabBrandRow::shownName() const
{
    return m_name->text();
}

void LabBrandRow::setLabName(const std::optional<QString> &labName)
{
    m_name->setText(labDisplayName(labName));
}

void LabBrandRow::setCompact(bool compact)
{
    if (compact == m_compact)
        return;
    m_compact = compact;
    relayout();
}

void LabBrandRow::relayout()
{
    delete layout();
    if (m_compact) {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(m_identity);
        if (!m_credit->text().isEmpty()) {
            column->addSpacing(6);
            column->addWidget(m_credit);
        }
        m_credit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    } else {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(m_identity, 1);
        if (!m_credit->text().isEmpty()) {
            row->addSpacing(12);
            row->addWidget(m_credit, 0);
        }
        m_credit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    updateGeometry();
}

} // namespace quorvel
