#include "engine_application.h"

#include "startup.h"

#include <QApplication>
#include <QByteArray>

#include <memory>
#include <vector>

namespace quorvel {

namespace {

struct HostedApplication
{
    int users = 0;
    // QApplication keeps references to the count and the strings for its whole life.
    int argc = 0;
    std::vector<QByteArray> arguments;
    std::vector<char *> argv;
    std::unique_ptr<QApplication> application; // null when the process brought its own
};

HostedApplication &hosted()
{
    static HostedApplication state;
    return state;
}

} // namespace

bool EngineApplication::acquire(int argc, const char *const *argv)
{
    HostedApplication &state = hosted();
    if (QCoreApplication *existing = QCoreApplication::instance()) {
        // Widgets need a QApplication; a bare core application cannot host the view.
        if (!qobject_cast<QApplication *>(existing))
            return false;
        ++state.users;
        return true;
    }
    state.arguments.clear();
    state.arguments.emplace_back("quorvel");
    for (int i = 0; i < argc; ++i)
        state.arguments.emplace_back(argv[i] ? argv[i] : "");
    state.argv.clear();
    for (QByteArray &argument : state.arguments)
        state.argv.push_back(argument.data());
    state.argv.push_back(nullptr);
    state.argc = int(state.arguments.size());
    setApplicationIdentity();
    state.application = std::make_unique<QApplication>(state.argc, state.argv.data());
    // The program ends the run when its window closes; Qt never quits on its own.
    QApplication::setQuitOnLastWindowClosed(false);
    ++state.users;
    return true;
}

void EngineApplication::release()
{
    HostedApplication &state = hosted();
    if (state.users == 0 || --state.users > 0)
        return;
    state.application.reset();
}

} // namespace quorvel
