#pragma once

#include <httplib.h>

#include <string>
#include <string_view>

namespace quorvel::backend {

// A parameter of a header value such as `multipart/form-data; boundary="x"`; empty when absent.
std::string headerParameter(std::string_view value, std::string_view name);

// Splits a multipart/form-data body into its parts, in one pass over the body (no recursion, no
// backtracking: each part's end is found by one forward search). False when the body is not well
// formed; `files` then holds the parts read before the fault.
bool parseMultipart(std::string_view body, std::string_view boundary, httplib::MultipartFormDataMap &files);

} // namespace quorvel::backend
