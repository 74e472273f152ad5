#include "core/theme/material_icons.h"

#include "core/diagnostics/startup_diagnostics.h"
#include "core/theme/app_fonts.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSet>

namespace quorvel {

namespace {

enum class Variant { Filled, Outlined, Round };

struct IconFont
{
    QString family;
    QHash<QString, char32_t> codepoints;
};

// Each variant's font and name table are loaded on first use, so start-up pays only for the
// fonts it draws.
const IconFont &iconFont(Variant variant)
{
    static IconFont fonts[3];
    static bool loaded[3] = {false, false, false};
    const int index = int(variant);
    if (loaded[index])
        return fonts[index];
    loaded[index] = true;

    static const char *files[3][2] = {
        {":/fonts/material-icons/MaterialIcons-Regular.ttf", ":/fonts/material-icons/codepoints-filled.txt"},
        {":/fonts/material-icons/MaterialIconsOutlined-Regular.otf", ":/fonts/material-icons/codepoints-outlined.txt"},
        {":/fonts/material-icons/MaterialIconsRound-Regular.otf", ":/fonts/material-icons/codepoints-round.txt"},
    };
    IconFont &font = fonts[index];
    font.family = AppFonts::loadFontFile(QString::fromLatin1(files[index][0]));
    QFile table(QString::fromLatin1(files[index][1]));
    if (!table.open(QIODevice::ReadOnly)) {
        StartupDiagnostics::log(
            QStringLiteral("MaterialIcons: cannot read ") + table.fileName() + QStringLiteral(" (non-fatal)"));
        return font;
    }
    // One "name hexcodepoint" per line; code points may lie beyond the basic plane.
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() != 2)
            continue;
        bool ok = false;
        const uint codepoint = parts[1].toUInt(&ok, 16);
        if (ok && codepoint > 0 && codepoint <= 0x10FFFF)
            font.codepoints.insert(QString::fromLatin1(parts[0]), char32_t(codepoint));
    }
    return font;
}

MaterialIcons::Glyph lookUp(Variant variant, const QString &base)
{
    const IconFont &font = iconFont(variant);
    auto it = font.codepoints.constFind(base);
    if (it == font.codepoints.constEnd() || font.family.isEmpty())
        return {};
    const char32_t codepoint = *it;
    return {font.family, QString::fromUcs4(&codepoint, 1)};
}

} // namespace

MaterialIcons::Glyph MaterialIcons::glyph(const QString &name)
{
    static QHash<QString, Glyph> cache;
    if (auto it = cache.constFind(name); it != cache.constEnd())
        return *it;

    Variant variant = Variant::Filled;
    QString base = name;
    if (name.endsWith(QLatin1String("_rounded"))) {
        variant = Variant::Round;
        base.chop(8);
    } else if (name.endsWith(QLatin1String("_outlined"))) {
        variant = Variant::Outlined;
        base.chop(9);
    }
    Glyph found = lookUp(variant, base);
    if (!found.isValid() && variant != Variant::Filled)
        found = lookUp(Variant::Filled, base);
    if (!found.isValid())
        StartupDiagnostics::log(QStringLiteral("MaterialIcons: unknown icon ") + name + QStringLiteral(" (non-fatal)"));
    cache.insert(name, found);
    return found;
}

QFont MaterialIcons::font(const Glyph &glyph, int pixelSize)
{
    QFont font(glyph.family);
    font.setPixelSize(qMax(1, pixelSize));
    font.setStyleStrategy(QFont::NoFontMerging);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

void MaterialIcons::paint(QPainter &painter, const QRectF &rect, const QString &name, const QColor &color)
{
    const Glyph g = glyph(name);
    if (!g.isValid() || rect.isEmpty())
        return;
    const qreal side = qMin(rect.width(), rect.height());
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font(g, qRound(side)));
    painter.setPen(color);
    const QRectF box(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.drawText(box, Qt::AlignCenter, g.text);
    painter.restore();
}

QPixmap MaterialIcons::pixmap(const QString &name, int size, const QColor &color, qreal devicePixelRatio)
{
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(painter, QRectF(0, 0, size, size), name, color);
    return pixmap;
}

QIcon MaterialIcons::icon(const QString &name, const QColor &color, int size)
{
    QIcon icon;
    icon.addPixmap(pixmap(name, size, color, 1.0));
    icon.addPixmap(pixmap(name, size, color, 2.0));
    return icon;
}

} // namespace quorvel
