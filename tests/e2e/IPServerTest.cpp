// zbengine's command server over loopback with its real settings file: the exact answers of the
// command table over TCP/IP and the command block, ZBConsole on both transports, the login and
// its failures, framing however the bytes arrive, the client limit, peers that never read what
// they asked for, and how the server ends the engine (another engine, a port held, settings
// that do not load, shutdown, restart and Ctrl-C).
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/CommStatus.h"
#include "common/SHA1Text.h"
#include "common/csc.h"
#include "dovrane/IPFrameBuffer.h"
#include "platform/base/Clock.h"
#include "platform/base/TextConvert.h"
#include "platform/host/PathMap.h"
#include "platform/win32/Registry.h"
#include "platform/win32/Winsock.h"
#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/EngineAlive.h"
#include "tests/e2e/LogFiles.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TestRoot.h"

namespace {

// Answers such as STATUS ALL of many profiles are far longer than any command.
constexpr int kAnswerMaxChars = 64 * 1024 * 1024;

// Runs a real zbengine child process and talks to it the way its clients do, then checks exact
// answers, exit codes and log lines. SetUp registers zbsync in the registry and picks fresh
// loopback ports. Each test then writes profiles and a UTF-16 settings file, and StartEngine waits
// on the engine log before any client connects. CWireClient builds and splits frames with
// CIPFrameBuffer and answers the login challenge itself. RunConsole and CCommStatus reach the
// engine through ZBConsole and the command block. kBoundMs, 20 s, is the usual wait for an answer,
// a log text or an exit.
const unsigned kBoundMs = 20000;
// Used by WriteManyProfilesSettings, so that one STATUS ALL answer holds hundreds of records and a
// peer that reads none of them fills its small receive window quickly.
const int kManyProfiles = 300;
// The engine's 20 s for a peer that takes nothing, with room for a busy machine.
const unsigned kStallBoundMs = 60000;
// The overall limit for the first wait in StartEngine. kStallBoundMs only bounds how long the log
// may stand still, so a slow but progressing load is not failed early.
const unsigned kStartLimitMs = 120000;
// Written into the TCPIP element by Tcpip, used by default in CWireClient::Login, and passed to
// ZBConsole with PASS.
const char kPassword[] = "s3cret";

// Paths handed to the engine, and the profile names it echoes back, go through this conversion so
// that expected answers match the engine's own spelling of the path.
std::string WindowsPath(const std::string& hostPath) {
    return zbw::ToUtf8(zbw::ToWindowsPath(hostPath));
}

// Little-endian UTF-16 with the low byte of each code unit first, so "A" becomes 0x41 0x00. With
// bom set, FF FE is prepended. WriteSettings uses this so the bytes agree with the XML header's
// encoding="UTF-16".
std::string Utf16(const std::string& utf8, bool bom) {
    std::string bytes = bom ? "\xFF\xFE" : "";
    const std::u16string text = zbw::FromUtf8(utf8).GetStdString();
    for (char16_t ch : text) {
        bytes += static_cast<char>(ch & 0xFF);
        bytes += static_cast<char>(ch >> 8);
    }
    return bytes;
}

// Answers arrive as CString; converting them to UTF-8 lets each test compare them with plain
// std::string expectations, including the non-ASCII name in the STATUS exchange.
std::string Narrow(const CString& text) {
    return zbw::ToUtf8(text);
}

// A listener of this process on a free loopback port, for "port in use".
class CHeldPort {
   public:
    // The address is zero-initialized, so sin_port is 0 and the system chooses a free port;
    // getsockname then reads back the chosen one. Because the socket listens, a connection to that
    // port is accepted, which the engine reports as a port in use or as an engine already running
    // there.
    CHeldPort() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = inet_addr("127.0.0.1");
        bind(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(m_socket, 5);
        int len = sizeof addr;
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    // Closes the listener and balances the WSAStartup of the constructor.
    ~CHeldPort() {
        closesocket(m_socket);
        WSACleanup();
    }
    int Port() const { return m_port; }

   private:
    SOCKET m_socket;
    int m_port = 0;
};

// A TCP/IP client speaking the engine's frames by hand, so a test can also break the protocol.
class CWireClient {
   public:
    // Each client starts Winsock and its destructor cleans it up. Winsock counts these calls, so
    // several clients and a CHeldPort can live at once.
    CWireClient() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~CWireClient() {
        // The socket exists only after Connect has been called.
        if (m_socket != INVALID_SOCKET) closesocket(m_socket);
        WSACleanup();
    }

    // A peer that reads little: the system keeps a small window for it, so what it leaves
    // unread soon fills the engine's side.
    void SetReceiveBuffer(int bytes) { m_nReceiveBuffer = bytes; }
    // The receive buffer is set before connect, because the receive window is settled when the
    // connection opens. A value of 0 leaves the system default.
    bool Connect(int port) {
        m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (m_nReceiveBuffer > 0)
            setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&m_nReceiveBuffer),
                       sizeof m_nReceiveBuffer);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<u_short>(port));
        addr.sin_addr.s_addr = inet_addr("127.0.0.1");
        return connect(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }

    // The same bytes the engine expects, built by CIPFrameBuffer. Tests can then cut them into
    // pieces, join two of them, or change a byte.
    static std::string Frame(const CString& text) { return CIPFrameBuffer::FrameBytes(text); }
    // Raw bytes with no framing added, so a test controls exactly what arrives and in how many
    // pieces.
    void SendBytes(const std::string& bytes) {
        send(m_socket, bytes.data(), static_cast<int>(bytes.size()), 0);
    }
    void Send(const CString& text) { SendBytes(Frame(text)); }

    // The next frame within the time; none when it does not come or the engine closed.
    std::optional<CString> Read(unsigned timeoutMs = kBoundMs) {
        // A frame already in the buffer is returned before any wait. This matters when one recv
        // brought two frames, as in the WHO plus ECHO case. Otherwise the loop waits for data
        // until the deadline and appends each piece. A timeout returns nullopt but leaves
        // m_bClosed false. A recv of 0, an orderly close, or a negative error marks the connection
        // closed.
        const int64_t deadline = zbw::DeadlineAfter(timeoutMs);
        for (;;) {
            CString text;
            if (m_frames.TakeFrame(text) == CIPFrameBuffer::FRAME_OK) return text;
            if (!WaitReadable(deadline)) return std::nullopt;
            char piece[4096];
            const int got = recv(m_socket, piece, sizeof piece, 0);
            if (got <= 0) {
                m_bClosed = true;
                return std::nullopt;
            }
            m_frames.Append(piece, got, GetTickCount());
        }
    }
    // True once the engine has closed the connection (nothing more arrives first).
    bool ClosedWithin(unsigned timeoutMs) {
        // Reads and discards frames until one read fails. Each Read gets the full timeout, so
        // frames that keep coming stretch the total wait. A plain timeout ends the loop with a
        // false result.
        while (!m_bClosed && Read(timeoutMs)) {
        }
        return m_bClosed;
    }

    // The challenge's reply: the response and the digest text of the password.
    static CString Reply(const CString& challenge, const CString& password) {
        // The buffer is zeroed and one character longer than CSC_CHALLENGE_LEN, so it stays
        // terminated. The engine checks both parts of the reply, the challenge response and the
        // password digest. The login failure test breaks each part separately.
        char response[CSC_CHALLENGE_LEN + 1] = {};
        cscResponse(Narrow(challenge).c_str(), response);
        return zbw::FromUtf8(response) + SHA1HashText(password);
    }
    // Connects, reads the challenge, replies, and accepts only the exact greeting text. Any step
    // that fails or times out gives false.
    bool Login(int port, const CString& password = zbw::FromUtf8(kPassword)) {
        if (!Connect(port)) return false;
        const std::optional<CString> challenge = Read();
        if (!challenge) return false;
        Send(Reply(*challenge, password));
        const std::optional<CString> greeting = Read();
        return greeting && *greeting == CString(u"Welcome, ZBEngine 1.1");
    }
    // One frame out and the next frame in. A missing answer becomes the text "(no answer)", so
    // EXPECT_EQ prints a readable mismatch instead of dereferencing an empty optional.
    CString Command(const CString& text) {
        Send(text);
        return Read().value_or(CString(u"(no answer)"));
    }

   private:
    // select waits for the remaining time, split into seconds and microseconds: 2500 ms left gives
    // {2, 500000}. Winsock ignores the first argument. Only a result of 1, the socket readable,
    // counts. A timeout (0) or an error (-1) gives false.
    bool WaitReadable(int64_t deadline) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(m_socket, &set);
        const int64_t left = zbw::RemainingUntil(deadline);
        timeval wait = {static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
        return select(0, &set, nullptr, nullptr, &wait) == 1;
    }

    SOCKET m_socket = INVALID_SOCKET;
    // The limit is far above any command size, so a STATUS ALL answer for many profiles still fits
    // in one frame.
    CIPFrameBuffer m_frames{kAnswerMaxChars};
    bool m_bClosed = false;
    int m_nReceiveBuffer = 0;
};

class IPServerTest : public ::testing::Test {
   protected:
    void SetUp() override {
        // Fixes the name the engine reports, so WHO answers "100-TESTHOST", which is this value in
        // upper case.
        setenv("ZBW_COMPUTER_NAME", "testhost", 1);
        // Fresh ports for each test, so one engine's ports never collide with the next test's.
        m_tcpPort = FreeLoopbackPort();
        m_httpPort = FreeLoopbackPort();
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\Zebrodyne Pro 2\\Zebrodyne Pro", 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The registry value names the zbsync executable under BinDir, and the engine starts it
        // for each profile run. The byte count includes the terminating null, two bytes per UTF-16
        // unit.
        const CString program = zbw::FromUtf8(WindowsPath(BinDir() + "/zbsync") + ".exe");
        RegSetValueExW(key, u"path", 0, REG_SZ, reinterpret_cast<const BYTE*>(program.GetString()),
                       static_cast<DWORD>((program.GetLength() + 1) * 2));
        RegCloseKey(key);
    }

    std::string SettingsFile() const { return m_root.Path("zb.xml"); }
    std::string ProfileName(const std::string& name) const { return WindowsPath(m_root.Path(name + ".fsf")); }
    // extra is inserted after PROFILE and inside ITEM, so it adds settings such as a schedule to
    // that one profile.
    std::string ItemXml(const std::string& name, const std::string& extra = "") const {
        return "<ITEM><PROFILE>" + ProfileName(name) + "</PROFILE>" + extra + "</ITEM>";
    }
    // A profile of the stand-in that ends with exit code 0 after the given time.
    void WriteProfile(const std::string& name, const std::string& seconds = "0.3") {
        // The profile points its source, target and log at the test root. The per-profile log is
        // where the run test waits for "END ID: 1". The [StandIn] section sets the exit code and
        // how long zbsync takes.
        std::filesystem::create_directories(m_root.Path("src"));
        std::filesystem::create_directories(m_root.Path("dst"));
        const std::string text =
            "[Zebrodyne Profile - File Version 4.0.0]\r\n[Settings]\r\nSource Folder=" +
            WindowsPath(m_root.Path("src")) + "\r\nTarget Folder=" + WindowsPath(m_root.Path("dst")) +
            "\r\nExecution Method=1\r\nLog File=" + WindowsPath(m_root.Path(name + ".log")) +
            "\r\n[StandIn]\r\nExitCode=0\r\nSeconds=" + seconds + "\r\n";
        ASSERT_TRUE(WriteHostFile(m_root.Path(name + ".fsf"), text));
    }
    void WriteSettings(const std::string& tcpip, const std::string& items) {
        // An empty tcpip string leaves out the TCPIP element, as the port-zero test needs, while
        // the HTTP port is always written. Lines end in CRLF, and the text is stored as UTF-16
        // with BOM.
        const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<SETTINGS>" + tcpip +
                                "<HTTP><PORT>" + std::to_string(m_httpPort) + "</PORT></HTTP>" + items +
                                "</SETTINGS>\r\n";
        ASSERT_TRUE(WriteHostFile(SettingsFile(), Utf16(xml, true)));
    }
    std::string Tcpip(int port) const {
        return "<TCPIP><PORT>" + std::to_string(port) + "</PORT><PWD>" + kPassword + "</PWD></TCPIP>";
    }
    // Two profiles, A and B, with the TCP/IP port and password set.
    void WriteStandardSettings() {
        // Only B gets an EVERYMINUTE schedule. Later tests read it back through GET, NEXTRUNS and
        // B's state field.
        WriteProfile("A");
        WriteProfile("B");
        WriteSettings(Tcpip(m_tcpPort), ItemXml("A") + ItemXml("B", "<EVERYMINUTE>5</EVERYMINUTE>"));
    }

    // Many profiles (their files need not exist), so that STATUS ALL is a long answer.
    void WriteManyProfilesSettings() {
        // The profile files are never written, and StartEngine still succeeds with them missing.
        std::string items;
        for (int i = 0; i < kManyProfiles; ++i) items += ItemXml("profile" + std::to_string(i));
        WriteSettings(Tcpip(m_tcpPort), items);
    }
    // A logged-in peer that asks for STATUS ALL again and again and reads none of it.
    void AskAndNeverRead(CWireClient& peer) {
        // The receive buffer must be set before Login, because Connect applies it. A hundred
        // STATUS ALL answers that are never read pile up on the engine's side of this connection.
        peer.SetReceiveBuffer(4096);
        ASSERT_TRUE(peer.Login(m_tcpPort));
        for (int i = 0; i < 100; ++i) peer.Send(u"STATUS ALL");
    }

    // Starts an engine on the settings file and waits until its server has loaded them.
    void StartEngine(CChildProcess& engine) {
        // The three waits run in order: the log grows until the settings have been saved, then the
        // server reports it has started, then the engine is checked as serving. A test should
        // connect only after StartEngine returns.
        ASSERT_TRUE(engine.Start(BinDir() + "/zbengine", {WindowsPath(SettingsFile())}));
        // Hundreds of profiles load slowly on a crowded machine: only a log that stands still fails.
        ASSERT_TRUE(zbtest::WaitForGrowingEngineLog(m_log, "Saving settings to XML file", kStallBoundMs,
                                                    kStartLimitMs))
            << Log();
        ASSERT_TRUE(zbtest::WaitForText([this] { return Log(); }, "IPServer started in", kBoundMs)) << Log();
        ASSERT_TRUE(zbtest::WaitForEngineServing(kBoundMs));
    }
    // The engine writes its log in UTF-16; this returns it as UTF-8, so find and CountOf work on
    // it.
    std::string Log() const { return zbtest::ReadUtf16Log(m_log); }

    // ZBConsole with these commands; its output.
    std::string RunConsole(const std::string& commands) {
        // ZBConsole runs through /bin/sh, so its stdout goes to a file and stdin reads /dev/null.
        // Inside the script $0 is the ZBConsole path and "$@" holds its arguments. The output path
        // travels in ZBC_OUT rather than being quoted into the script. /I: names an ini file that
        // is never created, and the commands are separated by '|'.
        const std::string out = m_root.Path("console.txt");
        setenv("ZBC_OUT", out.c_str(), 1);
        CChildProcess console;
        EXPECT_TRUE(console.Start(
            "/bin/sh", {"-c", "exec \"$0\" \"$@\" > \"$ZBC_OUT\" < /dev/null", BinDir() + "/ZBConsole",
                        "/I:" + m_root.Path("none.ini"), "/C:" + commands}));
        EXPECT_GE(console.WaitExit(60000), 0);
        unsetenv("ZBC_OUT");
        return ReadHostFile(out);
    }

    CTestRoot m_root;
    // Declared after m_root, so the test root exists when this path is built. Members initialize
    // in declaration order.
    std::string m_log = m_root.Path("home/.local/share/ZBEngine/ZBEngine.log");
    int m_tcpPort = 0;
    int m_httpPort = 0;
};

// One command and the exact answer text expected for it, status code prefix included.
struct EXCHANGE {
    std::string command;
    std::string answer;
};

TEST_F(IPServerTest, EveryCommandGetsItsExactAnswerOverTcpIp) {
    WriteStandardSettings();
    CChildProcess engine;
    StartEngine(engine);
    CWireClient client;
    ASSERT_TRUE(client.Login(m_tcpPort));
    // The held port makes SETNEWHTTPPORT report "in use", while freePort is one the engine may
    // take.
    CHeldPort held;
    const int freePort = FreeLoopbackPort();
    const std::string a = ProfileName("A");
    const std::string b = ProfileName("B");
    const std::string c = ProfileName("C");
    const std::string http = std::to_string(m_httpPort);
    // The digest that GETNEWHTTPPWDHASH and GETNEWHTTPSETTINGS must return after SETNEWHTTPPWD
    // webpwd.
    const std::string hash = Narrow(SHA1HashText(CString(u"webpwd")));
    const std::string itemC = "<SETTINGS>" + ItemXml("C") + "</SETTINGS>";
    const std::vector<EXCHANGE> exchanges = {
        {"VER", "100-Welcome, ZBEngine 1.1"},
        {"ver", "100-Welcome, ZBEngine 1.1"},
        {"WHO", "100-TESTHOST"},
        {"ECHO", "100-ECHO"},
        {"ECHO x", "101-?"},
        {"Status x", "101-?"},
        {"ENABLEx", "101-?"},
        {"", "101-?"},
        {std::string(20000, 'x'), "101-?"},
        {"LIST", "100-" + a + "|" + b},
        {"CONNECTIONS", "100-1127.0.0.1,"},
        {"GETERROR", "100-"},
        {"STATUS nosuch", "101-Error, nosuch not found."},
        {"STATUS \xC3\xA9t\xC3\xA9", "101-Error, \xC3\xA9t\xC3\xA9 not found."},
        {"RUN nosuch", "101-Error. nosuch not found."},
        {"ENABLE nosuch", "101-Error. nosuch not found."},
        {"ENABLE  ALL", "101-Error. ALL not found."},
        {"DISABLE nosuch", "101-Error. nosuch not found."},
        {"STOP nosuch", "101-Error. nosuch not found."},
        {"GET nosuch", "101-Error. nosuch not found."},
        {"LASTRUNS nosuch", "101-Error, nosuch not found."},
        {"NEXTRUNS nosuch", "101-Error, nosuch not found."},
        {"NEXTRUNS " + a + " 0 notatime", "101-Error, notatime invalid time."},
        {"REMOVE nosuch", "101-Not found"},
        {"ADD <SETTINGS></SETTINGS>", "101-Error, wrongly formatted XML"},
        {"SET <SETTINGS>" + ItemXml("nosuch") + "</SETTINGS>", "101-Error"},
        {"TESTTIME garbage", "101-Error, wrongly formatted XML"},
        {"DISABLE " + a, "100-Disabling " + a + "..."},
        {"RUN " + a, "101-" + a + " is not enabled."},
        {"enable " + a, "100-Enabling " + a + "..."},
        {"ENABLE ALL", "200-Enabling All..."},
        {"DISABLE ALL", "200-Disabling All..."},
        {"enable all", "200-Enabling All..."},
        {"STOP ALL", "100-Stopping All..."},
        {"STOP " + a, "100-Stopping " + a + "..."},
        {"ADD " + itemC, "100-Added " + itemC},
        {"LIST", "100-" + a + "|" + b + "|" + c},
        {"SET " + itemC, "100-Set " + itemC},
        {"REMOVE " + c, "100-Removed " + c},
        {"LIST", "100-" + a + "|" + b},
        {"GETHTTPPORT", "100-" + http},
        {"GETHTTPCHECKNEW", "100-5"},
        {"GETHTTPFILTER", "100-127.0.0.1"},
        {"GETHTTPPWDHASH", "100-"},
        {"GETHTTPSETTINGS", "100-" + http + " , 127.0.0.1 ,  , 5"},
        {"SETNEWHTTPPORT abc", "101-Error, invalid port number: abc"},
        {"SETNEWHTTPPORT 65535", "101-Error, invalid port number: 65535"},
        {"SETNEWHTTPPORT -3", "101-Error, invalid port number: -3"},
        {"SETNEWHTTPPORT 0", "100-Ok, new port 0, old port " + http + "."},
        {"SETNEWHTTPPORT " + http, "101-Error, port already in use: " + http},  // the engine's own
        {"SETNEWHTTPPORT " + std::to_string(held.Port()),
         "101-Error, port already in use: " + std::to_string(held.Port())},
        {"SETNEWHTTPPORT " + std::to_string(freePort),
         "100-Ok, new port " + std::to_string(freePort) + ", old port " + http + "."},
        {"GETNEWHTTPPORT", "100-" + std::to_string(freePort)},
        {"SETNEWHTTPPWD webpwd", "100-OK."},
        {"GETNEWHTTPPWDHASH", "100-" + hash},
        {"SETNEWHTTPFILTER 10.*", "100-Ok, new HTTP client filter 10.*"},
        {"SETNEWHTTPCHECKNEW 7", "100-Ok, new value 7, old value 5."},
        {"GETNEWHTTPCHECKNEW", "100-7"},
        {"GETNEWHTTPFILTER", "100-10.*"},
        {"GETNEWHTTPSETTINGS", "100-" + std::to_string(freePort) + " , 10.* , " + hash + " , 7"},
        {"SETNEWHTTPPWD -", "100-OK."},
        {"GETNEWHTTPPWDHASH", "100-"},
        {"SETNEWHTTPFILTER -", "100-Ok, new HTTP client filter "},
        {"BYE", "100-OK, see you soon."},
    };
    for (const EXCHANGE& e : exchanges) {
        // Only the first 80 characters go into the trace, so the 20000-character command does not
        // flood a failure message.
        SCOPED_TRACE(e.command.substr(0, 80));
        EXPECT_EQ(Narrow(client.Command(zbw::FromUtf8(e.command))), e.answer);
    }
    // After BYE the engine closes the connection itself.
    EXPECT_TRUE(client.ClosedWithin(5000));
}

TEST_F(IPServerTest, HelpListsAndStatusRecordsAreWhole) {
    WriteStandardSettings();
    CChildProcess engine;
    StartEngine(engine);
    CWireClient client;
    ASSERT_TRUE(client.Login(m_tcpPort));
    const std::string help = Narrow(client.Command(u"HELP"));
    EXPECT_EQ(Narrow(client.Command(u"h")), help);
    std::vector<std::string> lines;
    // Splits on '\n' and keeps the last piece even without a final newline. For that piece, end is
    // npos and substr takes the rest of the text.
    for (size_t start = 0;;) {
        const size_t end = help.find('\n', start);
        lines.push_back(help.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // The help text must be exactly 24 lines: a header, a blank line, a row of 24 asterisks and
    // then the command lines. The checks pin the first, the LOAD line and the last.
    ASSERT_EQ(lines.size(), 24u) << help;
    EXPECT_EQ(lines[0], "100-Command list:");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], std::string(24, '*'));
    EXPECT_EQ(lines[3], "HELP  | show this help");
    EXPECT_EQ(
        lines[13],
        "LOAD [filename.xml]  | (re)loads settings from filename.xml; if a filename is not specified, will "
        "load from default XML file");
    EXPECT_EQ(lines[23], "NEXTRUNS <profilename> | show next scheduled execution");

    // Four spellings must give the same records. Two records of eight fields have 7 separators
    // each, plus 1 between the records, which makes 15.
    for (const char* all : {"STATUS ALL", "STATUS", "status", "ST"}) {
        const std::string records = Narrow(client.Command(zbw::FromUtf8(all)));
        EXPECT_EQ(records.substr(0, 4 + ProfileName("A").size()), "100-" + ProfileName("A")) << all;
        EXPECT_EQ(zbtest::CountOf(records, "\x01"), 15) << all;  // two records of eight fields
    }
    // B's state is its second field and must read "1". A single record has seven separators.
    const std::string one = Narrow(client.Command(zbw::FromUtf8("STATUS " + ProfileName("B"))));
    EXPECT_EQ(one.substr(0, 4 + ProfileName("B").size() + 2), "100-" + ProfileName("B") + "\x01" + "1")
        << one;
    EXPECT_EQ(zbtest::CountOf(one, "\x01"), 7);
    EXPECT_EQ(zbtest::CountOf(Narrow(client.Command(zbw::FromUtf8("NEXTRUNS " + ProfileName("B")))), "*?*"),
              3);
    const std::string get = Narrow(client.Command(zbw::FromUtf8("GET " + ProfileName("B"))));
    EXPECT_EQ(get.substr(0, 10), "100-<ITEM>") << get;
    EXPECT_NE(get.find("<EVERYMINUTE>5</EVERYMINUTE>"), std::string::npos) << get;
    // An EVERYMINUTE 18 schedule under TESTTIME must answer with three times, that is two '|'
    // separators.
    const std::string times = Narrow(client.Command(
        u"TESTTIME <SETTINGS><ITEM><PROFILE>1</PROFILE><EVERYMINUTE>18</EVERYMINUTE></ITEM></SETTINGS>"));
    EXPECT_EQ(times.substr(0, 4), "100-") << times;
    EXPECT_EQ(zbtest::CountOf(times, "|"), 2) << times;
    // SAVE and LOAD are checked only up to their fixed prefixes. A LOAD of a file that does not
    // exist must answer 101 with that path.
    EXPECT_EQ(Narrow(client.Command(u"SAVE")).substr(0, 17), "100-Saving  ... ");
    EXPECT_EQ(Narrow(client.Command(u"LOAD")).substr(0, 18), "100-Loading  ... ");
    const std::string missing = WindowsPath(m_root.Path("missing.xml"));
    const std::string refused = "101-Loading " + missing + " ... ";
    EXPECT_EQ(Narrow(client.Command(zbw::FromUtf8("LOAD " + missing))).substr(0, refused.size()), refused);
}

// The state is the second field of the record.
std::string StateOf(const std::string& record) {
    // The text between the first and second \x01: "100-P\x011\x01x" gives "1". With no second
    // separator the rest of the record is returned, and with none at all an empty string.
    const size_t first = record.find('\x01');
    return first == std::string::npos ? ""
                                      : record.substr(first + 1, record.find('\x01', first + 1) - first - 1);
}

TEST_F(IPServerTest, RunMakesTheStandInRunAndStatusShowsItsEnd) {
    WriteStandardSettings();
    CChildProcess engine;
    StartEngine(engine);
    CWireClient client;
    ASSERT_TRUE(client.Login(m_tcpPort));
    const CString status = zbw::FromUtf8("STATUS " + ProfileName("A"));
    // Before the run, A's state reads "1".
    EXPECT_EQ(StateOf(Narrow(client.Command(status))), "1");
    EXPECT_EQ(Narrow(client.Command(zbw::FromUtf8("RUN " + ProfileName("A")))),
              "100-Running " + ProfileName("A") + "...");
    // zbsync writes "END ID: 1" to A's own log when the run ends. After that, A's state must
    // change to "2".
    EXPECT_TRUE(zbtest::WaitForAnsiLog(m_root.Path("A.log"), "END ID: 1", kBoundMs));
    EXPECT_TRUE(zbtest::WaitForText([&] { return StateOf(Narrow(client.Command(status))); }, "2", kBoundMs))
        << Narrow(client.Command(status));
    EXPECT_EQ(Narrow(client.Command(zbw::FromUtf8("LASTRUNS " + ProfileName("A")))).substr(0, 4), "100-");
}

TEST_F(IPServerTest, ConsoleTalksToTheEngineOverTheBlockAndOverTcpIp) {
    WriteStandardSettings();
    CChildProcess engine;
    StartEngine(engine);
    const std::string port = std::to_string(m_tcpPort);
    // The first three commands travel over the command block. USETCP, PASS and CONNECT then switch
    // ZBConsole to TCP/IP for the rest, so STATUS ALL runs once on each transport and B's profile
    // line appears twice.
    const std::string out = RunConsole("VER|LIST|STATUS ALL|USETCP 127.0.0.1 " + port + "|PASS " + kPassword +
                                       "|CONNECT|WHO|CONNECTIONS|STATUS ALL|BYE");
    EXPECT_NE(out.find(":> VER\nSending  : VER\nReceived : Welcome, ZBEngine 1.1\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Received : " + ProfileName("A") + "|" + ProfileName("B") + "\n"), std::string::npos)
        << out;
    EXPECT_EQ(zbtest::CountOf(out, " Profile      :  " + ProfileName("B")), 2) << out;
    EXPECT_NE(out.find("Welcome, ZBEngine 1.1\nRemote server IP = 127.0.0.1"), std::string::npos) << out;
    EXPECT_NE(out.find("Received : TESTHOST\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Received : 1127.0.0.1,\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Received : OK, see you soon.\n"), std::string::npos) << out;
}

TEST_F(IPServerTest, LoginFailuresAreTextsAndSlowTheNextTry) {
    WriteStandardSettings();
    CChildProcess engine;
    StartEngine(engine);
    // Taken just after the wrong-password answer arrives, so the delay of the next challenge is
    // measured from the first failure.
    int64_t refused = 0;
    {
        CWireClient wrongPassword;
        ASSERT_TRUE(wrongPassword.Connect(m_tcpPort));
        const std::optional<CString> challenge = wrongPassword.Read();
        ASSERT_TRUE(challenge);
        // "%x" of the tick value: one time in sixteen it has a leading zero digit and so 7 characters.
        EXPECT_GE(challenge->GetLength(), 1);
        EXPECT_LE(challenge->GetLength(), 8);
        wrongPassword.Send(CWireClient::Reply(*challenge, u"guess"));
        EXPECT_EQ(Narrow(wrongPassword.Read().value_or(u"")), "Client not validated, incorrect password");
        refused = zbw::TickNow64();
        EXPECT_TRUE(wrongPassword.ClosedWithin(kBoundMs));
    }
    {
        CWireClient wrongResponse;
        ASSERT_TRUE(wrongResponse.Connect(m_tcpPort));
        ASSERT_TRUE(wrongResponse.Read());
        // After one failure from this address, the next challenge must come at least 500 ms after
        // the refusal.
        EXPECT_GE(zbw::TickNow64() - refused, 500);  // the address failed once: a second after it
        // Eight zero characters replace the challenge response while the password digest stays
        // right, so only the response check fails.
        wrongResponse.Send(u"00000000" + SHA1HashText(zbw::FromUtf8(kPassword)));
        EXPECT_EQ(Narrow(wrongResponse.Read().value_or(u"")), "Client not validated, incorrect response");
    }
    CWireClient right;
    const int64_t started = zbw::TickNow64();
    ASSERT_TRUE(right.Login(m_tcpPort));
    // After two failures in a row the challenge waits longer, so 1500 ms is the lower bound here.
    EXPECT_GE(zbw::TickNow64() - started, 1500);  // twice now: two seconds
    EXPECT_EQ(Narrow(right.Command(u"VER")), "100-Welcome, ZBEngine 1.1");
    EXPECT_NE(Log().find("Login failure 2 in a row from 127.0.0.1"), std::string::npos) << Log();
}

// The engine's port test connects to its own TCP port and closes: six of them, counted as
// failures, would hold the next challenge for 32 s.
TEST_F(IPServerTest, TheEnginesOwnPortTestDoesNotSlowTheNextLogin) {
    WriteStandardSettings();
    CChildProcess engine;
    StartEngine(engine);
    {
        CWireClient client;
        ASSERT_TRUE(client.Login(m_tcpPort));
        const std::string port = std::to_string(m_tcpPort);
        // Each SETNEWHTTPPORT naming the engine's own TCP port makes the engine connect to that
        // port and close.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(Narrow(client.Command(zbw::FromUtf8("SETNEWHTTPPORT " + port))),
                      "101-Error, port already in use: " + port);
    }
    // Seven closings are six port tests plus the client that asked for them. Only after all of
    // them may the next login be timed.
    ASSERT_TRUE(zbtest::WaitForText(
        [this] { return std::to_string(zbtest::CountOf(Log(), "Closing connection with")); }, "7", kBoundMs))
        << Log();
    CWireClient next;  // the six port tests and the client that asked for them have gone
    // No "Login failure" line may appear, because the port tests must not count as failed logins.
    EXPECT_TRUE(next.Login(m_tcpPort)) << Log();
    EXPECT_EQ(Log().find("Login failure"), std::string::npos) << Log();
}

// What a peer does not read waits in its slot: another client still gets its challenge and its
// answers, and the peer that takes nothing is closed after the stall time.
TEST_F(IPServerTest, APeerThatNeverReadsHoldsNoOneUpAndIsClosed) {
    // The long STATUS ALL answers are what fill the hog's window.
    WriteManyProfilesSettings();
    CChildProcess engine;
    StartEngine(engine);
    CWireClient hog;
    AskAndNeverRead(hog);
    CWireClient other;
    // The other client must get its challenge and answers while the hog still holds unread data.
    ASSERT_TRUE(other.Login(m_tcpPort)) << Log();
    EXPECT_EQ(Narrow(other.Command(u"VER")), "100-Welcome, ZBEngine 1.1");
    EXPECT_TRUE(zbtest::WaitForEngineLog(m_log, "127.0.0.1 has taken nothing for 20 seconds", kStallBoundMs))
        << Log();
    // Once the hog is closed, only one connection is left.
    EXPECT_TRUE(zbtest::WaitForText([&] { return Narrow(other.Command(u"CONNECTIONS")).substr(0, 5); },
                                    "100-1", kBoundMs));
}

TEST_F(IPServerTest, CtrlCStopsTheEngineWhileAPeerReadsNothing) {
    WriteManyProfilesSettings();
    CChildProcess engine;
    StartEngine(engine);
    CWireClient hog;
    AskAndNeverRead(hog);
    CWireClient other;
    ASSERT_TRUE(other.Login(m_tcpPort)) << Log();  // the server has answered past the hog's asks
    // SIGINT while the hog's answers are still unread must still end the engine with exit code 0.
    ASSERT_TRUE(engine.Signal(SIGINT));
    EXPECT_EQ(engine.WaitExit(kBoundMs), 0) << Log();
}

TEST_F(IPServerTest, FramesMayArriveInPiecesOrTogetherAndBadOnesGetNoAnswer) {
    WriteStandardSettings();
    CChildProcess engine;
    StartEngine(engine);
    CWireClient client;
    ASSERT_TRUE(client.Login(m_tcpPort));
    const std::string ver = CWireClient::Frame(u"VER");
    // Seven-byte pieces with 5 ms pauses make the frame arrive in several reads. The engine must
    // put it together before it answers.
    for (size_t i = 0; i < ver.size(); i += 7) {
        client.SendBytes(ver.substr(i, 7));
        Sleep(5);
    }
    EXPECT_EQ(Narrow(client.Read().value_or(u"")), "100-Welcome, ZBEngine 1.1");
    // Two frames in one send. The second answer may already sit in m_frames when the first is
    // taken, and Read returns it without a recv.
    client.SendBytes(CWireClient::Frame(u"WHO") + CWireClient::Frame(u"ECHO"));
    EXPECT_EQ(Narrow(client.Read().value_or(u"")), "100-TESTHOST");
    EXPECT_EQ(Narrow(client.Read().value_or(u"")), "100-ECHO");
    std::string bad = CWireClient::Frame(u"SHUTDOWN");
    // Changing the first byte makes the engine drop the frame with a digest message. No answer may
    // come within 700 ms, and the connection must still serve VER.
    bad[0] = 'X';
    client.SendBytes(bad);
    EXPECT_FALSE(client.Read(700));
    EXPECT_EQ(Narrow(client.Command(u"VER")), "100-Welcome, ZBEngine 1.1");
    EXPECT_NE(Log().find("Message with a wrong digest dropped"), std::string::npos);
    // A negative WaitExit result means the engine is still running after 100 ms.
    EXPECT_TRUE(engine.WaitExit(100) < 0);  // the altered SHUTDOWN did nothing
}

TEST_F(IPServerTest, ASixthClientIsClosedWithNothingSent) {
    WriteStandardSettings();
    CChildProcess engine;
    StartEngine(engine);
    std::vector<std::unique_ptr<CWireClient>> clients;
    // Five logged-in clients fill every slot.
    for (int i = 0; i < 5; ++i) {
        clients.push_back(std::make_unique<CWireClient>());
        ASSERT_TRUE(clients.back()->Login(m_tcpPort)) << i;
    }
    CWireClient sixth;
    ASSERT_TRUE(sixth.Connect(m_tcpPort));
    // The sixth gets no challenge at all. If the close made Read return, m_bClosed is already set,
    // and ClosedWithin confirms it at once.
    EXPECT_FALSE(sixth.Read(kBoundMs));
    EXPECT_TRUE(sixth.ClosedWithin(100));
    EXPECT_TRUE(zbtest::WaitForEngineLog(m_log, "Maximum number of TCP/IP connections exceeded!", kBoundMs));
    // The fifth client sees all five connections, so the sixth was never counted.
    EXPECT_EQ(Narrow(clients[4]->Command(u"CONNECTIONS")).substr(0, 5), "100-5");
}

TEST_F(IPServerTest, ASilentClientIsClosedAfterTheLoginTimeOut) {
    WriteStandardSettings();
    CChildProcess engine;
    StartEngine(engine);
    CWireClient silent;
    ASSERT_TRUE(silent.Connect(m_tcpPort));
    // Timed from before the challenge is read, so the close must come between 30 and 35 seconds
    // after it.
    const int64_t started = zbw::TickNow64();
    ASSERT_TRUE(silent.Read());
    EXPECT_TRUE(silent.ClosedWithin(40000));
    const int64_t took = zbw::TickNow64() - started;
    EXPECT_GE(took, 30000);
    EXPECT_LT(took, 35000);
    EXPECT_NE(Log().find(": Client not validated, timeout 30 secs"), std::string::npos);
}

TEST_F(IPServerTest, PortZeroServesOnlyTheBlock) {
    WriteProfile("A");
    // No TCPIP element, so the engine serves only the command block and logs that it refuses
    // TCP/IP clients.
    WriteSettings("", ItemXml("A"));
    CChildProcess engine;
    StartEngine(engine);
    EXPECT_NE(Log().find("Server does not accept TCP/IP connections from clients."), std::string::npos);
    // ZBConsole is given no USETCP, so these commands go through the block. CONNECTIONS answers 0
    // and SHUTDOWN ends the engine.
    const std::string out = RunConsole("CONNECTIONS|RUN nosuch|SHUTDOWN");
    EXPECT_NE(out.find("Received : 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Received : Error. nosuch not found.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Received : OK, shutting down server\n"), std::string::npos) << out;
    EXPECT_EQ(engine.WaitExit(kBoundMs), 0);
    // After the engine exits the block no longer reports alive, and ZBConsole reports the engine
    // as not running.
    CCommStatus block(TRUE, FALSE);
    EXPECT_FALSE(block.IsAlive(500));
    const std::string after = RunConsole("VER");
    EXPECT_NE(after.find("ZBEngine not running ... "), std::string::npos) << after;
}

TEST_F(IPServerTest, ABlockAnswerStaysFiveSecondsThenTheBlockIsIdle) {
    WriteStandardSettings();
    CChildProcess engine;
    StartEngine(engine);
    CCommStatus block(TRUE, FALSE);
    // The block may need a moment after the server starts before IsAlive reports it.
    ASSERT_TRUE(
        zbtest::WaitForText([&] { return block.IsAlive(500) ? "alive" : "not yet"; }, "alive", kBoundMs));
    int type = COMMSTATUS_IDLE;
    CString text;
    // One read before the command is sent, so the later reads start from the block's current
    // contents.
    block.ReadCommand(type, text);
    block.SendCommand(COMMSTATUS_COMMAND, u"ECHO");
    // The expected text joins the type number and the text, so "1100-ECHO" is type 1 followed by
    // the answer "100-ECHO".
    ASSERT_TRUE(zbtest::WaitForText(
        [&] {
            block.ReadCommand(type, text);
            return std::to_string(type) + Narrow(text);
        },
        "1100-ECHO", kBoundMs));
    const int64_t answered = zbw::TickNow64();
    // Until it is cleared the answer stands unchanged: the command is not run again.
    std::string seen;
    // Waits until the block shows type 0 with the text " ". Meanwhile a changed read of an answer
    // would mean the command ran again, and it sets seen.
    ASSERT_TRUE(zbtest::WaitForText(
        [&] {
            const bool changed = block.ReadCommand(type, text);
            if (type == COMMSTATUS_ANSWER && changed) seen = "rewritten";
            return std::to_string(type) + "[" + Narrow(text) + "]";
        },
        "0[ ]", kBoundMs));
    // The answer must have stood for about five seconds before the block went idle.
    EXPECT_GE(zbw::TickNow64() - answered, 4900);
    EXPECT_EQ(seen, "");
}

TEST_F(IPServerTest, ASecondEngineEndsWithThree) {
    WriteStandardSettings();
    CChildProcess first;
    StartEngine(first);
    CChildProcess second;
    // Started directly, without StartEngine, because this engine must exit with code 3 and never
    // serve.
    ASSERT_TRUE(second.Start(BinDir() + "/zbengine", {WindowsPath(SettingsFile())}));
    EXPECT_EQ(second.WaitExit(kBoundMs), 3);
    EXPECT_NE(Log().find("ZBEngine already running."), std::string::npos) << Log();
    CWireClient client;
    // The first engine keeps serving its clients after the second one ends.
    EXPECT_TRUE(client.Login(m_tcpPort));  // the first one serves on
}

TEST_F(IPServerTest, APortHeldByAnotherProgramEndsWithFour) {
    // Held on another loopback address: the engine cannot bind it, and 127.0.0.1 does not answer.
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET other = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(m_tcpPort));
    addr.sin_addr.s_addr = inet_addr("127.0.0.2");
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(other, 1), 0);
    WriteProfile("A");
    WriteSettings(Tcpip(m_tcpPort), ItemXml("A"));
    CChildProcess engine;
    ASSERT_TRUE(engine.Start(BinDir() + "/zbengine", {WindowsPath(SettingsFile())}));
    EXPECT_EQ(engine.WaitExit(kBoundMs), 4);
    EXPECT_NE(Log().find("Server failed to attach to TCP/IP port"), std::string::npos) << Log();
    // The socket is closed and Winsock cleaned up before the second case starts its own listener.
    closesocket(other);
    WSACleanup();

    // A port that answers is taken for an engine already running there.
    CHeldPort held;
    WriteSettings(Tcpip(held.Port()), ItemXml("A"));
    CChildProcess second;
    ASSERT_TRUE(second.Start(BinDir() + "/zbengine", {WindowsPath(SettingsFile())}));
    EXPECT_EQ(second.WaitExit(kBoundMs), 3);
    EXPECT_NE(Log().find("ZBEngine already running on port " + std::to_string(held.Port()) + "."),
              std::string::npos)
        << Log();
}

TEST_F(IPServerTest, SettingsThatDoNotLoadEndWithFive) {
    // An ITEM with no PROFILE element. The engine must exit with code 5, so it is started directly
    // rather than through StartEngine.
    WriteSettings(Tcpip(m_tcpPort), "<ITEM><DESCRIPTION>no profile</DESCRIPTION></ITEM>");
    CChildProcess engine;
    ASSERT_TRUE(engine.Start(BinDir() + "/zbengine", {WindowsPath(SettingsFile())}));
    EXPECT_EQ(engine.WaitExit(kBoundMs), 5);
}

TEST_F(IPServerTest, RestartServesAgainAndShutdownEndsWithZero) {
    WriteStandardSettings();
    CChildProcess engine;
    StartEngine(engine);
    {
        CWireClient client;
        ASSERT_TRUE(client.Login(m_tcpPort));
        // RESTART answers first and then closes this client's connection.
        EXPECT_EQ(Narrow(client.Command(u"RESTART")), "200-OK, restarting server (may take up to 30 secs)");
        EXPECT_TRUE(client.ClosedWithin(kBoundMs));
    }
    // A second "IPServer started in" line shows the server is back. Only then may a new login
    // succeed.
    ASSERT_TRUE(zbtest::WaitForText(
        [this] { return std::to_string(zbtest::CountOf(Log(), "IPServer started in")); }, "2", kBoundMs));
    CWireClient again;
    ASSERT_TRUE(again.Login(m_tcpPort)) << Log();
    // SHUTDOWN must end the engine with exit code 0 and log that the command was received.
    EXPECT_EQ(Narrow(again.Command(u"SHUTDOWN")), "200-OK, shutting down server");
    EXPECT_EQ(engine.WaitExit(kBoundMs), 0);
    EXPECT_NE(Log().find("ZBEngine shutdown command received"), std::string::npos);
}

}  // namespace
