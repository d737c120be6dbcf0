// The HTTP server's Basic password check under guessing: a wrong password makes its address wait
// the throttle's growing delay before a password from it is judged again, while another address
// is served at once. Fakes: the main window is a window of the test thread; clients come from
// 127.0.0.1 and 127.0.0.2 over loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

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

// The status code of GET / sent from the given loopback address; 0 when no answer came.
int StatusFrom(const char* source, int port, const std::string& header) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, source, &addr.sin_addr);
    int status = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        addr.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        const std::string request =
            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + header + "\r\n";
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            pollfd wait{fd, POLLIN, 0};
            char head[32] = {};
            if (poll(&wait, 1, static_cast<int>(kBoundMs)) == 1 &&
                recv(fd, head, sizeof head - 1, MSG_WAITALL) > 12)
                status = std::atoi(head + 9);
        }
    }
    close(fd);
    return status;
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
    EXPECT_EQ(Status(kRight), 401);  // too soon after the failure: not judged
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

}  // namespace
