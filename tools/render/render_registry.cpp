#include "render_registry.h"

#include "core/theme/app_text_styles.h"
#include "core/theme/app_theme.h"
#include "core/widgets/navigator.h"
#include "core/widgets/text_label.h"
#include "features/lab_profile/presentation/lab_logo_reader.h"
#include "features/lab_profile/presentation/lab_profile_providers.h"

#include <QAbstractScrollArea>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvel::render {

QByteArray sampleLabLogoPng()
{
    QImage image(256, 256, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x0F, 0x9D, 0x58));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(8, 8, 240, 240));
    QFont font = painter.font();
    font.setPixelSize(110);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, 0, 256, 256), Qt::AlignCenter, QStringLiteral("SD"));
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

namespace {
class FixedLabProfile final : public LabProfileRepository
{
public:
    explicit FixedLabProfile(LabProfile profile)
        : m_profile(std::move(profile))
    { }
    QCoro::Task<LabProfile> getCurrentLabProfile() override
    {
        const LabProfile profile = m_profile;
        co_return profile;
    }
    QCoro::Task<LabProfile> updateReportSettings(QString, QString, QString, QString, QString, bool) override
    {
        return getCurrentLabProfile();
    }
    QCoro::Task<LabProfile> uploadLogo(QByteArray) override { return getCurrentLabProfile(); }
    QCoro::Task<LabProfile> removeLogo() override { return getCurrentLabProfile(); }

private:
    LabProfile m_profile;
};

class SampleLogoReader final : public LabLogoReader
{
public:
    QCoro::Task<std::optional<QByteArray>> read(std::optional<QString> logoPath) override
    {
        if (!logoPath)
            co_return std::nullopt;
        co_return sampleLabLogoPng();
    }
};
} // namespace

void provideSampleLabProfile(AppContainer &container, LabProfile profile)
{
    auto profiles = std::make_shared<FixedLabProfile>(std::move(profile));
    container.overrideWith(getCurrentLabProfileUseCaseProvider,
        [profiles](AppContainer &) { return std::make_shared<GetCurrentLabProfileUseCase>(profiles); });
}

void provideSampleLabLogo(AppContainer &container)
{
    container.overrideWithValue<LabLogoReader>(labLogoReaderProvider, std::make_shared<SampleLogoReader>());
}

void RenderContext::setScreen(QWidget *screen)
{
    navigator.pushAndRemoveAll(screen, Transition::none());
}

void scrollSectionPage(QWidget *screen, int offset)
{
    auto *page = screen ? screen->findChild<QAbstractScrollArea *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!page)
        return;
    QScrollBar *bar = page->verticalScrollBar();
    bar->setValue(offset < 0 ? bar->maximum() : offset);
}

RenderRegistry &RenderRegistry::instance()
{
    static RenderRegistry registry;
    return registry;
}

void RenderRegistry::add(Renderable renderable)
{
    m_items.push_back(std::move(renderable));
}

QList<Renderable> RenderRegistry::all() const
{
    QList<Renderable> out(m_items.begin(), m_items.end());
    std::sort(out.begin(), out.end(), [](const Renderable &a, const Renderable &b) { return a.name < b.name; });
    return out;
}

const Renderable *RenderRegistry::find(const QString &name) const
{
    for (const Renderable &item : m_items) {
        if (item.name == name)
            return &item;
    }
    return nullptr;
}

Registration::Registration(
    const char *name, const char *description, QSize size, std::function<void(RenderContext &)> build)
{
    RenderRegistry::instance().add(
        Renderable {QString::fromUtf8(name), QString::fromUtf8(description), size, std::move(build)});
}

Gallery::Gallery(Ground ground, int margin)
{
    setAutoFillBackground(ground != Ground::None);
    QPalette p = palette();
    p.setColor(QPalette::Window, ground == Ground::Page ? AppTheme::lightFill : AppTheme::white);
    setPalette(p);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(margin, margin, margin, margin);
    auto *items = new QWidget(this);
    m_column = new QVBoxLayout(items);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    outer->addWidget(items);
    outer->addStretch(1);
}

QWidget *Gallery::add(const QString &caption, QWidget *widget, bool stretch)
{
    if (m_column->count() > 0)
        m_column->addSpacing(18);
    if (!caption.isEmpty()) {
        m_column->addWidget(makeLabel(caption, AppTextStyles::caption().withSize(11).withColor(AppTheme::faint), this));
        m_column->addSpacing(6);
    }
    m_column->addWidget(widget, 0, stretch ? Qt::Alignment() : Qt::AlignLeft);
    return widget;
}

} // namespace quorvel::render
