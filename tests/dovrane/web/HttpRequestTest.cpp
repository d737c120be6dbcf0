// The web server's request reader: when the bytes begin with a whole request and how long it is
// (split requests, requests sent one behind the other, the size bounds, headers a proxy reads
// otherwise) and what it reads from one.
#include <gtest/gtest.h>

#include "dovrane/web/HttpRequest.h"

namespace {

TEST(HttpRequestTest, CompletenessOfSplitWholeAndPipelinedRequests) {
    using R = CHttpRequest;
    const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string post = "POST /add.htm HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcde";
    const struct {
        std::string bytes;
        R::COMPLETENESS expected;
        size_t length;  // of the first request, when whole
    } kCases[] = {
        {"G", R::INCOMPLETE, 0},
        {"GE", R::INCOMPLETE, 0},
        {"GET", R::INCOMPLETE, 0},
        {"P", R::INCOMPLETE, 0},
        {"POS", R::INCOMPLETE, 0},
        {"GET / HTTP/1.1\r\nHost: x\r\n", R::INCOMPLETE, 0},
        {get, R::COMPLETE, get.size()},
        {get + "GET /status.htm HTTP/1.1\r\n", R::COMPLETE, get.size()},
        {get + get + get, R::COMPLETE, get.size()},
        {get + std::string(R::MAX_HEADER_BYTES + 1, 'b'), R::COMPLETE, get.size()},
        {"GET / HTTP/1.1\r\nContent-Length: 3\r\n\r\nab", R::INCOMPLETE, 0},
        {"GET / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET", R::COMPLETE, 40},
        {"POST /add.htm HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", R::INCOMPLETE, 0},
        {post, R::COMPLETE, post.size()},
        {post + get, R::COMPLETE, post.size()},
        {"POST /add.htm HTTP/1.1\r\nHost: x\r\n\r\n", R::COMPLETE, 35},
        {"POST /add.htm HTTP/1.1\r\nContent-Length: 5\r\n", R::INCOMPLETE, 0},
        {"POST /add.htm HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", R::BODY_TOO_LARGE, 0},
        {"POST /add.htm HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", R::BODY_TOO_LARGE, 0},
        {"POST /add.htm HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", R::BODY_TOO_LARGE, 0},
        {"POST /add.htm HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n", R::INCOMPLETE, 0},
        {"POST /add.htm HTTP/1.1\r\nContent-Length: 5 \r\n\r\nabcde", R::COMPLETE, 51},
        {"POST /add.htm HTTP/1.1\r\nContent-Length: -4\r\n\r\n", R::MALFORMED, 0},
        {"POST /add.htm HTTP/1.1\r\nContent-Length: 4 4\r\n\r\n", R::MALFORMED, 0},
        {"POST /add.htm HTTP/1.1\r\nContent-Length: \r\n\r\n", R::MALFORMED, 0},
        {"PUT / HTTP/1.1\r\n", R::COMPLETE, 16},
        {"X", R::COMPLETE, 1},
    };
    for (const auto& c : kCases) {
        size_t length = 0;
        EXPECT_EQ(R::CheckComplete(c.bytes, &length), c.expected) << c.bytes.substr(0, 60);
        EXPECT_EQ(length, c.expected == R::COMPLETE ? c.length : c.bytes.size()) << c.bytes.substr(0, 60);
    }
}

// Each bound is a refusal of its own as soon as the bytes pass it, ended or not, so the server
// can answer with the status that names it.
TEST(HttpRequestTest, EachBoundHasItsRefusal) {
    using R = CHttpRequest;
    const std::string longTarget = "GET /status.htm?x=" + std::string(R::MAX_LINE_BYTES, 'a');
    const std::string bigHeader = "GET / HTTP/1.1\r\nX: " + std::string(R::MAX_HEADER_BYTES, 'a');
    const struct {
        std::string bytes;
        R::COMPLETENESS expected;
        const char* status;
    } kCases[] = {
        {longTarget, R::LINE_TOO_LONG, "414 URI Too Long"},
        {longTarget + " HTTP/1.1\r\n\r\n", R::LINE_TOO_LONG, "414 URI Too Long"},
        {longTarget.substr(0, 1000), R::INCOMPLETE, ""},
        {bigHeader, R::HEADERS_TOO_LARGE, "431 Request Header Fields Too Large"},
        {bigHeader + "\r\n\r\n", R::HEADERS_TOO_LARGE, "431 Request Header Fields Too Large"},
        {bigHeader.substr(0, 1000), R::INCOMPLETE, ""},
        {"POST /add.htm HTTP/1.1\r\nContent-Length: 2000000\r\n\r\nabc", R::BODY_TOO_LARGE,
         "413 Payload Too Large"},
        {"POST /add.htm HTTP/1.1\r\nContent-Length: x\r\n\r\n", R::MALFORMED, "400 Bad Request"},
        {"GET / HTTP/1.1\r\n\r\n", R::COMPLETE, ""},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(R::CheckComplete(c.bytes), c.expected) << c.bytes.substr(0, 60);
        EXPECT_EQ(R::IsRefusal(c.expected), *c.status != 0);
        EXPECT_STREQ(R::RefusalStatus(c.expected), c.status);
    }
}

// Where a request ends is read as a proxy in front of the server would read it: header names in
// any case and with blanks before the colon; two lengths must agree; a body in pieces is refused.
TEST(HttpRequestTest, RequestEndsAsAProxyReadsThem) {
    using R = CHttpRequest;
    const std::string line = "POST /add.htm HTTP/1.1\r\n";
    const struct {
        std::string bytes;
        R::COMPLETENESS expected;
        size_t length;
    } kCases[] = {
        {line + "content-length: 3\r\n\r\nabcGET", R::COMPLETE, 48},
        {line + "CONTENT-LENGTH:3\r\n\r\nabcGET", R::COMPLETE, 47},
        {line + "Content-Length : 3\r\n\r\nabcGET", R::COMPLETE, 49},
        {line + "Content-Length:\t3\t\r\n\r\nabcGET", R::COMPLETE, 49},
        {line + "X-Content-Length: 3\r\n\r\nabc", R::COMPLETE, 47},
        {line + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", R::COMPLETE, 67},
        {line + "Content-Length: 3\r\ncontent-length: 4\r\n\r\nabcd", R::MALFORMED, 0},
        {line + "Content-Length: 0\r\nContent-Length: 3\r\n\r\n", R::MALFORMED, 0},
        {line + "Content-Length: 3\r\nContent-Length: x\r\n\r\nabc", R::MALFORMED, 0},
        {line + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", R::TRANSFER_ENCODED, 0},
        {line + "transfer-encoding: identity\r\nContent-Length: 3\r\n\r\nabc", R::TRANSFER_ENCODED, 0},
        {"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", R::TRANSFER_ENCODED, 0},
    };
    for (const auto& c : kCases) {
        size_t length = 0;
        EXPECT_EQ(R::CheckComplete(c.bytes, &length), c.expected) << c.bytes;
        EXPECT_EQ(length, c.expected == R::COMPLETE ? c.length : c.bytes.size()) << c.bytes;
    }
    EXPECT_STREQ(R::RefusalStatus(R::TRANSFER_ENCODED), "501 Not Implemented");
    EXPECT_STREQ(R::RefusalStatus(R::MALFORMED), "400 Bad Request");
}

TEST(HttpRequestTest, ReadsTargetHeadersAndBody) {
    CHttpRequest get;
    ASSERT_TRUE(
        get.Parse("GET /profile.htm?SHOWPROFILE=a%20b&CATEGORY=x HTTP/1.1\r\nHost: 127.0.0.1:8001\r\n"
                  "Connection: keep-alive\r\nReferer: http://127.0.0.1:8001/\r\n\r\n"));
    EXPECT_TRUE(get.IsGet());
    EXPECT_EQ(get.m_strPath, "/profile.htm");
    EXPECT_EQ(get.m_strQuery, "SHOWPROFILE=a%20b&CATEGORY=x");
    EXPECT_EQ(get.m_strHost, "127.0.0.1:8001");
    EXPECT_TRUE(get.m_bKeepAlive);
    EXPECT_EQ(get.GetHeader("Referer"), "http://127.0.0.1:8001/");
    EXPECT_EQ(get.GetHeader("Origin"), "");

    CHttpRequest post;
    ASSERT_TRUE(
        post.Parse("POST /add.htm?REF=%2Fstatus.htm HTTP/1.1\r\nConnection: Keep-Alive\r\n"
                   "Content-Length: 9\r\n\r\nprofile=x"));
    EXPECT_TRUE(post.IsPost());
    EXPECT_EQ(post.m_strQuery, "profile=x");
    EXPECT_EQ(post.m_strUrlQuery, "REF=%2Fstatus.htm");
    EXPECT_TRUE(post.m_bKeepAlive);

    CHttpRequest anyCase;
    ASSERT_TRUE(
        anyCase.Parse("GET / HTTP/1.1\r\nhost:127.0.0.1:8001\r\nCONNECTION: keep-alive\r\n"
                      "authorization:  Basic eDp5\r\n\r\n"));
    EXPECT_EQ(anyCase.m_strHost, "127.0.0.1:8001");
    EXPECT_TRUE(anyCase.m_bKeepAlive);
    EXPECT_EQ(anyCase.GetHeader("Authorization"), "Basic eDp5");

    CHttpRequest close;
    ASSERT_TRUE(close.Parse("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(close.m_strPath, "/");
    EXPECT_FALSE(close.m_bKeepAlive);
    EXPECT_FALSE(CHttpRequest().Parse("GARBAGE"));
    // A client's request line without a blank, followed by lines that have one.
    EXPECT_FALSE(CHttpRequest().Parse("0\r\nContent-Length: 99 99\r\n\r\n"));
    EXPECT_FALSE(CHttpRequest().Parse("GET\r\nHost: a b\r\n\r\n"));
}

}  // namespace
