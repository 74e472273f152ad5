// quorvel-backend: the backend service for development, tests and demos.

#include "gateway.h"
#include "http_server.h"
#include "local_cluster.h"
#include "memory_trim.h"
#include "pg_pool.h"
#include "schema_installer.h"
#include "service_options.h"
#include "span_figures_rebuilder.h"

#include "crypto.h"

#include <signal.h>

#include <iostream>
#include <optional>

using namespace quorvel::backend;

int main(int argc, char **argv)
{
    // Runs before any other thread exists, as the allocator setup requires.
    configureAllocator();
    std::optional<ServiceOptions> options;
    try {
        // An empty result means usage was asked for, so the program exits with 0; a parse
        // exception exits with 2.
        options = ServiceOptions::parse(argc, argv);
        if (!options) {
            std::cout << ServiceOptions::usage();
            return 0;
        }
    } catch (const std::exception &error) {
        std::cerr << "quorvel-backend: " << error.what() << "\n";
        return 2;
    }

    // SIGINT and SIGTERM are waited for below, on the main thread, after everything is up.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // The signals are blocked before any thread is created, and threads inherit the creating
    // thread's mask. So SIGINT and SIGTERM stay pending for the sigwait below instead of reaching
    // a worker.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A write to a client that has gone away then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    // Every client connection is a descriptor: the service takes all the system allows it, and
    // bounds its connections below that.
    std::cout << "quorvel-backend: " << HttpServer::raiseDescriptorLimit() << std::endl;

    // Declared outside the try so that the catch can stop a PostgreSQL that was already started.
    std::unique_ptr<LocalCluster> cluster;
    try {
        GatewayConfig config = options->gateway;
        std::string adminDb = options->adminDb;
        if (options->localPostgres) {
            const auto say = [](const std::string &line) { std::cout << "quorvel-backend: " << line << std::endl; };
            cluster = std::make_unique<LocalCluster>(
                LocalClusterOptions {options->dataDir / "postgres", options->dbPort, false, {}, say});
            std::cout << "quorvel-backend: starting PostgreSQL in " << (options->dataDir / "postgres").string()
                      << " on 127.0.0.1:" << options->dbPort << std::endl;
            cluster->start();
            adminDb = cluster->adminConnInfo();
            const std::string password = readOrCreateSecret(options->dataDir / "gateway-db-password", randomToken(24));
            PgConnection admin(adminDb);
            // The schema is installed before the gateway starts, and the admin connection closes
            // at the end of this block.
            SchemaInstaller::install(admin);
            SchemaInstaller::setGatewayPassword(admin, password);
            // The gateway connects through its own password-protected role, not the admin
            // connection.
            config.dbConnInfo = cluster->gatewayConnInfo(password);
        } else if (!adminDb.empty()) {
            PgConnection admin(adminDb);
            SchemaInstaller::install(admin);
        }

        Gateway gateway(config);
        gateway.start();
        // Figures the schema left to rebuild are rebuilt while the service answers.
        std::optional<SpanFiguresRebuilder> rebuilder;
        if (!adminDb.empty()) {
            rebuilder.emplace(
                adminDb, [](const std::string &line) { std::cerr << "quorvel-backend: " << line << "\n"; });
            rebuilder->start();
        } else {
            // Said once, so that an operator knows why a lab's figures may stay summed from its rows.
            std::cerr << "quorvel-backend: no admin connection (--admin-db or --local-postgres): span figures left "
                         "to rebuild are not rebuilt here; run select private.span_figures_rebuild_step(5000) until "
                         "it answers false\n";
        }
        gateway.configureOperators(options->operators);
        if (options->writeEnvFile)
            writeEnvFile(*options->writeEnvFile, gateway.baseUrl(), config.publishableKey);
        std::cout << "quorvel-backend: listening on " << gateway.baseUrl() << "\n"
                  << "SUPABASE_URL=" << gateway.baseUrl() << "\n"
                  << "SUPABASE_PUBLISHABLE_KEY=" << config.publishableKey << std::endl;

        int received = 0;
        sigwait(&stopSignals, &received);
        std::cout << "quorvel-backend: stopping" << std::endl;
        // Shutdown runs in reverse order of start-up: the rebuilder and the gateway stop before
        // the cluster that both of them use.
        if (rebuilder)
            rebuilder->stop();
        gateway.stop();
        if (cluster)
            cluster->stop();
    } catch (const std::exception &error) {
        std::cerr << "quorvel-backend: " << error.what() << "\n";
        // A failure during start-up or shutdown still stops a local cluster, so no PostgreSQL is
        // left running, and the program exits with 1.
        if (cluster)
            cluster->stop();
        return 1;
    }
    return 0;
}
