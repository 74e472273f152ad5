#pragma once

#include <QWidget>

class QLineEdit;

namespace quorvel {

class AppIconButton;
class InputBox;

// The search box of a list screen: at most 360 pixels wide, a search icon in front and, while it
// holds text, a clear button that empties it. Every change emits queryChanged.
class SearchField : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 360;

    explicit SearchField(const QString &hint, QWidget *parent = nullptr);

    QString query() const;
    void setQuery(const QString &query);
    void clear();
    QLineEdit *editor() const;
    bool showsClearButton() const;

Q_SIGNALS:
    void queryChanged(const QString &query);

private:
    InputBox *m_box;
    AppIconButton *m_clear;
};

} // namespace quorvel
