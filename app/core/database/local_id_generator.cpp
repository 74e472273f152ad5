#include "core/database/local_id_generator.h"

#include <QUuid>

namespace quorvel {

QString LocalIdGenerator::generate()
{
    // Qt draws version-4 UUIDs from the system's secure random source.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

} // namespace quorvel
