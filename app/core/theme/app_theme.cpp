#include "core/theme/app_theme.h"

#include "core/theme/app_fonts.h"
#include "core/theme/app_text_styles.h"
#include "core/theme/quorvel_style.h"

#include <QApplication>

namespace quorvel {

namespace {

int &styleSheetHolds()
{
    static int count = 0;
    return count;
}

QString rgba(const QColor &color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

QString hex(const QColor &color)
{
    return color.name(QColor::HexRgb);
}

// Keys in the template below are replaced by the theme's tokens.
QString styleSheetTemplate()
{
    return QStringLiteral(R"QSS(
QToolTip {
    background-color: @ink; color: @white; border: none; border-radius: 6px;
    padding: 5px 8px; font-size: 11px; font-weight: 400;
}
QLineEdit, QPlainTextEdit, QTextEdit, QAbstractSpinBox, QComboBox {
    background-color: @lightFill; color: @ink; border: 1px solid @border; border-radius: 12px;
    padding: 13px 15px; font-size: 14px; selection-background-color: @brand; selection-color: @white;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QAbstractSpinBox:focus, QComboBox:focus {
    border: 1px solid @brand;
}
QLineEdit[error="true"], QPlainTextEdit[error="true"], QTextEdit[error="true"] {
    border: 1px solid @danger;
}
QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled, QAbstractSpinBox:disabled, QComboBox:disabled {
    color: @muted;
}
QLineEdit[bare="true"], QPlainTextEdit[bare="true"] {
    background: transparent; border: none; padding: 0px; border-radius: 0px;
}
QComboBox::drop-down { border: none; width: 32px; }
QComboBox QAbstractItemView {
    background: @white; border: 1px solid @border; selection-background-color: @blueTint; selection-color: @ink;
    outline: none; padding: 4px;
}
QPushButton {
    background-color: @brand; color: @white; border: none; border-radius: 12px;
    padding: 16px 24px; font-size: 15px; font-weight: 600;
}
QPushButton:hover { background-color: @brandHover; }
QPushButton:pressed { background-color: @brandPressed; }
QPushButton:disabled { background-color: @brandDisabled; }
QPushButton[variant="outlined"] {
    background-color: transparent; color: @brand; border: 1px solid @border; border-radius: 10px;
    padding: 10px 16px; font-size: 14px;
}
QPushButton[variant="outlined"]:hover { background-color: @brandTint6; }
QPushButton[variant="outlined"]:pressed { background-color: @brandTint12; }
QPushButton[variant="text"] {
    background-color: transparent; color: @brand; border: none; border-radius: 10px;
    padding: 8px 12px; font-size: 14px;
}
QPushButton[variant="text"]:hover { background-color: @brandTint6; }
QPushButton[variant="text"]:pressed { background-color: @brandTint12; }
QDialog, QMessageBox { background-color: @white; }
QMenu {
    background-color: @white; border: 1px solid @border; border-radius: 10px; padding: 6px;
}
QMenu::item { padding: 8px 16px; border-radius: 6px; color: @ink; }
QMenu::item:selected { background-color: @lightFill; }
QMenu::separator { height: 1px; background: @border; margin: 4px 8px; }
QTableView, QListView, QTreeView {
    background-color: @white; border: 1px solid @border; border-radius: 12px; gridline-color: @border;
    selection-background-color: @blueTint; selection-color: @ink; outline: none;
}
QHeaderView::section {
    background-color: @lightFill; color: @muted; border: none; border-bottom: 1px solid @border;
    padding: 10px 12px; font-size: 13px; font-weight: 600;
}
QAbstractScrollArea::corner { background: transparent; border: none; }
QScrollBar:vertical {
    background: transparent; border: none; width: 10px; margin: 4px 2px 4px 0px;
}
QScrollBar:horizontal {
    background: transparent; border: none; height: 10px; margin: 0px 4px 2px 4px;
}
QScrollBar::handle:vertical {
    background: @thumb; border-radius: 3px; min-height: 32px; margin: 0px 0px 0px 2px;
}
QScrollBar::handle:horizontal {
    background: @thumb; border-radius: 3px; min-width: 32px; margin: 2px 0px 0px 0px;
}
QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover {
    background: @thumbHover; border-radius: 4px; margin: 0px;
}
QScrollBar::handle:vertical:pressed, QScrollBar::handle:horizontal:pressed {
    background: @thumbDragged; border-radius: 4px; margin: 0px;
}
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QCalendarWidget QWidget#qt_calendar_navigationbar { background-color: @white; }
QCalendarWidget QToolButton {
    color: @ink; background: transparent; border: none; border-radius: 8px; padding: 6px 10px;
    font-size: 14px; font-weight: 600;
}
QCalendarWidget QToolButton:hover { background-color: @lightFill; }
QCalendarWidget QToolButton::menu-indicator { image: none; width: 0px; }
QCalendarWidget QSpinBox {
    background: @lightFill; border: 1px solid @border; border-radius: 8px; padding: 4px 6px; font-size: 14px;
}
QCalendarWidget QAbstractItemView {
    background-color: @white; color: @ink; border: none; outline: none; font-size: 13px;
    selection-background-color: @brand; selection-color: @white;
}
QCalendarWidget QAbstractItemView:disabled { color: @faint; }
)QSS");
}

} // namespace

QColor AppTheme::withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(float(qBound<qreal>(0.0, opacity, 1.0)));
    return color;
}

QColor AppTheme::blend(const QColor &base, const QColor &overlay, qreal opacity)
{
    const auto mix = [opacity](int a, int b) { return int(a + (b - a) * opacity + 0.5); };
    return QColor(mix(base.red(), overlay.red()), mix(base.green(), overlay.green()), mix(base.blue(), overlay.blue()));
}

ThemeData AppTheme::light()
{
    ThemeData theme;
    AppFonts::ensureLoaded();
    theme.font = AppTextStyles::body().font();
    theme.themeAnimationMs = themeAnimationMs;
    theme.pageTransitionMs = pageTransitionMs;
    theme.tooltipWaitMs = tooltipWaitMs;

    QPalette &p = theme.palette;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, white);
        p.setColor(group, QPalette::Base, white);
        p.setColor(group, QPalette::AlternateBase, lightFill);
        p.setColor(group, QPalette::Button, white);
        p.setColor(group, QPalette::Light, white);
        p.setColor(group, QPalette::Midlight, lightFill);
        p.setColor(group, QPalette::Mid, border);
        p.setColor(group, QPalette::Dark, faint);
        p.setColor(group, QPalette::Shadow, withOpacity(ink, 0.2));
        p.setColor(group, QPalette::Highlight, brandBlue);
        p.setColor(group, QPalette::HighlightedText, white);
        p.setColor(group, QPalette::Link, brandBlue);
        p.setColor(group, QPalette::LinkVisited, brandBlue);
        p.setColor(group, QPalette::ToolTipBase, ink);
        p.setColor(group, QPalette::ToolTipText, white);
        p.setColor(group, QPalette::PlaceholderText, faint);
        const QColor text = group == QPalette::Disabled ? faint : ink;
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::BrightText, white);
    }

    const QList<QPair<QString, QString>> tokens = {
        {QStringLiteral("@brandHover"), hex(blend(brandBlue, white, hoveredOverlay))},
        {QStringLiteral("@brandPressed"), hex(blend(brandBlue, white, pressedOverlay))},
        {QStringLiteral("@brandDisabled"), rgba(withOpacity(brandBlue, 0.6))},
        {QStringLiteral("@brandTint6"), rgba(withOpacity(brandBlue, hoveredOverlay))},
        {QStringLiteral("@brandTint12"), rgba(withOpacity(brandBlue, pressedOverlay))},
        {QStringLiteral("@thumbDragged"), rgba(withOpacity(brandBlue, 0.55))},
        {QStringLiteral("@thumbHover"), rgba(withOpacity(muted, 0.45))},
        {QStringLiteral("@thumb"), rgba(withOpacity(muted, 0.25))},
        {QStringLiteral("@brand"), hex(brandBlue)},
        {QStringLiteral("@danger"), hex(dangerRed)},
        {QStringLiteral("@ink"), hex(ink)},
        {QStringLiteral("@muted"), hex(muted)},
        {QStringLiteral("@faint"), hex(faint)},
        {QStringLiteral("@border"), hex(border)},
        {QStringLiteral("@lightFill"), hex(lightFill)},
        {QStringLiteral("@blueTint"), hex(blueTint)},
        {QStringLiteral("@white"), hex(white)},
    };
    theme.styleSheet = styleSheetTemplate();
    // Longer keys first, so "@brandHover" is not read as "@brand" followed by "Hover".
    for (const auto &[key, value] : tokens)
        theme.styleSheet.replace(key, value);
    return theme;
}

AppTheme::Hold::Hold()
{
    ++styleSheetHolds();
}

AppTheme::Hold::~Hold()
{
    --styleSheetHolds();
}

void ThemeData::apply() const
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    if (!qobject_cast<QuorvelStyle *>(QApplication::style()))
        QApplication::setStyle(new QuorvelStyle);
    QApplication::setFont(font);
    QApplication::setPalette(palette);
    if (styleSheetHolds() == 0 && app->styleSheet() != styleSheet)
        app->setStyleSheet(styleSheet);
}

} // namespace quorvel
