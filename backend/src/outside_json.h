#pragma once

#include "api_error.h"

#include <string_view>

namespace quorvel::backend {

// The deepest nesting a JSON text from outside (a request body, a token, a provider's answer) may
// have. Quorvel's own documents nest a handful of levels; every walk of a parsed value (dump, copy,
// the SQL builder) recurses once per level, so this bound keeps each walk to a few kilobytes of
// stack, while a text a few hundred kilobytes long could otherwise nest deep enough to overflow it.
constexpr int kMaxJsonDepth = 256;

// Thrown by parseOutsideJson for a text nested deeper than kMaxJsonDepth. A JSON exception, so
// every handler of unreadable JSON also refuses it; the message says why.
class JsonTooDeep : public OrderedJson::exception
{
public:
    JsonTooDeep();
};

// The one parse of JSON that comes from outside. Refuses a text nested deeper than kMaxJsonDepth
// while reading it, before any deeper value is built; otherwise as OrderedJson::parse: the same
// value (a repeated key keeps its first place and takes its last value) and the same errors. Its
// time grows with the text's length alone, whatever the text's shape, since a stranger chooses it.
OrderedJson parseOutsideJson(std::string_view text);

} // namespace quorvel::backend
