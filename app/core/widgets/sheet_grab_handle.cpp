#include "core/widgets/sheet_grab_handle.h"

#include "core/theme/app_theme.h"
#include "core/widgets/painting.h"

#include <QPainter>

namespace quorvel {

SheetGrabHandle::SheetGrabHandle(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(40, 4);
}

void SheetGrabHandle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintRoundedBox(painter, rect(), height() / 2.0, AppTheme::withOpacity(AppTheme::muted, 0.4));
}

} // namespace quorvel
