#pragma once

#include <QString>

namespace quorvel {

// Identifiers of local rows and outbox items: random UUIDs of version 4 as 36 lower-case
// characters with hyphens.
class LocalIdGenerator
{
public:
    static QString generate();
};

} // namespace quorvel
