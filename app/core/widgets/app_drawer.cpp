#include "core/widgets/app_drawer.h"

#include "core/theme/app_theme.h"
#include "core/widgets/animations.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quorvel {

namespace {
constexpr int kSlideMs = 250;
constexpr int kPanelRadius = 16;
constexpr int kEdgeGap = 56; // the barrier always shows at least this much of the host

class DrawerPanel : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(-kPanelRadius, 0, 0, 0), kPanelRadius, kPanelRadius);
        painter.fillPath(path, AppTheme::white);
    }
};
} // namespace

AppDrawer::AppDrawer(QWidget *host, int panelWidth)
    : QWidget(host)
    , m_host(host)
    , m_panelWidth(panelWidth)
    , m_panel(new DrawerPanel(this))
{
    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    setFocusPolicy(Qt::StrongFocus);
    host->installEventFilter(this);
    hide();
}

void AppDrawer::setContent(QWidget *content)
{
    if (m_content && m_content != content)
        m_content->deleteLater();
    m_content = content;
    if (content)
        m_panel->layout()->addWidget(content);
}

int AppDrawer::panelWidth() const
{
    return qMax(0, qMin(m_panelWidth, m_host->width() - kEdgeGap));
}

void AppDrawer::open()
{
    if (m_open)
        return;
    m_open = true;
    show();
    raise();
    place();
    setFocus(Qt::OtherFocusReason);
    animateTo(1.0);
    Q_EMIT opened();
}

void AppDrawer::close()
{
    if (!m_open)
        return;
    m_open = false;
    animateTo(0.0);
    Q_EMIT closed();
}

void AppDrawer::animateTo(qreal target)
{
    if (m_animation)
        m_animation->stop();
    const int ms = int(kSlideMs * std::abs(target - m_progress));
    m_animation = animateValue(
        this, m_progress, target, ms,
        [this](qreal value) {
            m_progress = value;
            place();
            update();
        },
        [this, target] {
            if (target == 0.0 && !m_open)
                hide();
        });
}

void AppDrawer::place()
{
    setGeometry(m_host->rect());
    const int w = panelWidth();
    const qreal eased = Curves::easeOutCubic().valueForProgress(m_progress);
    m_panel->setGeometry(int(std::round(-w + w * eased)), 0, w, height());
}

bool AppDrawer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && event->type() == QEvent::Resize && isVisible())
        place();
    return QWidget::eventFilter(watched, event);
}

void AppDrawer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor barrier = AppTheme::barrier;
    barrier.setAlphaF(barrier.alphaF() * float(m_progress));
    painter.fillRect(rect(), barrier);
}

void AppDrawer::mousePressEvent(QMouseEvent *event)
{
    if (!m_panel->geometry().contains(event->position().toPoint())) {
        event->accept();
        close();
        return;
    }
    QWidget::mousePressEvent(event);
}

void AppDrawer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace quorvel
