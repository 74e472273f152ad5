#pragma once

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>

#include <httplib.h>

#include <cstddef>

namespace quorvel::backend {

// The head as the handlers see it, from Beast's parse of it: method, target, the path decoded, the
// version and the fields. The query stays in the target, for the handlers that read it.
httplib::Request requestHeadOf(const boost::beast::http::request_header<> &header);

// What a head holds from its parse until its answer is sent: Beast's parse, the copy
// above (each field and string as allocated) and what a handler makes of its query (each key and
// value decoded into a pair, then parsed further).
std::size_t headCost(const httplib::Request &head);

// What a handler makes of one key of a query, beside the decoded text.
constexpr std::size_t kHeldPerQueryKey = 384;

} // namespace quorvel::backend
