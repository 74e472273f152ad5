#pragma once

#include "core/utils/errors.h"

namespace quorvel {

// Every failure of the account operations that reaches a screen: one complete sentence.
class AuthFailure : public UserFacingError
{
public:
    using UserFacingError::UserFacingError;
};

} // namespace quorvel
