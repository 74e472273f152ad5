#pragma once

#include <qcoro/qcorotask.h>

namespace quorvel {

// The operator console's access to every lab, through procedures the backend guards itself.
class AdminRepository
{
public:
    virtual ~AdminRepository() = default;
    // Whether the signed-in user is an operator; the error of the call passes through as it is.
    virtual QCoro::Task<bool> isCurrentUserAdmin() = 0;
};

} // namespace quorvel
