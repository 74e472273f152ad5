#include "storage_multipart.h"

#include "http_util.h"

#include <algorithm>
#include <cctype>

namespace quorvel::backend {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// A parameter of a header value (`type; name=value; other="a \"quoted\"; value"`), in place; empty
// when absent. One pass over the value, each byte looked at once or twice: a stranger writes it, and
// a search from each `;` to the next `=` made `form-data;;;…;x=1` take time in the square of its
// length. A quoted value runs to its closing quote, past `;` and escaped quotes, and is the text
// between its quotes as sent, its escapes kept (nothing is copied; the service compares names with
// plain ones and asks only whether a file name is there); an unquoted one runs to the next `;`. A
// parameter without `=` is skipped; of a name given twice the first counts.
std::string_view parameterOf(std::string_view value, std::string_view name)
{
    // What stands before the first `;` is the type, not a parameter.
    std::size_t at = value.find(';');
    while (at < value.size()) {
        const std::size_t nameStart = ++at;
        while (at < value.size() && value[at] != '=' && value[at] != ';')
            ++at;
        if (at == value.size() || value[at] == ';')
            continue;
        const std::string_view found = trimmed(value.substr(nameStart, at - nameStart));
        ++at;
        while (at < value.size() && isSpace(value[at]))
            ++at;
        std::string_view parameter;
        if (at < value.size() && value[at] == '"') {
            const std::size_t start = ++at;
            while (at < value.size() && value[at] != '"')
                at += value[at] == '\\' ? 2 : 1;
            at = std::min(at, value.size());
            parameter = value.substr(start, at - start);
            // Whatever follows the closing quote, up to the next `;`, is no part of the value.
            at = std::min(value.find(';', at), value.size());
        } else {
            const std::size_t start = at;
            at = std::min(value.find(';', at), value.size());
            parameter = trimmed(value.substr(start, at - start));
        }
        if (equalsIgnoringCase(found, name))
            return parameter;
    }
    return {};
}

// Whether the boundary can delimit parts: RFC 2046 allows 1 to 70 characters, none of them a line's
// end; up to 200 are taken. Without CR in it, the separator's CR is its only one, so that the search
// for the next separator looks at each byte of the body a bounded number of times.
bool usableBoundary(std::string_view boundary)
{
    return !boundary.empty() && boundary.size() <= 200 && boundary.find_first_of("\r\n") == std::string_view::npos;
}

} // namespace

std::string headerParameter(std::string_view value, std::string_view name)
{
    return std::string(parameterOf(value, name));
}

MultipartSplit splitMultipart(
    std::string_view body, std::string_view boundary, std::vector<MultipartPart> &parts, std::size_t mostParts)
{
    if (!usableBoundary(boundary))
        return MultipartSplit::Malformed;
    const std::string separator = "\r\n--" + std::string(boundary);
    const std::string_view delimiter = std::string_view(separator).substr(2);
    const std::string_view text(body);
    // A delimiter begins a line: the body's first, or one after a preamble.
    std::size_t at = 0;
    if (text.substr(0, delimiter.size()) != delimiter) {
        at = text.find(separator);
        if (at == std::string_view::npos)
            return MultipartSplit::Malformed;
        at += 2;
    }
    at += delimiter.size();
    while (true) {
        if (text.substr(at, 2) == "--")
            return MultipartSplit::Whole;
        if (text.substr(at, 2) != "\r\n")
            return MultipartSplit::Malformed;
        if (parts.size() == mostParts)
            return MultipartSplit::TooManyParts;
        // The head is its lines after the delimiter's CR LF and the empty line that ends them; its
        // end is looked for no further than a head may reach, so that a longer one is refused
        // before any of it is read. Without header lines the empty line is the delimiter's CR LF.
        const std::size_t blank = text.substr(at, kMostPartHeadBytes + 2).find("\r\n\r\n");
        if (blank == std::string_view::npos)
            return MultipartSplit::Malformed;
        const std::string_view head = text.substr(at + 2, blank);
        MultipartPart part;
        std::size_t line = 0;
        while (line < head.size()) {
            const std::size_t lineEnd = std::min(head.find("\r\n", line), head.size());
            const std::string_view header = head.substr(line, lineEnd - line);
            line = lineEnd + 2;
            const std::size_t colon = header.find(':');
            if (colon == std::string_view::npos)
                continue;
            const std::string_view name = header.substr(0, colon);
            const std::string_view value = trimmed(header.substr(colon + 1));
            if (equalsIgnoringCase(name, "Content-Type")) {
                part.contentType = value;
            } else if (equalsIgnoringCase(name, "Content-Disposition")) {
                part.name = parameterOf(value, "name");
                part.filename = parameterOf(value, "filename");
            }
        }
        const std::size_t contentStart = at + blank + 4;
        const std::size_t contentEnd = text.find(separator, contentStart);
        if (contentEnd == std::string_view::npos)
            return MultipartSplit::Malformed;
        part.content = text.substr(contentStart, contentEnd - contentStart);
        parts.push_back(part);
        at = contentEnd + separator.size();
    }
}

bool parseMultipart(std::string_view body, std::string_view boundary, httplib::MultipartFormDataMap &files)
{
    std::vector<MultipartPart> parts;
    const MultipartSplit split = splitMultipart(body, boundary, parts);
    for (const MultipartPart &part : parts) {
        httplib::MultipartFormData copy;
        copy.name = std::string(part.name);
        copy.filename = std::string(part.filename);
        copy.content_type = std::string(part.contentType);
        copy.content = std::string(part.content);
        files.emplace(copy.name, std::move(copy));
    }
    return split == MultipartSplit::Whole;
}

} // namespace quorvel::backend
