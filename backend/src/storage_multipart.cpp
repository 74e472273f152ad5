#include "storage_multipart.h"

#include "http_util.h"

#include <algorithm>
#include <cctype>

namespace quorvel::backend {

namespace {

// A parameter of a header value, in place; empty when absent.
std::string_view parameterOf(std::string_view value, std::string_view name)
{
    std::size_t at = 0;
    while ((at = value.find(';', at)) != std::string_view::npos) {
        ++at;
        while (at < value.size() && value[at] == ' ')
            ++at;
        const std::size_t equals = value.find('=', at);
        if (equals == std::string_view::npos)
            break;
        if (equalsIgnoringCase(value.substr(at, equals - at), name)) {
            std::size_t end = value.find(';', equals);
            std::string_view found = value.substr(equals + 1, end == std::string_view::npos ? end : end - equals - 1);
            while (!found.empty() && found.back() == ' ')
                found.remove_suffix(1);
            if (found.size() >= 2 && found.front() == '"' && found.back() == '"')
                found = found.substr(1, found.size() - 2);
            return found;
        }
    }
    return {};
}

} // namespace

std::string headerParameter(std::string_view value, std::string_view name)
{
    return std::string(parameterOf(value, name));
}

MultipartSplit splitMultipart(
    std::string_view body, std::string_view boundary, std::vector<MultipartPart> &parts, std::size_t mostParts)
{
    if (boundary.empty() || boundary.size() > 200)
        return MultipartSplit::Malformed;
    const std::string delimiter = "--" + std::string(boundary);
    const std::string_view text(body);
    std::size_t at = text.find(delimiter);
    if (at == std::string_view::npos)
        return MultipartSplit::Malformed;
    at += delimiter.size();
    const std::string separator = "\r\n" + delimiter;
    while (true) {
        if (text.substr(at, 2) == "--")
            return MultipartSplit::Whole;
        if (text.substr(at, 2) != "\r\n")
            return MultipartSplit::Malformed;
        if (parts.size() == mostParts)
            return MultipartSplit::TooManyParts;
        at += 2;
        const std::size_t headEnd = text.find("\r\n\r\n", at);
        if (headEnd == std::string_view::npos)
            return MultipartSplit::Malformed;
        MultipartPart part;
        std::size_t line = at;
        while (line < headEnd) {
            std::size_t lineEnd = text.find("\r\n", line);
            if (lineEnd == std::string_view::npos || lineEnd > headEnd)
                lineEnd = headEnd;
            const std::string_view header = text.substr(line, lineEnd - line);
            const std::size_t colon = header.find(':');
            if (colon != std::string_view::npos) {
                const std::string_view name = header.substr(0, colon);
                std::string_view value = header.substr(colon + 1);
                while (!value.empty() && value.front() == ' ')
                    value.remove_prefix(1);
                if (equalsIgnoringCase(name, "Content-Type")) {
                    part.contentType = value;
                } else if (equalsIgnoringCase(name, "Content-Disposition")) {
                    part.name = parameterOf(value, "name");
                    part.filename = parameterOf(value, "filename");
                }
            }
            line = lineEnd + 2;
        }
        const std::size_t contentStart = headEnd + 4;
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
