#pragma once

#include <string>
#include <string_view>

namespace quorvel::backend {

// A value from outside (a path, a method, an id, an e-mail, a database message quoting a value)
// as it may appear in the service's log: one line that a client cannot break or dress up as
// another. Control characters (C0, DEL and the C1 ones a terminal may act on), the line and
// paragraph separators and bytes that are not UTF-8 are written as escapes; a backslash is
// doubled so that an escape in the value stays told apart from one written here.
std::string logText(std::string_view value);

// How many bytes at the start of `value` are well-formed UTF-8 as logText reads it: no overlong
// forms, surrogates or code points past U+10FFFF. Text from a request is checked with it before it
// is echoed or reaches SQL.
std::size_t validUtf8Length(std::string_view value);

inline bool isValidUtf8(std::string_view value)
{
    return validUtf8Length(value) == value.size();
}

} // namespace quorvel::backend
