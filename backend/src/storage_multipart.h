#pragma once

#include <httplib.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::backend {

// A parameter of a header value such as `multipart/form-data; boundary="x"`; empty when absent.
std::string headerParameter(std::string_view value, std::string_view name);

// One part of a multipart/form-data body, read in place: views into the body, which must outlive it.
// A quoted parameter is the text between its quotes as sent (`\"` stays two characters).
struct MultipartPart
{
    std::string_view name;
    std::string_view filename;
    std::string_view contentType;
    std::string_view content;
};

// The parts an upload may carry: its file and the fields beside it (the hosted protocol's client
// sends `cacheControl`, and `metadata` when it has any), with one to spare.
constexpr std::size_t kMostUploadParts = 4;

// The most a part's head may take, its header lines with their CR LF and the empty line after
// them: what a request's head may take (ConnectionLimits::maxHeadBytes). The hosted client's heads
// take a hundred bytes or so.
constexpr std::size_t kMostPartHeadBytes = 64u << 10;

// Malformed: no delimiter, a part without its end, or a part's head past kMostPartHeadBytes.
enum class MultipartSplit { Whole, Malformed, TooManyParts };

// Splits a multipart/form-data body into at most `mostParts` parts, in one pass over the body (no
// recursion, no backtracking: each part's end is found by one forward search), in time linear in
// the body whatever its shape. Nothing of the body is copied, and a part past `mostParts` is
// refused as soon as it begins, so whatever the body's shape its split holds `mostParts` views at
// most. A head longer than kMostPartHeadBytes is refused before any of it is read. `parts` holds
// the parts read before a fault.
MultipartSplit splitMultipart(std::string_view body, std::string_view boundary, std::vector<MultipartPart> &parts,
    std::size_t mostParts = kMostUploadParts);

// The same split, each part copied into httplib's map; false unless the body is whole.
bool parseMultipart(std::string_view body, std::string_view boundary, httplib::MultipartFormDataMap &files);

} // namespace quorvel::backend
