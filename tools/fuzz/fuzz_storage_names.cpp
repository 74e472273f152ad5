// Feeds arbitrary routes (the path below /storage/v1/, decoded) to storage's reading of an
// object's bucket and name, on a thread with the server's stack. A route may be refused, only with
// the storage service's own error; a name it accepts is UTF-8 without control characters or
// backslashes, no longer than 1,024 bytes, and, put below a folder, stays that folder's own
// relative path: it neither climbs out of it nor names it twice over.

#include "fuzz_require.h"
#include "fuzz_server_thread.h"

#include "api_error.h"
#include "log_text.h"
#include "storage_api.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

using namespace quorvel::backend;
using quorvel::fuzz::require;

namespace {

void check(const std::string &route)
{
    ObjectAddress address;
    try {
        address = objectAddress("GET", route);
    } catch (const ApiError &error) {
        require(error.status() == 400 || error.status() == 404);
        return;
    }
    require(route.rfind("object/", 0) == 0);
    require(!address.bucket.empty() && address.bucket.find('/') == std::string::npos && isValidUtf8(address.bucket));
    const std::string &name = address.name;
    require(validObjectName(name));
    require(!name.empty() && name.size() <= 1024 && isValidUtf8(name));
    require(std::none_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F || c == '\\'; }));
    const std::filesystem::path relative(name);
    require(relative.is_relative() && !relative.has_root_name() && !relative.has_root_directory());
    // Nothing for normalising to drop: no "." or ".." segment, no doubled or trailing slash.
    require(relative.lexically_normal() == relative);
    const std::filesystem::path folder("/storage/bucket");
    const std::filesystem::path joined = (folder / relative).lexically_normal();
    require(joined.lexically_relative(folder) == relative);
    require(joined.string().rfind(folder.string() + "/", 0) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string route(reinterpret_cast<const char *>(data), size);
    quorvel::fuzz::ServerThread::run([&route] { check(route); });
    return 0;
}
