#pragma once

// The query builder of the table interface (/rest/v1). A query is a value: every call returns
// a new query, so a half-built query can be kept and reused. Values are JSON (text, numbers,
// booleans) and are always percent-encoded into the URL; list values are quoted, so commas,
// quotes and brackets inside them cannot break out of an `in` list.

#include "core/backend/http_transport.h"
#include "core/utils/json.h"
#include "core/utils/list_pages.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace quorvel {

class BackendClient;

enum class IsValue { null, true_, false_, unknown };

struct OrderOptions
{
    bool ascending = true;
    std::optional<bool> nullsFirst;
    QString referencedTable; // order rows of an embedded relation
};

struct UpsertOptions
{
    QString onConflict; // columns of the unique constraint, comma-separated
    bool ignoreDuplicates = false;
};

class PostgrestQuery
{
public:
    PostgrestQuery(std::shared_ptr<BackendClient> client, QString path);

    // Reading: the columns, with aliases and embedded relations ("*, doctor:doctors(name)").
    // After a write: the written rows are returned, with these columns.
    PostgrestQuery select(const QString &columns = QStringLiteral("*")) const;
    // One object, or an array of objects (a bulk insert).
    PostgrestQuery insert(Json values) const;
    PostgrestQuery upsert(Json values, UpsertOptions options = {}) const;
    PostgrestQuery update(Json values) const;
    PostgrestQuery remove() const;

    PostgrestQuery eq(const QString &column, const Json &value) const;
    PostgrestQuery neq(const QString &column, const Json &value) const;
    PostgrestQuery gt(const QString &column, const Json &value) const;
    PostgrestQuery gte(const QString &column, const Json &value) const;
    PostgrestQuery lt(const QString &column, const Json &value) const;
    PostgrestQuery lte(const QString &column, const Json &value) const;
    PostgrestQuery like(const QString &column, const QString &pattern) const;
    PostgrestQuery ilike(const QString &column, const QString &pattern) const;
    PostgrestQuery is(const QString &column, IsValue value) const;
    // Rows where at least one of `columns` is like `pattern` regardless of case: one `or=` group,
    // the pattern quoted in each condition.
    PostgrestQuery ilikeAny(const QStringList &columns, const QString &pattern) const;
    // `values` is a JSON array of texts and numbers.
    PostgrestQuery in(const QString &column, const Json &values) const;

    // Several calls add keys in call order.
    PostgrestQuery order(const QString &column, OrderOptions options = {}) const;
    PostgrestQuery limit(int count, const QString &referencedTable = {}) const;
    // Rows from..to, both included, counted from 0.
    PostgrestQuery range(int from, int to, const QString &referencedTable = {}) const;
    // At most `limit` rows of a list ordered by `keyColumn`, greatest first, starting where
    // `after` says (all of them from the top without one). A key made by timeAndIdKey goes on past
    // its own row, for a list ordered by `keyColumn` and then `id`, both greatest first.
    PostgrestQuery pageFrom(const QString &keyColumn, const std::optional<KeyCursor> &after, int limit) const;
    // At most `limit` rows of a list ordered by `columns`, each greatest first, the last telling
    // rows apart: past the row whose values of them are `values` (a key made by rowValuesKey), or
    // from the top without them.
    PostgrestQuery pagePast(const QStringList &columns, const std::optional<QStringList> &values, int limit) const;
    PostgrestQuery timeout(std::chrono::milliseconds limit) const;

    // The rows (a JSON array), the result of a remote procedure, or null after a write that
    // returns nothing.
    QCoro::Task<Json> execute() const;
    // Exactly one row; a PostgrestError (code PGRST116) for none or several.
    QCoro::Task<Json> single() const;
    // One row or none; a PostgrestError (code PGRST116) for several.
    QCoro::Task<std::optional<Json>> maybeSingle() const;
    // The rows, each its own value, turned by `each` when given (a plain function of its row, as
    // it may run on another thread). A large answer is read, taken apart and turned on our
    // blocking pool, so the UI thread holds only the list; an empty answer gives none, and one that
    // is not a list fails with BackendProtocolError.
    QCoro::Task<QList<Json>> rows(std::function<Json(Json)> each = {}) const;
    // How many rows the filters match, counted by the server ("count=exact"); no row is sent.
    QCoro::Task<qint64> count() const;

    enum class Shape { many, single, maybeSingle };
    // The request as it would be sent (without the key and token headers).
    HttpRequest buildRequest(Shape shape = Shape::many) const;

private:
    PostgrestQuery filter(const QString &column, const char *op, const QString &value) const;
    // The successful answer; an error answer is raised as its PostgrestError.
    static QCoro::Task<HttpResponse> answer(PostgrestQuery query, Shape shape);
    static QCoro::Task<Json> run(PostgrestQuery query, Shape shape);

    std::shared_ptr<BackendClient> m_client;
    QString m_path; // under /rest/v1/
    QByteArray m_method = "GET";
    QList<std::pair<QString, QString>> m_params;
    std::optional<Json> m_body;
    bool m_returnRows = false;
    bool m_upsert = false;
    bool m_ignoreDuplicates = false;
    std::optional<std::chrono::milliseconds> m_timeout;
};

// Raises PostgrestError from an error answer of the table interface, or BackendProtocolError
// when the answer carries no readable error.
[[noreturn]] void throwPostgrestError(const HttpResponse &response);

// Whether a name can be used as a table, procedure or function name in a path.
bool isSafeIdentifier(const QString &name, bool allowHyphen = false);

} // namespace quorvel
