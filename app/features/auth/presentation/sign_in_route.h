#pragma once

#include "core/di/app_container.h"

#include <QWidget>

#include <functional>

namespace quorvel {

// Makes the screen both logouts leave the user on: the sign-in screen. Tests put a plain page in
// its place.
using SignInRoute = std::function<QWidget *()>;
extern const Provider<SignInRoute> signInRouteProvider;

QWidget *createSignInScreen(AppContainer &container);

} // namespace quorvel
