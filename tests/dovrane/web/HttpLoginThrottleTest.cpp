// The HTTP server's Basic password check under guessing: a wrong password makes its address wait
// the throttle's growing delay before a password from it is judged again (meanwhile a password is
// answered 429 with the time to wait), while another address is served at once; guesses spread
// over 200 addresses are judged a few a second in all, and the owner's address, which has not
// failed, is served at once, as are a browser's parallel requests with the right password;
// behind 16 guessers asking without pause from 262 addresses (more than the throttle's table
// holds), a new address that asks again as Retry-After says is judged within 15 s. Fakes: the
// main window is a window of the test thread; clients come from 127.0.0.1 and 127.0.0.2 and up
// over loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/DebugPrintf.h"
#include "common/SHA1Text.h"
#include "dovrane/RunItemList.h"
#include "dovrane/web/EngineCommandCodes.h"
#include "dovrane/web/HTTPServer.h"
#include "platform/base/Clock.h"
#include "platform/base/WinError.h"
#include "platform/win32/Registry.h"
#include "platform/win32/WinUser.h"
#include "tests/e2e/HttpClient.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TestRoot.h"

namespace {

const DWORD kBoundMs = 15000;
// "anyone:s3cret" and "x:wrong" in Base64.
const char kRight[] = "Authorization: Basic YW55b25lOnMzY3JldA==\r\n";
const char kWrong[] = "Authorization: Basic eDp3cm9uZw==\r\n";

LRESULT CALLBACK CommandProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_ENGINE_COMMAND) return TRUE;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The answer to GET / sent from the given loopback address, up to the server's close; empty when
// none came.
std::string AnswerFrom(const std::string& source, int port, const std::string& header) {
    const int fd = ConnectFromLoopback(source, port, false);
    if (fd < 0) return std::string();
    const std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + header + "\r\n";
    std::string answer;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        pollfd wait{fd, POLLIN, 0};
        char piece[4096];
        ssize_t got = 0;
        while (poll(&wait, 1, static_cast<int>(kBoundMs)) == 1 &&
               (got = recv(fd, piece, sizeof piece, 0)) > 0)
            answer.append(piece, static_cast<size_t>(got));
    }
    close(fd);
    return answer;
}

// The status code of the answer; 0 when no answer came.
int StatusOf(const std::string& answer) {
    return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
}

int StatusFrom(const std::string& source, int port, const std::string& header) {
    return StatusOf(AnswerFrom(source, port, header));
}

class HttpLoginThrottleTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(m_log.Init(CString(m_root.Path("server.log").c_str())));
        m_log.m_bDebug = true;
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\ZBEngine\\ZBEngine", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, u"noenc", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"1"), 4);
        RegCloseKey(key);
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = CommandProc;
        windowClass.lpszClassName = u"ZbwTestHttpThrottleWindow";
        RegisterClassW(&windowClass);
        m_window = CreateWindowExW(0, windowClass.lpszClassName, u"main", WS_POPUP, 0, 0, 0, 0, nullptr,
                                   nullptr, nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
        m_server = std::make_unique<CHTTPServer>(m_log);
        m_port = FreeLoopbackPort();
        ASSERT_TRUE(m_server->StartServer(m_port, BinDir() + "/html", "/status.htm", &m_list, 10000, m_window,
                                          WM_ENGINE_COMMAND, CString(), SHA1HashText(u"s3cret"),
                                          u"C:\\settings.xml"));
    }
    void TearDown() override {
        m_server.reset();
        DestroyWindow(m_window);
    }

    int Status(const std::string& header) { return StatusFrom("127.0.0.1", m_port, header); }
    std::string Log() const {
        const std::string bytes = ReadHostFile(m_root.Path("server.log"));
        std::string text;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) text += bytes[i + 1] ? '?' : bytes[i];
        return text;
    }
    size_t LogCount(const std::string& text) const {
        const std::string log = Log();
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }
    // Sends the header until the log holds the text count times; the tick before the request that
    // wrote it.
    std::optional<int64_t> SendUntilLogged(const std::string& header, const std::string& text, size_t count) {
        const int64_t deadline = zbw::DeadlineAfter(kBoundMs);
        while (zbw::RemainingUntil(deadline) > 0) {
            const int64_t before = zbw::TickNow64();
            Status(header);
            if (LogCount(text) >= count) return before;
            Sleep(20);
        }
        return std::nullopt;
    }

    CTestRoot m_root;
    CDebugPrintf m_log;
    CRunItemList m_list;
    HWND m_window = nullptr;
    std::unique_ptr<CHTTPServer> m_server;
    int m_port = 0;
};

TEST_F(HttpLoginThrottleTest, WrongPasswordsSlowTheirAddressOnlyAndTheDelayGrows) {
    const std::string validated = "HTTP password validated";
    ASSERT_EQ(Status(kRight), 200);
    const int64_t firstFailure = zbw::TickNow64();
    EXPECT_EQ(Status(kWrong), 401);
    // Too soon after the failure: not judged, and the user is told how long to wait.
    const std::string unjudged = AnswerFrom("127.0.0.1", m_port, kRight);
    EXPECT_EQ(StatusOf(unjudged), 429) << unjudged;
    EXPECT_NE(unjudged.find("\r\nRetry-After: 1\r\n"), std::string::npos) << unjudged;
    EXPECT_NE(unjudged.find("Please wait 1 second, then try again."), std::string::npos) << unjudged;
    EXPECT_NE(Log().find("HTTP password from 127.0.0.1 not checked"), std::string::npos) << Log();
    EXPECT_EQ(StatusFrom("127.0.0.2", m_port, kRight), 200);
    ASSERT_TRUE(SendUntilLogged(kRight, validated, 3)) << Log();
    EXPECT_GE(zbw::TickNow64() - firstFailure, LOGIN_THROTTLE_FIRST_MS);

    // Two in a row: the right password waits twice as long after the second.
    EXPECT_EQ(Status(kWrong), 401);
    const std::optional<int64_t> second =
        SendUntilLogged(kWrong, "HTTP login failure 2 in a row from 127.0.0.1", 1);
    ASSERT_TRUE(second) << Log();
    ASSERT_TRUE(SendUntilLogged(kRight, validated, 4)) << Log();
    EXPECT_GE(zbw::TickNow64() - *second, 2 * LOGIN_THROTTLE_FIRST_MS);
}

// A browser asks for a page and its parts on several connections at once, each with the right
// password: none of them is taken for a guess that must wait.
TEST_F(HttpLoginThrottleTest, RightPasswordsInParallelFromOneAddressAreAllServed) {
    const int kConnections = 16;
    for (int round = 0; round < 5; ++round) {
        std::vector<int> fds;
        for (int i = 0; i < kConnections; ++i) {
            fds.push_back(ConnectFromLoopback("127.0.0.1", m_port, false));
            ASSERT_GE(fds.back(), 0);
        }
        const std::string request =
            std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n") + kRight + "\r\n";
        for (int fd : fds)
            ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
        for (int fd : fds) {
            char head[16] = {};
            pollfd wait{fd, POLLIN, 0};
            ASSERT_EQ(poll(&wait, 1, static_cast<int>(kBoundMs)), 1);
            ASSERT_GT(recv(fd, head, sizeof head - 1, MSG_WAITALL), 12);
            EXPECT_EQ(std::atoi(head + 9), 200) << "round " << round << ": " << head;
            close(fd);
        }
    }
}

// Two hundred addresses have each guessed once; once their own delays have passed, a round of
// guesses from all of them is judged at the shared pace, a few a second however fast it comes,
// and the rest are told to wait. The owner's address has not failed: it is served at once.
TEST_F(HttpLoginThrottleTest, GuessesFromTwoHundredAddressesAreJudgedAFewASecond) {
    const int kAddresses = 200;
    auto address = [](int i) { return "127.0.0." + std::to_string(2 + i); };
    for (int i = 0; i < kAddresses; ++i) ASSERT_EQ(StatusFrom(address(i), m_port, kWrong), 401) << i;
    zbw::AdvanceClock(LOGIN_THROTTLE_FIRST_MS);
    int judged = 0;
    int unjudged = 0;
    const int64_t start = zbw::TickNow64();
    for (int i = 0; i < kAddresses; ++i) {
        const int status = StatusFrom(address(i), m_port, kWrong);
        if (status == 401) ++judged;
        if (status == 429) ++unjudged;
    }
    const int64_t took = zbw::TickNow64() - start;
    EXPECT_GE(judged, 1);
    EXPECT_LE(judged, took / 250 + 1) << "in " << took << " ms";  // a turn each 250 ms
    EXPECT_EQ(judged + unjudged, kAddresses);
    EXPECT_EQ(Status(kRight), 200);
}

// The table is full of failed guessers, and 6 more come and go; each guesser asks as soon as it
// is answered. The turns go in order, so the owner's new address waits for a few turns only.
TEST_F(HttpLoginThrottleTest, ANewAddressIsJudgedWithinSecondsWhileSixteenGuessersAskFrom262Addresses) {
    const int kAddresses = 262;
    auto address = [](int i) {
        i %= 262;
        return i < 253 ? "127.0.0." + std::to_string(2 + i) : "127.0.1." + std::to_string(1 + i - 253);
    };
    for (int i = 0; i < kAddresses; ++i) StatusFrom(address(i), m_port, kWrong);
    std::atomic<bool> stop{false};
    std::atomic<int> next{0};
    std::vector<std::thread> guessers;
    for (int t = 0; t < 16; ++t) {
        guessers.emplace_back([&] {
            while (!stop) StatusFrom(address(next++), m_port, kWrong);
        });
    }
    const int64_t start = zbw::TickNow64();
    std::string answer;
    while (zbw::TickNow64() - start < 15000) {
        answer = AnswerFrom("127.0.9.1", m_port, kRight);
        if (StatusOf(answer) != 429) break;
        const size_t at = answer.find("\r\nRetry-After: ");
        ASSERT_NE(at, std::string::npos) << answer;
        Sleep(static_cast<DWORD>(std::atoi(answer.c_str() + at + 15)) * 1000);
    }
    stop = true;
    for (std::thread& guesser : guessers) guesser.join();
    EXPECT_EQ(StatusOf(answer), 200) << answer;
    EXPECT_GT(next.load(), 100) << "the guessers asked";
}

}  // namespace
