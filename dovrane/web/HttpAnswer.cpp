/*
 * Builds the raw bytes of each HTTP answer: a local Printf formats the status line and headers,
 * HttpDate supplies the Date, and the body is appended after the blank line. Page and PageTo serve
 * pages and files and pick the cache headers from the extension. Redirect passes its location
 * through SafeLocation. TooManyTries and Refused wrap a SmallPage body in ClosingPage, which
 * always sends Connection: close, while Busy and NotFound build their own bodies and headers. No
 * state is kept between calls.
 */
#include "dovrane/web/HttpAnswer.h"

#include <cstdio>

#include "common/TextUtils.h"
#include "platform/base/Clock.h"
#include "platform/base/TextConvert.h"

namespace {

// Indexed by SYSTEMTIME's wDayOfWeek, where 0 is Sunday.
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Headers fit the first buffer; a longer text is formatted again into one of its length.
std::string Printf(const char* format, auto... args) {
    char header[512];
    // snprintf returns the length the whole text needs without its terminator, even when it was
    // cut to fit header; a negative result (an encoding error) gives an empty string.
    const int length = std::snprintf(header, sizeof header, format, args...);
    if (length < 0) return std::string();
    if (static_cast<size_t>(length) < sizeof header) return std::string(header, static_cast<size_t>(length));
    // One byte more for the terminator snprintf always writes; resize drops it again, so a
    // 700-character text uses a 701-byte string cut back to 700.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
    text.resize(static_cast<size_t>(length));
    return text;
}

const char* BusyText(int busyCode) {
    switch (busyCode) {
        case CHttpAnswer::BUSY_STOPPING:
            return "ZBEngine is busy stopping a profile. This operation may take up to 60 seconds. Please "
                   "retry connecting in a few seconds.";
        case CHttpAnswer::BUSY_DISABLING:
            return "ZBEngine is busy disabling a profile. This operation may take up to 60 seconds. Please "
                   "retry connecting in a few seconds.";
        default:
            return "ZBEngine is busy with a requested operation. Please retry re-connecting in a few "
                   "seconds.";
    }
}

}  // namespace

std::string CHttpAnswer::HttpDate() {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    // wMonth runs 1 to 12, so (wMonth + 11) % 12 maps January (12 % 12) to index 0 and December
    // (23 % 12) to 11; % 7 keeps the day index within kDays.
    return Printf("%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[now.wDayOfWeek % 7], now.wDay,
                  kMonths[(now.wMonth + 11) % 12], now.wYear, now.wHour, now.wMinute, now.wSecond);
}

std::string CHttpAnswer::Page(const std::string& status, const std::string& extension,
                              const std::string& contentType, const std::string& body, bool keepAlive) {
    std::string answer;
    PageTo(answer, status, extension, contentType, body, keepAlive);
    return answer;
}

void CHttpAnswer::PageTo(std::string& answer, const std::string& status, const std::string& extension,
                         const std::string& contentType, const std::string& body, bool keepAlive) {
    // Only the exact extension "htm" gets the no-cache headers, so "html", "css" and any other
    // extension are cached for 3600 seconds.
    const char* format =
        extension == "htm"
            ? "HTTP/1.1 %s\r\nDate: %s\r\nServer: %s\r\nAccept-Ranges: bytes\r\nContent-Length: %d\r\n"
              "Connection: %s\r\nContent-Type: %s\r\nCache-Control:no-cache\r\nPragma: no-cache, "
              "no-store\r\n\r\n"
            : "HTTP/1.1 %s\r\nDate: %s\r\nServer: %s\r\nAccept-Ranges: bytes\r\nContent-Length: %d\r\n"
              "Connection: %s\r\nContent-Type: %s\r\nCache-Control:max-age=3600\r\n\r\n";
    const std::string header =
        Printf(format, status.c_str(), HttpDate().c_str(), kServerName, static_cast<int>(body.size()),
               ConnectionText(keepAlive), contentType.c_str());
    // Copied into the buffer, never moved there: a move would give the buffer up.
    answer.clear();
    // Reserving the combined size lets both appends fit one allocation when the kept capacity is
    // too small, and reuses that capacity when it is large enough.
    answer.reserve(header.size() + body.size());
    answer.append(header).append(body);
}

std::string CHttpAnswer::Busy(int busyCode) {
    std::string body = std::string("<html><head><title>ZBEngine</title></head><body><p>") +
                       BusyText(busyCode) + "</p></body></html>";
    // Always "200 OK" with no Connection header, so the browser shows the busy text as an ordinary
    // page.
    return Printf(
               "HTTP/1.1 %s\r\nContent-Length: %d\r\nContent-Type: text/html; charset=iso-8859-1\r\nDate: "
               "%s\r\nServer: %s\r\n\r\n",
               "200 OK", static_cast<int>(body.size()), HttpDate().c_str(), kServerName) +
           body;
}

std::string CHttpAnswer::Redirect(const std::string& status, const std::string& location, bool keepAlive) {
    // The location always goes through SafeLocation, so no caller can put a line break or another
    // site's address into the header.
    return Printf(
        "HTTP/1.1 %s\r\nDate: %s\r\nServer: %s\r\nAccept-Ranges: bytes\r\nConnection: "
        "%s\r\nLocation:%s\r\n\r\n",
        status.c_str(), HttpDate().c_str(), kServerName, ConnectionText(keepAlive),
        SafeLocation(location).c_str());
}

std::string CHttpAnswer::Unauthorized() {
    // The answer carries no body and no Content-Length, and the connection is closed after it.
    return Printf(
        "HTTP/1.1 %s\r\nDate: %s\r\nConnection: %s\r\nWWW-Authenticate: Basic realm=\"ZBEngine\" \r\n\r\n",
        "401 Authorization Required", HttpDate().c_str(), ConnectionText(false));
}

std::string CHttpAnswer::TooManyTries(unsigned long waitMs) {
    // Rounds up to whole seconds, and 0 becomes 1 so Retry-After is never 0: 1500 ms gives (1500 +
    // 999) / 1000 = 2, and 1000 ms gives 1.
    const unsigned long seconds = waitMs == 0 ? 1 : (waitMs + 999) / 1000;
    return ClosingPage(
        "429 Too Many Requests", Printf("Retry-After: %lu\r\n", seconds),
        SmallPage("Too many password tries",
                  Printf("The password was not checked. Please wait %lu second%s, then try again.", seconds,
                         seconds == 1 ? "" : "s")));
}

std::string CHttpAnswer::NotFound(const std::string& requestPath) {
    // The path is converted to wide text to be escaped and then back to UTF-8, so markup in a
    // request path shows as text instead of becoming part of the page.
    std::string shown = zbw::ToUtf8(HtmlEscape(zbw::FromUtf8(requestPath)));
    std::string body =
        "<html><head><title>404 not found</title></head><h1>ZBEngine resource not found</h1><h3>" + shown +
        "</h3><br><hr></body></html>";
    return Printf(
               "HTTP/1.1 %s\r\nContent-Length: %d\r\nContent-Type: text/html\r\nDate: %s\r\nServer: "
               "%s\r\n\r\n",
               "404 Resource not found", static_cast<int>(body.size()), HttpDate().c_str(), kServerName) +
           body;
}

std::string CHttpAnswer::Refused(const std::string& status) {
    // Passes no extra headers, so the answer holds only the fixed headers and the small page.
    return ClosingPage(status, "", SmallPage(status, "ZBEngine could not take this request."));
}

// The style sheet is out of reach of a client told to wait (it would be told the same), so the
// page brings the pages' look along.
std::string CHttpAnswer::SmallPage(const std::string& title, const std::string& text) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>ZBEngine - " +
           title +
           "</title><style>"
           "body{margin:0;font:15px/1.45 system-ui,-apple-system,\"Segoe UI\",Roboto,sans-serif;"
           "color:#1d2733;background:#f3f6f9}"
           "header.top{padding:.6rem 1rem;background:#1d2733}"
           "header.top a{color:#fff;font-weight:700;font-size:1.1rem;text-decoration:none}"
           "main{max-width:1200px;margin:0 auto;padding:1rem}h1{font-size:1.35rem;margin:.2rem 0 .8rem}"
           ".notice{border-left:4px solid #a86400;background:#fff7e6;padding:.6rem .8rem;border-radius:4px}"
           "</style></head>\n<body><header class=\"top\"><a href=\"/status.htm\">ZBEngine</a></header>"
           "<main><h1>" +
           title + "</h1><div class=\"notice\">" + text + "</div></main></body></html>\n";
}

std::string CHttpAnswer::ClosingPage(const std::string& status, const std::string& extraHeaders,
                                     const std::string& body) {
    // extraHeaders sit just before Content-Length and must end with CR LF, or they would run into
    // that header's line.
    return Printf(
               "HTTP/1.1 %s\r\nDate: %s\r\nServer: %s\r\n%sContent-Length: %d\r\nContent-Type: "
               "text/html\r\nConnection: %s\r\n\r\n",
               status.c_str(), HttpDate().c_str(), kServerName, extraHeaders.c_str(),
               static_cast<int>(body.size()), ConnectionText(false)) +
           body;
}

std::string CHttpAnswer::SafeLocation(const std::string& location) {
    std::string safe;
    for (char ch : location) {
        unsigned char byte = static_cast<unsigned char>(ch);
        // Copying stops at the first control byte or DEL, so "/a\r\nSet-Cookie: x" becomes "/a"
        // and no CR LF can start a new header.
        if (byte < 0x20 || byte == 0x7F) break;
        safe += ch;
    }
    // Empty text, text that does not start with "/", and text starting with "//" or "/\" all go to
    // the status page: "//host/x" yields "/status.htm", while "/" alone is kept.
    if (safe.size() < 1 || safe[0] != '/' || (safe.size() > 1 && (safe[1] == '/' || safe[1] == '\\')))
        return "/status.htm";
    return safe;
}
