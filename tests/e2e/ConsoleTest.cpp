// ZBConsole as a script runs it: commands from /C, standard input at its end, the output read
// from a file; the real engine serves the command block, also to a long LOAD and to two consoles
// at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "common/CommStatus.h"
#include "platform/base/TextConvert.h"
#include "platform/host/PathMap.h"
#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/EngineAlive.h"
#include "tests/e2e/LogFiles.h"
#include "tests/support/TestRoot.h"

namespace {

const unsigned kBoundMs = 30000;
// A LOAD of many profiles keeps a sanitizer-built engine busy for a long time on a crowded machine.
const unsigned kLoadBoundMs = 180000;
const int kLoadProfiles = 3000;

class ConsoleTest : public ::testing::Test {
   protected:
    // Starts the console with these arguments; its output lands in Output(out).
    void StartConsole(CChildProcess& console, const std::vector<std::string>& args,
                      const std::string& out = "out.txt") {
        std::vector<std::string> shellArgs = {"-c", "exec \"$0\" \"$@\" > \"$ZBC_OUT\" < /dev/null",
                                              BinDir() + "/ZBConsole"};
        shellArgs.insert(shellArgs.end(), args.begin(), args.end());
        setenv("ZBC_OUT", m_root.Path(out).c_str(), 1);
        EXPECT_TRUE(console.Start("/bin/sh", shellArgs));
        unsetenv("ZBC_OUT");
    }
    // Exit status of the console run with these arguments; its output lands in Output().
    int RunConsole(const std::vector<std::string>& args) {
        CChildProcess console;
        StartConsole(console, args);
        return console.WaitExit(kBoundMs);
    }
    std::string Output(const std::string& out = "out.txt") const { return ReadHostFile(m_root.Path(out)); }
    std::string NoIni() const { return "/I:" + m_root.Path("none.ini"); }
    std::string EngineLog() const { return m_root.Path("home/.local/share/ZBEngine/ZBEngine.log"); }
    // A settings file of count profiles (their files need not exist), whose LOAD keeps the engine
    // busy for seconds; its path as the engine names it.
    std::string ManyProfilesSettings(int count) const {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<SETTINGS>\r\n";
        for (int i = 0; i < count; ++i)
            xml += "<ITEM><PROFILE>" + WindowsPath("profiles/profile" + std::to_string(i) + ".fsf") +
                   "</PROFILE></ITEM>\r\n";
        const std::u16string units = zbw::FromUtf8(xml + "</SETTINGS>\r\n").GetStdString();
        EXPECT_TRUE(WriteHostFile(
            m_root.Path("many.xml"),
            "\xFF\xFE" + std::string(reinterpret_cast<const char*>(units.data()), 2 * units.size())));
        return WindowsPath("many.xml");
    }
    std::string WindowsPath(const std::string& relative) const {
        return zbw::ToUtf8(zbw::ToWindowsPath(m_root.Path(relative)));
    }

    CTestRoot m_root;
};

// The real engine, serving the command block; Ctrl-C ends it.
class CRunningEngine {
   public:
    explicit CRunningEngine(const std::string& log, unsigned stopBoundMs = kBoundMs)
        : m_nStopBoundMs(stopBoundMs) {
        EXPECT_TRUE(m_engine.Start(BinDir() + "/zbengine", {}));
        EXPECT_TRUE(zbtest::WaitForEngineLog(log, "IPServer started in", kBoundMs));
        EXPECT_TRUE(zbtest::WaitForEngineServing(kBoundMs));
    }
    ~CRunningEngine() {
        m_engine.Signal(SIGINT);
        EXPECT_EQ(m_engine.WaitExit(m_nStopBoundMs), 0);
    }

   private:
    CChildProcess m_engine;
    const unsigned m_nStopBoundMs;
};

// True once the command block holds command, written by a client and not yet answered (bounded).
bool BlockHoldsCommand(const std::string& command) {
    return zbtest::WaitForText(
        [] {
            CCommStatus block(TRUE, FALSE);
            int type = COMMSTATUS_IDLE;
            CString text;
            block.ReadCommand(type, text);
            return type == COMMSTATUS_COMMAND ? zbw::ToUtf8(text) : std::string();
        },
        command, kBoundMs);
}

TEST_F(ConsoleTest, WithoutEngineTheCommandIsRefusedWithCodeOne) {
    EXPECT_EQ(RunConsole({NoIni(), "/C:VER"}), 1);
    const std::string out = Output();
    EXPECT_NE(out.find(":> VER\nZBEngine not running ... \n\n"), std::string::npos) << out;
    EXPECT_NE(out.find("INI file '"), std::string::npos);
}

TEST_F(ConsoleTest, IniCommandsGoThroughTheBlockToTheEngine) {
    ASSERT_TRUE(WriteHostFile(m_root.Path("cmds.ini"), " WHO \r\n\r\nLIST\r\n"));
    setenv("ZBW_COMPUTER_NAME", "consolehost", 1);
    CRunningEngine engine(EngineLog());
    EXPECT_EQ(RunConsole({"/I:" + m_root.Path("cmds.ini"), "/C:VER|quit|LIST"}), 0);
    const std::string out = Output();
    EXPECT_NE(out.find(":> WHO\nSending  : WHO\nReceived : CONSOLEHOST\n\n"
                       ":> LIST\nSending  : LIST\nReceived : \n\n"
                       ":> VER\nSending  : VER\nReceived : Welcome, ZBEngine 1.1\n\n:> quit\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Sending  : LIST", out.find(":> quit")), std::string::npos);
}

// A LOAD that keeps the engine past the console's five seconds is waited for while the engine's
// heartbeat shows it alive, and its own answer printed.
TEST_F(ConsoleTest, ALongLoadPrintsItsAnswer) {
    const std::string settings = ManyProfilesSettings(kLoadProfiles);
    CRunningEngine engine(EngineLog(), kLoadBoundMs);
    CChildProcess console;
    StartConsole(console, {NoIni(), "/C:LOAD " + settings});
    EXPECT_EQ(console.WaitExit(kLoadBoundMs), 0);
    const std::string out = Output();
    EXPECT_NE(out.find("Sending  : LOAD " + settings + "\nReceived : Loading " + settings + " ... "),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("MEM TimeOut."), std::string::npos) << out;
}

// Two consoles at once: the second waits its turn while the first one's LOAD runs, and each
// prints its own answer.
TEST_F(ConsoleTest, TwoConsolesAtOnceEachPrintTheirOwnAnswer) {
    const std::string settings = ManyProfilesSettings(kLoadProfiles);
    CRunningEngine engine(EngineLog(), kLoadBoundMs);
    CChildProcess loading;
    StartConsole(loading, {NoIni(), "/C:LOAD " + settings}, "loading.txt");
    ASSERT_TRUE(BlockHoldsCommand("LOAD " + settings));
    CChildProcess asking;
    StartConsole(asking, {NoIni(), "/C:VER"}, "asking.txt");
    EXPECT_EQ(asking.WaitExit(kLoadBoundMs), 0);
    EXPECT_EQ(loading.WaitExit(kLoadBoundMs), 0);
    const std::string loaded = Output("loading.txt");
    const std::string asked = Output("asking.txt");
    EXPECT_NE(loaded.find("Sending  : LOAD " + settings + "\nReceived : Loading " + settings + " ... "),
              std::string::npos)
        << loaded;
    EXPECT_NE(asked.find("Sending  : VER\nReceived : Welcome, ZBEngine 1.1\n"), std::string::npos) << asked;
    EXPECT_EQ(loaded.find("Welcome"), std::string::npos) << loaded;
    EXPECT_EQ(asked.find("Loading"), std::string::npos) << asked;
}

}  // namespace
