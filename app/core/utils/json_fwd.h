#pragma once

// The JSON type by name only, for headers that pass it around without looking inside: the full
// library (core/utils/json.h) is heavy, and most sources that include such a header never use it.

#include <nlohmann/json_fwd.hpp>

namespace quorvel {

using Json = nlohmann::ordered_json;

} // namespace quorvel
