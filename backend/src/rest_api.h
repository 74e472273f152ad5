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

// The HTTP status the REST layer answers a PostgreSQL error with.
int restStatusForSqlState(const std::string &sqlstate, bool authenticated);
ApiError restErrorFromPg(const PgError &error, bool authenticated);

} // namespace quorvel::backend
