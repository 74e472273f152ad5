#pragma once

#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace quorvel {

// A labelled text input of several lines: the label in the field-label style, 6 pixels, then an
// input box that starts one line high and grows with its text up to `maxLines`, then scrolls.
// Tab moves to the next field; Return starts a new line.
class AppTextArea : public QWidget
{
    Q_OBJECT
public:
    AppTextArea(const QString &label, int maxLines, QWidget *parent = nullptr);

    QString label() const;
    QString text() const;
    void setText(const QString &text);
    void setHint(const QString &hint);
    // The box never shows fewer lines than this (1 unless set), even while empty.
    void setMinLines(int lines);
    QPlainTextEdit *editor() const { return m_editor; }
    // The lines the box shows now (1 .. maxLines).
    int visibleLines() const { return m_visibleLines; }

Q_SIGNALS:
    void textChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void fitToText();

    QLabel *m_label;
    QWidget *m_box;
    QPlainTextEdit *m_editor;
    int m_maxLines;
    int m_minLines = 1;
    int m_visibleLines = 1;
};

} // namespace quorvel
