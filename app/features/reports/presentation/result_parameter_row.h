#pragma once

#include "features/reports/domain/lab_report.h"
#include "features/reports/domain/result_flag.h"

#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace quorvel {

class AppButton;
class ElidedLabel;
class IconView;
class ResultFlagBadge;

// A caption over a compact value input: white, radius 8, a grey outline that turns brand blue and
// thicker while focused. Return emits `enterPressed`; disabled it takes no text and no focus.
class ResultInputField : public QWidget
{
    Q_OBJECT
public:
    explicit ResultInputField(const QString &caption, QWidget *parent = nullptr);

    QLineEdit *editor() const { return m_editor; }
    qreal borderWidth() const;
    QColor borderColor() const;

Q_SIGNALS:
    void enterPressed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_box;
    QLineEdit *m_editor;
};

// A caption over a value that cannot be edited, on one line cut with an ellipsis, padded to line
// up with the input beside it.
class ReadOnlyField : public QWidget
{
    Q_OBJECT
public:
    ReadOnlyField(const QString &caption, const QString &value, QWidget *parent = nullptr);
    QString value() const;

private:
    ElidedLabel *m_value;
};

// One parameter of a result entry form: its name, a warning mark while critical and the flag's
// badge; under them the value input, the unit and the reference range (2 : 1 : 2). The card is
// light grey with a thin border, or red-tinted with a thicker red border while critical.
class ResultParameterRow : public QWidget
{
    Q_OBJECT
public:
    ResultParameterRow(const QString &parameterName, const std::optional<QString> &unit,
        const std::optional<QString> &referenceRange, QWidget *parent = nullptr);

    QString parameterName() const { return m_name; }
    QLineEdit *editor() const { return m_input->editor(); }
    ResultInputField *inputField() const { return m_input; }
    ReadOnlyField *unitField() const { return m_unit; }
    ReadOnlyField *rangeField() const { return m_range; }
    ResultFlagBadge *badge() const { return m_badge; }
    IconView *criticalIcon() const { return m_criticalIcon; }

    void setFlag(ResultFlag flag);
    ResultFlag flag() const;
    void setCritical(bool critical);
    bool isCritical() const { return m_critical; }
    void setInputEnabled(bool enabled);
    QColor background() const;
    QColor borderColor() const;
    qreal borderWidth() const;

Q_SIGNALS:
    // Every change of the value, with the whole new text.
    void valueChanged(const QString &text);
    void enterPressed();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    ResultInputField *m_input;
    ReadOnlyField *m_unit;
    ReadOnlyField *m_range;
    ResultFlagBadge *m_badge;
    IconView *m_criticalIcon;
    QWidget *m_criticalMark;
    bool m_critical = false;
};

// A saved result of a parameter the test no longer has: its name, marked as no longer in the
// test, with a Remove button; under them the stored value, unit and range, read-only (2 : 1 : 2
// as in the rows above). The card is the rows' grey with a dashed border.
class RetiredResultRow : public QWidget
{
    Q_OBJECT
public:
    explicit RetiredResultRow(const ReportParameterResult &result, QWidget *parent = nullptr);

    QString parameterName() const { return m_name; }
    ReadOnlyField *valueField() const { return m_value; }
    AppButton *removeButton() const { return m_remove; }

Q_SIGNALS:
    void removeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    ReadOnlyField *m_value;
    AppButton *m_remove;
};

// The saved results of parameters a test no longer has, under a heading that says so, one
// RetiredResultRow each in stored order. Remove takes a row off the form at once and tells the
// screen its index, so the next save drops it; the section hides when none is left.
class RetiredResultsSection : public QWidget
{
    Q_OBJECT
public:
    static inline const QString kHeading = QStringLiteral("No longer part of this test");
    static inline const QString kExplanation
        = QStringLiteral("Saved earlier for parameters this test no longer has. They stay on the report until you "
                         "remove them; a removal takes effect when you save.");

    explicit RetiredResultsSection(const QList<ReportParameterResult> &retired, QWidget *parent = nullptr);

    const QList<RetiredResultRow *> &rows() const { return m_rows; }
    void setRemoveEnabled(bool enabled);

Q_SIGNALS:
    // The row at `index` (among those left) was removed.
    void removed(qsizetype index);

private:
    void remove(RetiredResultRow *row);

    QVBoxLayout *m_column;
    QList<RetiredResultRow *> m_rows;
};

} // namespace quorvel
