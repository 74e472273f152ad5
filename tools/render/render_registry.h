#pragma once

// The screens and components the renderer can draw. Each source file of the renderer registers
// its own with QUORVEL_RENDERABLE, so adding a screen never touches the others.

#include <QList>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QVBoxLayout;

namespace quorvel {

class AppContainer;
struct LabProfile;
class Navigator;
class QuorvelApp;

namespace render {

struct RenderContext
{
    QuorvelApp &window; // the root application, already at the requested size
    Navigator &navigator;
    AppContainer &container;
    QSize size;
    // Run in order once the window is shown and laid out, before the picture is taken (to focus
    // a field, open a dialog, show a message ...).
    std::vector<std::function<void()>> afterShow;

    // Makes `screen` the window's only screen.
    void setScreen(QWidget *screen);
};

struct Renderable
{
    QString name;
    QString description;
    QSize defaultSize;
    std::function<void(RenderContext &)> build;
};

class RenderRegistry
{
public:
    static RenderRegistry &instance();
    void add(Renderable renderable);
    QList<Renderable> all() const; // sorted by name
    const Renderable *find(const QString &name) const;

private:
    std::vector<Renderable> m_items;
};

struct Registration
{
    Registration(const char *name, const char *description, QSize size, std::function<void(RenderContext &)> build);
};

// A lab's own logo as a lab would upload it (a green round mark with its initials), read for any
// logo path the screens ask for.
QByteArray sampleLabLogoPng();
void provideSampleLabLogo(AppContainer &container);
// `profile` as the lab profile, loaded at once.
void provideSampleLabProfile(AppContainer &container, LabProfile profile);

// Scrolls the page of a dashboard section `screen` (its scroll area) by `offset` pixels, to its end
// when negative.
void scrollSectionPage(QWidget *screen, int offset);

// A page that stacks components, each under a small caption, on a white or page-coloured ground.
class Gallery : public QWidget
{
public:
    enum class Ground { White, Page, None };
    explicit Gallery(Ground ground = Ground::White, int margin = 24);
    // Adds `widget` under `caption`; `stretch` makes it take the full width.
    QWidget *add(const QString &caption, QWidget *widget, bool stretch = true);
    QVBoxLayout *column() const { return m_column; }

private:
    QVBoxLayout *m_column;
};

} // namespace render
} // namespace quorvel

#define QUORVEL_RENDER_CONCAT_(a, b) a##b
#define QUORVEL_RENDER_CONCAT(a, b) QUORVEL_RENDER_CONCAT_(a, b)
// QUORVEL_RENDERABLE("name", "what it shows", QSize(w, h), [](RenderContext &ctx) { ... });
#define QUORVEL_RENDERABLE(name, description, size, ...)                                                               \
    static const ::quorvel::render::Registration QUORVEL_RENDER_CONCAT(quorvelRenderable_, __COUNTER__)(                  \
        name, description, size, __VA_ARGS__)
