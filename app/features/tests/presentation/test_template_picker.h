#pragma once

#include "features/tests/domain/standard_test_templates.h"

#include <QWidget>

#include <optional>

// moc cannot parse the coroutine headers; it needs nothing from them.
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

class QListView;

namespace quorvel {

// The sheet "Load Standard Template": every standard template in catalogue order, always all of
// them. Tapping one pops the sheet with that template's index in standardTestTemplates();
// dragging the header down or tapping outside dismisses it.
class TestTemplatePickerSheet : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kCaptionRole = Qt::UserRole + 1; // the entry's caption, from the list's model
    static constexpr int kRowHeight = 64;
    static constexpr qreal kMaxHeightFraction = 0.75; // of the screen it covers

    explicit TestTemplatePickerSheet(QWidget *parent = nullptr);

    QListView *list() const { return m_list; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void choose(int row);

    QWidget *m_body;
    QWidget *m_header;
    QListView *m_list;
    bool m_chosen = false;
    // A drag of the header: where it started and where the sheet stood.
    std::optional<qreal> m_dragStartY;
    int m_sheetTop = 0;
    qreal m_dragDistance = 0;
};

// "13 parameters · CBC": the count (the word stays plural for one) and the short name when the
// template has one.
QString testTemplateCaption(const TestTemplate &testTemplate);

// Opens the picker as a modal bottom sheet over `context`'s screen; completes with the chosen
// template, or none when the sheet was dismissed.
QCoro::Task<std::optional<TestTemplate>> showTestTemplatePicker(QWidget *context);

} // namespace quorvel
