#pragma once

#include <string>

namespace quorvel::backend {

class PgConnection;

// Installs backend/sql (as embedded in the program) with a database superuser connection. Each file
// is applied once and again only when its text changed; the files are written to be re-runnable.
class SchemaInstaller
{
public:
    static void install(PgConnection &admin);
    // A digest of every embedded SQL file: a database built from the same digest has the same schema.
    static std::string fingerprint();
    // Lets the gateway role log in over TCP with this password.
    static void setGatewayPassword(PgConnection &admin, const std::string &password);
};

} // namespace quorvel::backend
