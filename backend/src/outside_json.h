#pragma once

#include "api_error.h"

#include <cstddef>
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

// Thrown by parseOutsideJson for a text whose value would take more memory than its length allows
// (outsideJsonAllowance). A JSON exception too, so that a handler that does not tell it apart still
// refuses it as unreadable; the entry points answer it 413.
class JsonTooLarge : public OrderedJson::exception
{
public:
    JsonTooLarge();
};

// The parsed value of a text from outside may hold this many bytes of memory per byte of text, plus
// kJsonBytesBeyondText. The densest bodies Quorvel sends (rows of short texts and numbers) take about
// 6; the shapes a stranger chooses to cost the most (`[{},{},...]`, `["",...]`, `[0,0,...]`) take 16
// to 28, and are refused once they pass this.
constexpr std::size_t kJsonBytesPerTextByte = 8;
// So that small texts, of any shape, are read: a token, a provider's answer, a short body.
constexpr std::size_t kJsonBytesBeyondText = 1u << 20;

// The bytes the value of a text of `textBytes` may hold: kJsonBytesPerTextByte for each, plus
// kJsonBytesBeyondText.
std::size_t outsideJsonAllowance(std::size_t textBytes);

// The one parse of JSON that comes from outside. Refuses a text nested deeper than kMaxJsonDepth
// while reading it, before any deeper value is built, and a text whose value would hold more than
// `allowance` bytes (outsideJsonAllowance of its length unless given) once it passes it, so that a
// body costs memory in proportion to its length. Otherwise as OrderedJson::parse: the same value (a
// repeated key keeps its first place and takes its last value) and the same errors. Its time grows
// with the text's length alone, whatever the text's shape, since a stranger chooses it.
OrderedJson parseOutsideJson(std::string_view text);
OrderedJson parseOutsideJson(std::string_view text, std::size_t allowance);

// Takes a value apart from its deepest members up, each list of members emptied from its end, so
// that no list is moved or copied on the way; the value is null after. The library's destructor
// instead moves the members of every nested array or object into one list that grows by doubling:
// for a moment up to three times the largest nested array, past what its text is allowed (a text
// of `{"a":[1e9,1e9,...]}` would hold 16 bytes for each of its bytes).
void releaseOutsideJson(OrderedJson &value);

// Releases a parsed value, however its scope ends.
class OutsideJsonRelease
{
public:
    explicit OutsideJsonRelease(OrderedJson &value)
        : m_value(value)
    { }
    ~OutsideJsonRelease() { releaseOutsideJson(m_value); }
    OutsideJsonRelease(const OutsideJsonRelease &) = delete;
    OutsideJsonRelease &operator=(const OutsideJsonRelease &) = delete;

private:
    OrderedJson &m_value;
};

} // namespace quorvel::backend
