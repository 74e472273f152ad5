#include "schema_installer.h"

#include "crypto.h"
#include "embedded_sql.h"
#include "pg_pool.h"

namespace quorvel::backend {

namespace {

constexpr const char *kInstallLock = "7261736";

} // namespace

void SchemaInstaller::install(PgConnection &admin)
{
    // Two services starting against one database must not install at the same time.
    admin.exec("select pg_advisory_lock($1::bigint)", {kInstallLock});
    try {
        admin.execScript(
            "create schema if not exists private;"
            "revoke all on schema private from public;"
            "create table if not exists private.schema_files ("
            "  name text primary key, checksum text not null, applied_at timestamptz not null default now())");
        for (const EmbeddedSqlFile &file : embeddedSqlFiles()) {
            const std::string checksum = sha256Hex(file.sql);
            const PgResult applied
                = admin.exec("select checksum from private.schema_files where name = $1", {std::string(file.name)});
            if (applied.rows() > 0 && applied.text(0, 0) == checksum)
                continue;
            PgTransaction transaction(admin);
            admin.execScript(std::string(file.sql));
            admin.exec("insert into private.schema_files (name, checksum) values ($1, $2) "
                       "on conflict (name) do update set checksum = excluded.checksum, applied_at = now()",
                {std::string(file.name), checksum});
            transaction.commit();
        }
    } catch (...) {
        try {
            admin.exec("select pg_advisory_unlock($1::bigint)", {kInstallLock});
        } catch (const std::exception &) { }
        throw;
    }
    admin.exec("select pg_advisory_unlock($1::bigint)", {kInstallLock});
}

std::string SchemaInstaller::fingerprint()
{
    std::string all;
    for (const EmbeddedSqlFile &file : embeddedSqlFiles()) {
        all += file.name;
        all += '\0';
        all += file.sql;
        all += '\0';
    }
    return sha256Hex(all);
}

void SchemaInstaller::setGatewayPassword(PgConnection &admin, const std::string &password)
{
    admin.exec("select private.set_login_password('quorvel_gateway', $1)", {password});
}

} // namespace quorvel::backend
