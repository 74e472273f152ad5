#pragma once

#include "core/theme/app_text_styles.h"

#include <QWidget>

class QAbstractButton;

namespace quorvel {

class ElidedLabel;

// The bar across the top of a page: white and flat, 56 high, the title in the text colour. Its
// leading control is the page's own (the dashboard's drawer button) or else the back arrow, shown
// while the page has a screen under it to return to. Escape goes back the same way (the
// navigator's back action for pages).
class AppBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 56;

    explicit AppBar(const QString &title, QWidget *parent = nullptr);
    AppBar(const QString &title, QAbstractButton *leading, QWidget *parent = nullptr);

    QString title() const;
    // The title is 20 bold unless a page asks for another style.
    void setTitleStyle(const TextStyle &style);
    // The back arrow; null when the page brought its own leading control.
    QAbstractButton *backButton() const { return m_back; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QAbstractButton *m_back = nullptr;
    ElidedLabel *m_title;
};

} // namespace quorvel
