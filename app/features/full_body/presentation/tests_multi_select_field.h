#pragma once

#include "core/di/app_container.h"
#include "core/widgets/painting.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace quorvel {

class PrimaryButton;
class TestsController;

// The selection of the picker: ordered, each name once. A new name goes to the end; a name
// already there keeps its place.
class OrderedNameSet
{
public:
    explicit OrderedNameSet(const QStringList &names = {});
    void add(const QString &name);
    void remove(const QString &name);
    bool contains(const QString &name) const { return m_names.contains(name); }
    const QStringList &names() const { return m_names; }

private:
    QStringList m_names;
};

// Ticks the catalogue's active tests, by exact name, and gives the selection back in its order
// from "Done". Names selected but without a row here (inactive or removed tests) stay selected.
class TestsPickerSheet : public QWidget
{
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Select Tests");

    TestsPickerSheet(AppContainer &container, const QStringList &selected, QWidget *parent = nullptr);
    ~TestsPickerSheet() override;

    QStringList selected() const { return m_selected.names(); }
    QList<QCheckBox *> rows() const { return m_rows; }
    QLabel *countLabel() const { return m_count; }
    PrimaryButton *doneButton() const { return m_done; }
    QString listMessage() const; // the loading/failure/empty text, "" while rows show

private:
    void rebuild();
    void refreshCount();

    ProviderWatch<TestsController> m_watch;
    std::shared_ptr<TestsController> m_controller;
    QMetaObject::Connection m_connection;
    OrderedNameSet m_selected;
    QLabel *m_count;
    QLabel *m_message;
    QWidget *m_listHost;
    QVBoxLayout *m_list;
    QList<QCheckBox *> m_rows;
    PrimaryButton *m_done;
};

// Opens the picker as a bottom sheet; the list from "Done", or none when dismissed.
QCoro::Task<std::optional<QStringList>> showTestsPicker(
    AppContainer &container, QWidget *context, const QStringList &selected);

// The "Tests" field of a form: the chosen names joined with " + " (at most two lines), or a
// grey "Select one or more tests". A press opens the picker; its "Done" list replaces the
// selection through `onChanged`, also when unchanged.
class TestsMultiSelectField : public QWidget
{
    Q_OBJECT
public:
    using OnChanged = std::function<void(const QStringList &)>;
    static inline const QString kPlaceholder = QStringLiteral("Select one or more tests");

    TestsMultiSelectField(AppContainer &container, OnChanged onChanged, QWidget *parent = nullptr);

    void setSelected(const QStringList &names);
    QStringList selected() const { return m_selected; }
    QString shownText() const;
    QWidget *box() const { return m_box; }

    QCoro::Task<> openPicker();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AppContainer &m_container;
    OnChanged m_onChanged;
    QStringList m_selected;
    BorderedPanel *m_box;
    QLabel *m_text;
};

} // namespace quorvel
