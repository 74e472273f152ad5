#include "core/widgets/search_field.h"

#include "core/theme/app_theme.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_text_field.h"

#include <QHBoxLayout>

namespace quorvel {

SearchField::SearchField(const QString &hint, QWidget *parent)
    : QWidget(parent)
    , m_box(new InputBox(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_box->setPrefixIcon(QStringLiteral("search_rounded"));
    m_box->editor()->setPlaceholderText(hint);
    setMaximumWidth(kMaxWidth);
    m_clear = new AppIconButton(QStringLiteral("close_rounded"), AppTheme::muted, QStringLiteral("Clear"), nullptr, 18);
    m_clear->setFocusPolicy(Qt::NoFocus);
    m_box->setSuffix(m_clear);
    m_clear->hide();
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_box);
    setFocusProxy(m_box->editor());

    connect(m_box->editor(), &QLineEdit::textChanged, this, [this](const QString &text) {
        m_clear->setVisible(!text.isEmpty());
        Q_EMIT queryChanged(text);
    });
    connect(m_clear, &QAbstractButton::clicked, this, &SearchField::clear);
}

QString SearchField::query() const
{
    return m_box->editor()->text();
}

void SearchField::setQuery(const QString &query)
{
    m_box->editor()->setText(query);
}

void SearchField::clear()
{
    m_box->editor()->clear();
}

QLineEdit *SearchField::editor() const
{
    return m_box->editor();
}

bool SearchField::showsClearButton() const
{
    return !m_clear->isHidden();
}

} // namespace quorvel
