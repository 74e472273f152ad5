#pragma once

#include <QComboBox>
#include <QWidget>

class QLabel;

namespace quorvel {

// The box of a drop-down, drawn like a text input with the current choice and a drop-down arrow;
// its list opens under it.
class DropdownBox : public QComboBox
{
    Q_OBJECT
public:
    explicit DropdownBox(QWidget *parent = nullptr);

    // Each entry carries its value as item data: the index of the entry whose value is `value`
    // (or -1), and the value of the current one.
    int indexOfValue(const QString &value) const { return findData(value); }
    QString currentValue() const { return currentData().toString(); }
    // An icon before the current choice (a filter list's funnel); empty for none.
    void setPrefixIcon(const QString &name);

    // Drawn like an input with an error (a red border).
    void setHasError(bool hasError);
    bool hasError() const { return m_hasError; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_prefixIcon;
    bool m_hasError = false;
};

// A labelled drop-down: the label in the field-label style, 6 pixels, then the box.
class AppDropdown : public QWidget
{
    Q_OBJECT
public:
    explicit AppDropdown(const QString &label, QWidget *parent = nullptr);

    QString label() const;
    DropdownBox *box() const { return m_box; }
    void addItem(const QString &text, const QVariant &value = QVariant());
    int currentIndex() const { return m_box->currentIndex(); }
    void setCurrentIndex(int index) { m_box->setCurrentIndex(index); }
    QString currentText() const { return m_box->currentText(); }
    QVariant currentData() const { return m_box->currentData(); }
    // Shown in grey while nothing is chosen (current index -1).
    void setHint(const QString &hint) { m_box->setPlaceholderText(hint); }
    // A message under the box, in red, with a red border on the box; empty hides it.
    void setErrorText(const QString &message);
    QString errorText() const;

Q_SIGNALS:
    void currentIndexChanged(int index);

private:
    QLabel *m_label;
    DropdownBox *m_box;
    QLabel *m_error;
};

} // namespace quorvel
