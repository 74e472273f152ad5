#pragma once

// Driving the whole client through its widgets as a person at the desk would: find a field by the
// label it shows, a button by its text, a row of a list by what it says; press, type, choose; and
// keep a picture of the window after each step in a folder of the run's own.

#include "core/widgets/app_dropdown.h"
#include "core/widgets/app_text_area.h"
#include "core/widgets/app_text_field.h"
#include "core/widgets/registry_card_list.h"
#include "core/widgets/registry_table.h"
#include "core/widgets/row_actions.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QWidget>

#include <iostream>

#include <gtest/gtest.h>

namespace quorvel::test::walk {

// Whether `widget` is on show now (not merely created inside a hidden page).
inline bool onShow(const QWidget *widget)
{
    return widget && widget->isVisible() && widget->window() && widget->window()->isVisible();
}

// The first field on show under `root` whose label reads `label` (AppTextField, AppTextArea,
// AppDropdown: each names its label the same way).
template<typename Field>
Field *labelled(const QWidget *root, const QString &label)
{
    if (!root)
        return nullptr;
    for (Field *field : root->findChildren<Field *>()) {
        if (onShow(field) && field->label() == label)
            return field;
    }
    return nullptr;
}

// Every field's label on show under `root`, for a failure that says what was there instead.
template<typename Field>
QStringList labelsIn(const QWidget *root)
{
    QStringList labels;
    if (root) {
        for (Field *field : root->findChildren<Field *>()) {
            if (onShow(field))
                labels << field->label();
        }
    }
    return labels;
}

// The first button on show under `root` reading `text` (or, for icon buttons, with that tooltip
// or object name).
inline QAbstractButton *buttonNamed(const QWidget *root, const QString &text)
{
    if (!root)
        return nullptr;
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
        if (onShow(button) && (button->text() == text || button->toolTip() == text || button->objectName() == text))
            return button;
    }
    return nullptr;
}

inline QStringList buttonTextsIn(const QWidget *root)
{
    QStringList texts;
    if (root) {
        for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
            if (onShow(button))
                texts << (button->text().isEmpty() ? button->toolTip() : button->text());
        }
    }
    return texts;
}

// The texts of the labels on show under `root`.
inline QStringList shownTexts(const QWidget *root)
{
    QStringList texts;
    if (root) {
        for (const QLabel *label : root->findChildren<QLabel *>()) {
            if (onShow(label) && !label->text().isEmpty())
                texts << label->text();
        }
    }
    return texts;
}

// Types into a text field as a user does: clear it, then the keys.
inline void typeInto(AppTextField *field, const QString &text)
{
    ASSERT_TRUE(field);
    field->editor()->setFocus();
    field->editor()->selectAll();
    QTest::keyClick(field->editor(), Qt::Key_Delete);
    QTest::keyClicks(field->editor(), text);
    ASSERT_EQ(field->text(), text) << field->label().toStdString();
}

inline void typeInto(AppTextArea *area, const QString &text)
{
    ASSERT_TRUE(area);
    auto *editor = area->findChild<QPlainTextEdit *>();
    ASSERT_TRUE(editor);
    editor->setFocus();
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Delete);
    QTest::keyClicks(editor, text);
    ASSERT_EQ(area->text(), text) << area->label().toStdString();
}

// Chooses the entry reading `text` in a drop-down the way its popup does: the index changes and
// the box says it was activated.
inline void choose(QComboBox *box, const QString &text)
{
    ASSERT_TRUE(box);
    const int index = box->findText(text);
    ASSERT_GE(index, 0) << "no entry " << text.toStdString();
    box->setFocus();
    box->setCurrentIndex(index);
    Q_EMIT box->activated(index);
    ASSERT_EQ(box->currentText(), text);
}

// The list on show under `root`: its table where the width allows one, else its cards.
inline QAbstractItemView *visibleRows(const QWidget *root)
{
    if (!root)
        return nullptr;
    for (RegistryTable *table : root->findChildren<RegistryTable *>()) {
        if (onShow(table))
            return table;
    }
    for (RegistryCardList *cards : root->findChildren<RegistryCardList *>()) {
        if (onShow(cards))
            return cards;
    }
    return nullptr;
}

// The row of `model` with a cell whose text is `text`, or -1.
inline int rowShowing(const QAbstractItemModel *model, const QString &text)
{
    if (!model)
        return -1;
    for (int row = 0; row < model->rowCount(); ++row) {
        for (int column = 0; column < model->columnCount(); ++column) {
            if (model->index(row, column).data().toString() == text)
                return row;
        }
    }
    return -1;
}

// Every cell text of every row, for failures that show what the list held.
inline QStringList rowsOf(const QAbstractItemModel *model)
{
    QStringList rows;
    if (!model)
        return rows;
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column)
            cells << model->index(row, column).data().toString();
        rows << cells.join(QStringLiteral(" | "));
    }
    return rows;
}

// Presses the `action`th icon of a row, in a table or on a card, as a mouse does.
inline void pressRowAction(QAbstractItemView *view, int row, int action)
{
    ASSERT_TRUE(view);
    ASSERT_GE(row, 0);
    RowActions *actions = nullptr;
    if (auto *table = qobject_cast<RegistryTable *>(view))
        actions = table->rowActions();
    else if (auto *cards = qobject_cast<RegistryCardList *>(view))
        actions = cards->rowActions();
    ASSERT_TRUE(actions);
    view->scrollTo(view->model()->index(row, 0));
    const QList<QRect> buttons = actions->buttonRectsOf(row);
    ASSERT_LT(action, buttons.size());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, buttons.at(action).center());
}

// Clicks a row of a plain list view.
inline void pressListRow(QAbstractItemView *view, int row)
{
    ASSERT_TRUE(view);
    const QModelIndex index = view->model()->index(row, 0);
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
}

// Pictures of the window, numbered in the order they were taken, in a folder that starts without
// pictures.
class Screenshots
{
public:
    explicit Screenshots(const QString &folder)
        : m_folder(folder)
    {
        // Only the pictures of an earlier run go: the folder may be one the caller named.
        QDir().mkpath(m_folder);
        QDir dir(m_folder);
        for (const QString &old : dir.entryList({QStringLiteral("*.png")}, QDir::Files))
            dir.remove(old);
        std::cout << "[ screenshots ] " << m_folder.toStdString() << std::endl;
    }

    // Saves the whole window as "NN-name.png"; returns its path.
    QString take(QWidget *window, const QString &name)
    {
        if (!window)
            return {};
        // Layouts settle through posted events, some of which post more.
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        const QString path
            = QDir(m_folder).filePath(QStringLiteral("%1-%2.png").arg(++m_count, 2, 10, QLatin1Char('0')).arg(name));
        EXPECT_TRUE(window->grab().save(path, "PNG")) << path.toStdString();
        return path;
    }
    const QString &folder() const { return m_folder; }

private:
    QString m_folder;
    int m_count = 0;
};

} // namespace quorvel::test::walk
