#include "dovrane/web/HttpRequest.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr std::string_view kBlanks = " \t";

bool IsPrefixOf(std::string_view part, std::string_view whole) {
    return part.size() < whole.size() && whole.substr(0, part.size()) == part;
}

bool SameNameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Views into the same text, also when nothing is left, so callers can tell where they stood.
std::string_view TrimmedLeft(std::string_view text) {
    size_t first = text.find_first_not_of(kBlanks);
    return text.substr(first == std::string_view::npos ? text.size() : first);
}

std::string_view Trimmed(std::string_view text) {
    text = TrimmedLeft(text);
    return text.substr(0, text.find_last_not_of(kBlanks) + 1);
}

// Calls take with the value of each header line named name, in any case and with any blanks
// around it, until take returns false; the value without the blanks before it. Lines end at a
// line feed, as lenient proxies read them; the request line is not a header.
template <class TAKE>
void ForEachHeader(std::string_view headers, std::string_view name, TAKE take) {
    for (size_t end = headers.find('\n'); end != std::string_view::npos;) {
        const size_t start = end + 1;
        end = headers.find('\n', start);
        std::string_view line = headers.substr(start, end == std::string_view::npos ? end : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && SameNameNoCase(Trimmed(line.substr(0, colon)), name) &&
            !take(TrimmedLeft(line.substr(colon + 1))))
            return;
    }
}

// The declared body length (0 without the header, capped beyond the body limit); false when
// a value is not a decimal number or two values differ, as a proxy would then read another end.
bool DeclaredLength(std::string_view headers, unsigned long long& length) {
    length = 0;
    std::string_view first;
    bool valid = true;
    ForEachHeader(headers, "Content-Length", [&](std::string_view text) {
        const std::string_view value = Trimmed(text);
        valid = !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos &&
                (first.empty() || value == first);
        first = value;
        return valid;
    });
    if (!valid) return false;
    for (char digit : first) {
        length = length * 10 + static_cast<unsigned>(digit - '0');
        if (length > CHttpRequest::MAX_BODY_BYTES) return true;
    }
    return true;
}

// A body sent in pieces is not read: its end would be read where a proxy does not read it.
bool HasTransferEncoding(std::string_view headers) {
    bool found = false;
    ForEachHeader(headers, "Transfer-Encoding", [&](std::string_view) {
        found = true;
        return false;
    });
    return found;
}

}  // namespace

CHttpRequest::COMPLETENESS CHttpRequest::CheckComplete(std::string_view bytes, size_t* length) {
    if (length) *length = bytes.size();
    if (IsPrefixOf(bytes, "GET ") || IsPrefixOf(bytes, "POST ")) return INCOMPLETE;
    if (bytes.substr(0, 3) != "GET" && bytes.substr(0, 4) != "POST") return COMPLETE;
    size_t lineEnd = bytes.find("\r\n");
    if ((lineEnd == std::string_view::npos ? bytes.size() : lineEnd) > MAX_LINE_BYTES) return LINE_TOO_LONG;
    size_t end = bytes.find(kBlankLine);
    if (end == std::string_view::npos)
        return bytes.size() > MAX_HEADER_BYTES ? HEADERS_TOO_LARGE : INCOMPLETE;
    if (end > MAX_HEADER_BYTES) return HEADERS_TOO_LARGE;
    const std::string_view headers = bytes.substr(0, end + 2);
    if (HasTransferEncoding(headers)) return TRANSFER_ENCODED;
    unsigned long long declared = 0;
    if (!DeclaredLength(headers, declared)) return MALFORMED;
    if (declared > MAX_BODY_BYTES) return BODY_TOO_LARGE;
    const size_t whole = end + kBlankLine.size() + static_cast<size_t>(declared);
    if (bytes.size() < whole) return INCOMPLETE;
    if (length) *length = whole;
    return COMPLETE;
}

const char* CHttpRequest::RefusalStatus(COMPLETENESS state) {
    switch (state) {
        case LINE_TOO_LONG: return "414 URI Too Long";
        case HEADERS_TOO_LARGE: return "431 Request Header Fields Too Large";
        case BODY_TOO_LARGE: return "413 Payload Too Large";
        case MALFORMED: return "400 Bad Request";
        case TRANSFER_ENCODED: return "501 Not Implemented";
        case INCOMPLETE:
        case COMPLETE: break;
    }
    return "";
}

bool CHttpRequest::Parse(const std::string& bytes) {
    // The method and the target come from the request line: a blank only in a later line
    // leaves no method to read (and no target to cut from the line).
    size_t blank = bytes.find(' ');
    if (blank == std::string::npos || blank > bytes.find("\r\n")) return false;
    m_strMethod = bytes.substr(0, blank);
    size_t headerEnd = bytes.find(kBlankLine);
    m_strHeaders = bytes.substr(0, headerEnd == std::string::npos ? bytes.size() : headerEnd + 2);
    size_t lineEnd = m_strHeaders.find("\r\n");
    std::string line = m_strHeaders.substr(0, lineEnd);
    size_t targetEnd = line.find(' ', blank + 1);
    std::string target =
        line.substr(blank + 1, targetEnd == std::string::npos ? targetEnd : targetEnd - blank - 1);
    size_t question = target.find('?');
    m_strPath = target.substr(0, question);
    m_strUrlQuery = question == std::string::npos ? std::string() : target.substr(question + 1);
    m_strQuery = m_strUrlQuery;
    if (IsPost()) m_strQuery = headerEnd == std::string::npos ? std::string() : bytes.substr(headerEnd + 4);
    const std::string connection = GetHeader("Connection");
    m_bKeepAlive = connection.rfind("Keep-Alive", 0) == 0 || connection.rfind("keep-alive", 0) == 0;
    m_strHost = GetHeader("Host");
    return true;
}

std::string CHttpRequest::GetHeader(std::string_view name) const {
    std::string_view found;
    ForEachHeader(m_strHeaders, name, [&](std::string_view value) {
        found = value;
        return false;
    });
    return std::string(found);
}

std::vector<std::string_view> CHttpRequest::HeaderValues(std::string_view bytes, std::string_view name) {
    const size_t end = bytes.find(kBlankLine);
    std::vector<std::string_view> values;
    ForEachHeader(bytes.substr(0, end == std::string_view::npos ? end : end + 2), name,
                  [&](std::string_view value) {
                      values.push_back(value);
                      return true;
                  });
    return values;
}
