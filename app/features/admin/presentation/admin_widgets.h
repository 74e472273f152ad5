#pragma once

// Pieces the console's pages share: section cards, label-value rows, the drawn tables and the
// centred failure panel.

#include "core/theme/app_text_styles.h"
#include "core/widgets/painting.h"
#include "core/widgets/registry_table.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace quorvel {

class AppButton;

// The console's own layout pieces; other features have their own detail rows.
namespace admin {

// A title in 15-point semi-bold above a content, in a white bordered box with rounded corners.
class SectionCard : public RoundedBox
{
    Q_OBJECT
public:
    SectionCard(const QString &title, QWidget *content, QWidget *parent = nullptr);
    QString title() const;

private:
    QLabel *m_title;
};

// A label in small grey text in a 130-pixel column, then the value.
class DetailRow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kLabelWidth = 130;
    DetailRow(const QString &label, const QString &value, QWidget *parent = nullptr);
    QString value() const;

private:
    QLabel *m_value;
};

} // namespace admin

// One cell of an AdminTable: lines of text in their styles, or an icon.
struct AdminCell
{
    QStringList lines;
    QList<TextStyle> styles; // one per line; the last one serves the lines after it
    QString icon;
    QColor iconColor;
    int maxLines = 1; // a single text wraps over up to this many lines, then is cut
};

class AdminTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit AdminTableModel(QStringList headers, QObject *parent = nullptr);
    void setRows(QList<QList<AdminCell>> rows);
    const AdminCell &cell(const QModelIndex &index) const;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_headers.size());
    }
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QStringList m_headers;
    QList<QList<AdminCell>> m_rows;
};

// A drawn table in a white bordered box with rounded corners and a shaded header row.
class AdminTable : public BorderedPanel
{
    Q_OBJECT
public:
    AdminTable(QStringList headers, QList<RegistryColumn> columns, QWidget *parent = nullptr);
    AdminTableModel *model() const { return m_model; }
    RegistryTable *view() const { return m_view; }

private:
    AdminTableModel *m_model;
    RegistryTable *m_view;
};

// In the centre: a red error icon, the message and, when given, a "Try again" text button.
class CenteredFailure : public QWidget
{
    Q_OBJECT
public:
    CenteredFailure(const QString &message, std::function<void()> onRetry, QWidget *parent = nullptr);
    QString message() const { return m_message; }
    AppButton *retryButton() const { return m_retry; }

private:
    QString m_message;
    AppButton *m_retry = nullptr;
};

// Centres `child` in a new widget (for the spinner and the one-line states).
QWidget *centred(QWidget *child, QWidget *parent = nullptr);
// The page's spinner while it loads, in the centre.
QWidget *centredSpinner(QWidget *parent);
// Hides and later deletes what `shown` points at (a state may be replaced from inside its own
// "Try again"), and forgets it.
void retire(QWidget *&shown);

} // namespace quorvel
