// The program's arguments reach the application module as UTF-8, whatever Windows gave us.
#pragma once

#include <string>
#include <vector>

namespace quorvel::runner {

// The longest text Windows keeps in one string (UNICODE_STRING_MAX_CHARS); longer ones are cut.
inline constexpr std::size_t kMaxWideChars = 32767;

// Strict UTF-16 to UTF-8: any invalid text (an unpaired surrogate) gives an empty text, as
// WideCharToMultiByte does with WC_ERR_INVALID_CHARS. A null text gives an empty text too.
std::string wideToUtf8(const char16_t *text);

// Every argument after the program's own name, converted; one that cannot be converted stays
// as an empty text so that the others keep their positions.
std::vector<std::string> argumentsUtf8(const std::vector<const char16_t *> &argv);

} // namespace quorvel::runner
