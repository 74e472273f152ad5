#pragma once

#include "api_error.h"
#include "gateway_context.h"

#include <httplib.h>

namespace quorvel::backend {

class PgError;

// /rest/v1: tables and remote procedures in the query language of the hosted REST layer.
class RestApi
{
public:
    explicit RestApi(GatewayContext &context);

    // `resource` is the path below /rest/v1/, e.g. "patients" or "rpc/is_admin".
    void handle(const httplib::Request &req, httplib::Response &res, const std::string &resource);

private:
    // Room for the answer of a read about to run (see flow::reserveAnswer).
    void reserveReadAnswer() const;

    GatewayContext &m_context;
};

// What a REST statement answers: its rows' count, the answer's text (none when the statement answers
// no text) and, when asked for, the exact count.
struct RestAnswer
{
    long long rows = 0;
    std::optional<std::string> body;
    std::optional<long long> total;
};

// Runs a statement that answers in pieces, as the REST layer makes them, and puts its answer together
// in one string of its size, once room has been made for it (flow::reserveAnswer: a read that cannot
// have it is refused then, before any of it comes). The statement's rows are its index, from 0, the
// rows' count, the answer's size in bytes, the total and the piece's bytes: first the head (index 0,
// no bytes), then the pieces 1, 2, ... of the answer's text. An answer over `limit` bytes is refused
// (413) from its head. Pieces out of order, or whose bytes are not the size announced, are an
// internal fault (std::runtime_error: answered 500 and logged), never a body. `keepBody` false: the
// text is not wanted (HEAD). Throws inside the request's transaction, so that a write whose answer
// cannot be sent is undone.
RestAnswer readPiecedAnswer(
    PgConnection &conn, const std::string &sql, const std::vector<PgParam> &params, std::size_t limit, bool keepBody);

// The HTTP status the REST layer answers a PostgreSQL error with.
int restStatusForSqlState(const std::string &sqlstate, bool authenticated);
ApiError restErrorFromPg(const PgError &error, bool authenticated);

} // namespace quorvel::backend
