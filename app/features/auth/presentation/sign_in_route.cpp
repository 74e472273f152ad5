#include "features/auth/presentation/sign_in_route.h"

#include "features/auth/presentation/auth_screen.h"

namespace quorvel {

const Provider<SignInRoute> signInRouteProvider("signInRouteProvider",
    [](AppContainer &c) { return std::make_shared<SignInRoute>([&c]() -> QWidget * { return new AuthScreen(c); }); });

QWidget *createSignInScreen(AppContainer &container)
{
    return (*container.read(signInRouteProvider))();
}

} // namespace quorvel
