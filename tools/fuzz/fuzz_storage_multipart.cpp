// Feeds arbitrary multipart uploads to storage's splitting of their bodies, on a thread with the
// server's stack. Input: the Content-Type value on the first line, the body after it. The boundary
// is a parameter of the type, as it stands there; each part read holds bytes of the body up to the
// next delimiter and never a delimiter itself, the parts together no more than the body; and a body
// read whole, written back from its parts with the same boundary, reads as the same parts.

#include "fuzz_require.h"
#include "fuzz_server_thread.h"

#include "storage_multipart.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

using namespace quorvel::backend;
using quorvel::fuzz::require;

namespace {

using Parts = std::vector<std::tuple<std::string, std::string, std::string, std::string>>;

Parts partsOf(const httplib::MultipartFormDataMap &files)
{
    Parts parts;
    for (const auto &[key, part] : files) {
        require(key == part.name);
        parts.emplace_back(part.name, part.filename, part.content_type, part.content);
    }
    return parts;
}

// Whether a parameter's value can be written back between quotes and read the same: a quoted value
// is read as it stands between its quotes, so it holds no quote of its own and does not end in a
// backslash that would take the closing quote for its own.
bool plainParameter(std::string_view value)
{
    const std::size_t beforeBackslashes = value.find_last_not_of('\\');
    const std::size_t backslashes
        = beforeBackslashes == std::string_view::npos ? value.size() : value.size() - beforeBackslashes - 1;
    return value.find_first_of("\"\r\n") == std::string_view::npos && backslashes % 2 == 0;
}

void check(std::string_view input)
{
    const std::size_t lineEnd = input.find('\n');
    const std::string_view contentType = input.substr(0, lineEnd);
    const std::string_view body = lineEnd == std::string_view::npos ? std::string_view() : input.substr(lineEnd + 1);
    const std::string boundary = headerParameter(contentType, "boundary");
    require(contentType.find(boundary) != std::string_view::npos);

    httplib::MultipartFormDataMap files;
    const bool whole = parseMultipart(body, boundary, files);
    const std::string separator = "\r\n--" + boundary;
    std::size_t held = 0;
    for (const auto &[name, part] : files) {
        require(body.find(part.content) != std::string_view::npos);
        require(part.content.find(separator) == std::string::npos);
        held += part.content.size() + part.name.size() + part.filename.size() + part.content_type.size();
    }
    require(held <= body.size());
    if (!whole)
        return;

    std::string written;
    for (const auto &[name, part] : files) {
        if (!plainParameter(part.name) || !plainParameter(part.filename)
            || part.content_type.find_first_of("\r\n") != std::string::npos
            || (!part.content_type.empty() && part.content_type.front() == ' '))
            return;
        written += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
        if (!part.filename.empty())
            written += "; filename=\"" + part.filename + "\"";
        if (!part.content_type.empty())
            written += "\r\nContent-Type: " + part.content_type;
        written += "\r\n\r\n" + part.content + "\r\n";
    }
    written += "--" + boundary + "--\r\n";
    httplib::MultipartFormDataMap again;
    require(parseMultipart(written, boundary, again));
    require(partsOf(again) == partsOf(files));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    quorvel::fuzz::ServerThread::run([input] { check(input); });
    return 0;
}
