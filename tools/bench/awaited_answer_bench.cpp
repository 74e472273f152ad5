// What the UI thread spends on a value awaited from our blocking pool: a server's answer of 5,000
// rows (some 1.6 MB of JSON) read there, awaited as an answer (a document) and as a list of rows
// that its caller changes at once (half its rows filtered out, as the billing and report lists
// filter theirs). Counted in the UI thread's own processor time from the start of the await until
// the value is in hand and the event loop has let go of what the await left behind; the value the
// caller holds is let go outside the count. Prints the median milliseconds of each, the list's
// last. Usage: bench_awaited_answer [rows] [rounds]
#include "core/async/on_worker.h"
#include "core/utils/json.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <vector>

using namespace quorvel;

namespace {

double threadMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// An answer shaped as the expenses table sends it, `count` rows.
std::string answerOf(int count)
{
    Json rows = Json::array();
    for (int i = 0; i < count; ++i) {
        rows.push_back(Json {{"id", "e0000000-0001-4000-8000-" + std::to_string(100000000000 + i)},
            {"owner_id", "11111111-1111-4111-8111-111111111111"}, {"amount", 500 + i}, {"category", "Supplies"},
            {"note", "Gloves, swabs and tubes for the morning's samples"},
            {"spent_at", "2026-03-01T10:00:00.000+00:00"}, {"created_at", "2026-03-01T10:00:00.123456+00:00"},
            {"updated_at", "2026-03-01T10:00:00.123456+00:00"}});
    }
    return rows.dump();
}

// Runs `task` to its end in the event loop, then lets the loop delete what is left to delete.
template<typename T>
T awaited(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> value;
    auto run = [&](QCoro::Task<T> t) -> QCoro::Task<> {
        value.emplace(co_await std::move(t));
        loop.quit();
    };
    QCoro::Task<> running = run(std::move(task));
    if (!value)
        loop.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return std::move(*value);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
    const std::string body = answerOf(count);
    std::printf("answer: %d rows, %.2f MB\n", count, double(body.size()) / 1e6);

    std::vector<double> document;
    std::vector<double> list;
    for (int round = 0; round < rounds; ++round) {
        {
            const double start = threadMs();
            Json value = awaited(onWorker([&body] { return Json::parse(body); }));
            document.push_back(threadMs() - start);
            // Let go on the pool, outside the count, as the caller's own.
            awaited(onWorker([held = std::move(value)]() mutable {
                held = Json();
                return true;
            }));
        }
        {
            auto listing = [&body]() -> QCoro::Task<QList<Json>> {
                QCoro::Task<QList<Json>> reading = onWorker([&body] {
                    Json parsed = Json::parse(body);
                    QList<Json> rows;
                    rows.reserve(qsizetype(parsed.size()));
                    for (Json &row : parsed)
                        rows.append(std::move(row));
                    return rows;
                });
                QList<Json> rows = co_await std::move(reading);
                rows.removeIf([](const Json &row) { return row.at("amount").get<int>() % 2 == 1; });
                co_return rows;
            };
            const double start = threadMs();
            QList<Json> rows = awaited(listing());
            list.push_back(threadMs() - start);
            awaited(onWorker([held = std::move(rows)]() mutable {
                held = QList<Json>();
                return true;
            }));
        }
    }
    std::printf("awaited_answer_ui_ms: %.3f\n", median(document));
    std::printf("awaited_list_changed_ui_ms: %.3f\n", median(list));
    return 0;
}
