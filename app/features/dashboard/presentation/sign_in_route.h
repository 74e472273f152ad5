#pragma once

#include <QWidget>

#include <functional>

namespace quorvel {

// The screen both logouts leave the user on. The sign-in screen is registered here by its own
// feature (and by tests); until then a plain titled page stands in.
using SignInScreenFactory = std::function<QWidget *()>;

void setSignInScreenFactory(SignInScreenFactory factory);
QWidget *createSignInScreen();

} // namespace quorvel
