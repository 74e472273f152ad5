#include "features/lab_profile/presentation/logo_manager.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/theme/material_icons.h"
#include "core/widgets/app_button.h"
#include "core/widgets/painting.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/text_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace quorvel {

namespace {
constexpr int kThumbnail = 44;

// The picture scaled into the thumbnail, or a white square with an image icon.
QPixmap thumbnailPixmap(const std::optional<QByteArray> &picked, qreal ratio)
{
    const int side = qRound(kThumbnail * ratio);
    QPixmap canvas(side, side);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0.5, 0.5, kThumbnail - 1, kThumbnail - 1);
    paintRoundedBox(painter, box, 8, AppTheme::white, AppTheme::border);
    QPixmap picture;
    if (picked && picture.loadFromData(*picked)) {
        const QSizeF fitted
            = QSizeF(picture.size()).scaled(QSizeF(kThumbnail - 6, kThumbnail - 6), Qt::KeepAspectRatio);
        const QRectF at(QPointF((kThumbnail - fitted.width()) / 2, (kThumbnail - fitted.height()) / 2), fitted);
        painter.drawPixmap(at, picture, QRectF(picture.rect()));
    } else {
        MaterialIcons::paint(painter, QRectF(11, 11, 22, 22), QStringLiteral("image_outlined"), AppTheme::faint);
    }
    return canvas;
}
} // namespace

LogoManager::LogoManager(std::function<void()> onPick, std::function<void()> onRemove, QWidget *parent)
    : QWidget(parent)
    , m_onPick(std::move(onPick))
    , m_onRemove(std::move(onRemove))
{
    setObjectName(QStringLiteral("LogoManager"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void LogoManager::setState(
    const std::optional<QByteArray> &picked, bool onFile, bool busy, const std::optional<QByteArray> &stored)
{
    if (picked == m_picked && onFile == m_onFile && busy == m_busy && stored == m_stored)
        return;
    m_picked = picked;
    m_onFile = onFile;
    m_busy = busy;
    m_stored = stored;
    rebuild();
}

QString LogoManager::caption() const
{
    return m_caption ? m_caption->text() : QString();
}

void LogoManager::rebuild()
{
    // The old content goes later: one of its buttons may be the one being clicked.
    if (m_content) {
        layout()->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    m_upload = m_replace = m_remove = nullptr;
    m_spinner = nullptr;
    m_thumbnail = nullptr;
    m_caption = nullptr;

    if (!showsPanel()) {
        m_content = new QWidget(this);
        auto *row = new QHBoxLayout(m_content);
        row->setContentsMargins(0, 0, 0, 0);
        m_upload = new AppButton(QStringLiteral("Upload Logo"), AppButton::Variant::Outlined,
            m_busy ? QString() : QStringLiteral("image_outlined"), m_content);
        m_upload->setObjectName(QStringLiteral("Upload Logo"));
        if (m_busy) {
            auto *spinner = new ProgressSpinner(16, 2, AppTheme::brandBlue, m_upload);
            spinner->setObjectName(QStringLiteral("logoBusy"));
            spinner->move(16, (m_upload->sizeHint().height() - 16) / 2);
            m_upload->setPadding(QMargins(42, 0, 18, 0));
            m_spinner = spinner;
            m_upload->setEnabled(false);
        }
        connect(m_upload, &QAbstractButton::clicked, this, [this] {
            if (m_onPick)
                m_onPick();
        });
        row->addWidget(m_upload);
        row->addStretch(1);
        layout()->addWidget(m_content);
        return;
    }

    auto *panel = new RoundedBox(AppTheme::lightFill, AppTheme::border, 12, this);
    m_content = panel;
    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    m_thumbnail = new QLabel(panel);
    m_thumbnail->setObjectName(QStringLiteral("logoThumbnail"));
    m_thumbnail->setFixedSize(kThumbnail, kThumbnail);
    m_thumbnail->setPixmap(thumbnailPixmap(m_picked ? m_picked : m_stored, devicePixelRatioF()));
    row->addWidget(m_thumbnail);
    m_caption = makeLabel(m_picked ? QStringLiteral("New logo uploaded") : QStringLiteral("Logo on file"),
        AppTextStyles::body().withSize(13).withWeight(600), panel);
    row->addWidget(m_caption, 1);
    if (m_busy) {
        auto *spinner = new ProgressSpinner(18, 2, AppTheme::brandBlue, panel);
        spinner->setObjectName(QStringLiteral("logoBusy"));
        m_spinner = spinner;
        row->addWidget(spinner);
        row->addSpacing(8);
    } else {
        const auto action = [&](const QString &label, const QColor &color, const std::function<void()> &handler) {
            auto *button = new AppButton(label, AppButton::Variant::Text, QString(), panel);
            button->setObjectName(label);
            button->setAccent(color);
            button->setLabelWeight(600);
            connect(button, &QAbstractButton::clicked, this, [handler] {
                if (handler)
                    handler();
            });
            row->addWidget(button);
            return button;
        };
        m_replace = action(QStringLiteral("Replace"), AppTheme::brandBlue, m_onPick);
        m_remove = action(QStringLiteral("Remove"), AppTheme::dangerRed, m_onRemove);
    }
    layout()->addWidget(m_content);
}

} // namespace quorvel
