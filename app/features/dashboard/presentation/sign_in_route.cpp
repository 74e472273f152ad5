#include "features/dashboard/presentation/sign_in_route.h"

#include "features/dashboard/presentation/dashboard_section.h"

namespace quorvel {

namespace {
SignInScreenFactory &factory()
{
    static SignInScreenFactory instance;
    return instance;
}
} // namespace

void setSignInScreenFactory(SignInScreenFactory f)
{
    factory() = std::move(f);
}

QWidget *createSignInScreen()
{
    if (factory())
        return factory()();
    auto *screen = new PlaceholderScreen(QStringLiteral("Login / Sign Up"));
    screen->setObjectName(QStringLiteral("AuthScreen"));
    return screen;
}

} // namespace quorvel
