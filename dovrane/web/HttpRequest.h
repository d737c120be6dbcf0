// CHttpRequest: one request of the engine's web server taken apart: when the bytes received form
// a whole request, its method, target, path and query, the headers the server reads and the body.
// Sizes are bounded, so a client cannot make the server hold more than MAX_LINE_BYTES of request
// line, MAX_HEADER_BYTES of header or MAX_BODY_BYTES of body for one request; a request beyond a
// bound, or one whose end cannot be read for certain, is a refusal with the status that tells the
// browser why. Header names match in any case.
//
// A value type; one thread at a time per object (each client thread parses its own). CheckComplete
// keeps no state. Parsing never fails on bad headers: a missing header reads as empty.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class CHttpRequest {
   public:
    static constexpr size_t MAX_LINE_BYTES = 8192;
    static constexpr size_t MAX_HEADER_BYTES = 16384;
    static constexpr size_t MAX_BODY_BYTES = 1048576;

    enum COMPLETENESS {
        INCOMPLETE,
        COMPLETE,
        LINE_TOO_LONG,
        HEADERS_TOO_LARGE,
        BODY_TOO_LARGE,
        MALFORMED,
        TRANSFER_ENCODED
    };

    // Whether the bytes begin with a whole request: its header up to the blank line, then as
    // many body bytes as its Content-Length gives (none without one), for GET and POST alike;
    // what follows is the next request. A text that may still become "GET " or "POST " waits for
    // more; any other method is complete at once. The refusals come as soon as the bytes show
    // them: a request line beyond MAX_LINE_BYTES, headers beyond MAX_HEADER_BYTES, a declared
    // body beyond MAX_BODY_BYTES, a Content-Length that is not a number or two that differ, or a
    // Transfer-Encoding, so that no request ends where a proxy in front would not end it. length:
    // the whole request's bytes when COMPLETE, else all of them.
    static COMPLETENESS CheckComplete(std::string_view bytes, size_t* length = nullptr);
    static bool IsRefusal(COMPLETENESS state) { return state != INCOMPLETE && state != COMPLETE; }
    // "414 URI Too Long", "431 Request Header Fields Too Large", "413 Payload Too Large",
    // "400 Bad Request" or "501 Not Implemented"; empty for the two other states.
    static const char* RefusalStatus(COMPLETENESS state);

    // False when the request line has no blank, so no method can be read.
    bool Parse(const std::string& bytes);

    // The value of the first header line named name, in any case, without the blanks before it.
    std::string GetHeader(std::string_view name) const;
    // The values of every header line of the request in bytes named name, read as GetHeader reads
    // them, in order; views into bytes.
    static std::vector<std::string_view> HeaderValues(std::string_view bytes, std::string_view name);

    bool IsGet() const { return m_strMethod == "GET"; }
    bool IsPost() const { return m_strMethod == "POST"; }

    std::string m_strMethod;
    std::string m_strPath;      // as sent, before "?"; "/" stays "/"
    std::string m_strQuery;     // after "?", or the body of a POST
    std::string m_strUrlQuery;  // after "?", also for a POST
    std::string m_strHost;
    bool m_bKeepAlive = false;

   private:
    std::string m_strHeaders;  // from the request line to the blank line
};
