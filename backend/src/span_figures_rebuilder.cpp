#include "span_figures_rebuilder.h"

#include "pg_pool.h"

#include <memory>

namespace quorvel::backend {

namespace {

// Invoices summed per step, each step a transaction holding its invoices: a lab's writer waits for
// one step at most. A step of 5,000 held them a quarter of a second on a machine of busy cores, and
// one of a lab whose statistics were made before it came read all its lines and payments besides.
constexpr const char *kBatch = "2000";
// How often an idle rebuilder looks for labs marked by bulk writes.
constexpr std::chrono::milliseconds kIdlePause {500};
// A step takes a fraction of a second; one that takes a minute is stuck (it is tried again).
constexpr const char *kStepLimit = "60s";
constexpr std::chrono::seconds kConnectTimeout {10};
// Steps between two vacuums of the kept figures while a rebuild goes on (about 100,000 invoices).
constexpr int kStepsPerVacuum = 50;

bool step(PgConnection &connection)
{
    return connection.exec("select private.span_figures_rebuild_step($1::int)", {kBatch}).boolean(0, 0);
}

// The span reads the kept figures from their indexes alone only where the visibility map says
// their pages hold no row a reader might not see; the rows a rebuild writes are not so marked
// until a vacuum, and until then every read visited them in the table as well (a five-year sheet
// of 300,000 invoices right after its rebuild: 1 s instead of 0.1 s).
void vacuumKeptFigures(PgConnection &connection)
{
    connection.exec("vacuum private.invoice_span_figures, private.invoice_span_payments");
}

bool anyLeftToRebuild(PgConnection &connection)
{
    return connection.exec("select exists (select from private.span_figures_stale)").boolean(0, 0);
}

} // namespace

SpanFiguresRebuilder::SpanFiguresRebuilder(std::string connInfo, Log log)
    : m_connInfo(std::move(connInfo))
    , m_log(std::move(log))
{ }

SpanFiguresRebuilder::~SpanFiguresRebuilder()
{
    stop();
}

void SpanFiguresRebuilder::start()
{
    m_stopping = false;
    m_cut = std::make_shared<PgStop>();
    m_thread = std::thread([this] { run(); });
}

void SpanFiguresRebuilder::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    if (m_cut)
        m_cut->trip();
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void SpanFiguresRebuilder::run()
{
    std::unique_ptr<PgConnection> connection;
    std::string reported; // the failure said last, said again only when another comes
    int unvacuumed = 0; // steps that wrote figures since the last vacuum
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
        }
        bool busy = false;
        try {
            if (!connection) {
                auto made = std::make_unique<PgConnection>(
                    m_connInfo, PgConnectOptions {kApplicationName, kConnectTimeout, m_cut});
                made->exec("select set_config('statement_timeout', $1, false)", {kStepLimit});
                connection = std::move(made);
            }
            busy = step(*connection);
            unvacuumed += busy ? 1 : 0;
            if (unvacuumed >= kStepsPerVacuum || (unvacuumed > 0 && !busy && !anyLeftToRebuild(*connection))) {
                vacuumKeptFigures(*connection);
                unvacuumed = 0;
            }
            reported.clear();
        } catch (const std::exception &error) {
            // The database is away or the step failed: tried again after a pause, on a new
            // connection only when this one is broken.
            if (connection && !connection->healthy())
                connection.reset();
            if (m_cut->tripped())
                return; // cut off by stop()
            if (m_log && reported != error.what())
                m_log(std::string("span figures rebuild: ") + error.what());
            reported = error.what();
        }
        if (busy)
            continue;
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, kIdlePause, [this] { return m_stopping; });
    }
}

} // namespace quorvel::backend
