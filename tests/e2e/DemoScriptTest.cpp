// scripts/demo.sh as a user meets it: started, a profile added with the console, stopped with
// Ctrl-C and started again, the demo still lists that profile and says it kept its settings file.
// The script runs this build's programs on a root of its own, on free ports.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>

#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/HttpClient.h"
#include "tests/e2e/LogFiles.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TestRoot.h"

namespace {

const unsigned kBoundMs = 20000;
// A sanitizer-built engine's start on a crowded machine can take longer than any one step.
const unsigned kStartBoundMs = 90000;

// The Windows form of a host path, as the demo writes them (drive C: is the host's /).
std::string WindowsForm(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return "C:" + path;
}

class DemoScriptTest : public ::testing::Test {
   protected:
    std::string Root() const { return m_root.Path("demo-root"); }
    std::string Output() const { return ReadHostFile(m_root.Path("demo.out")); }

    // The script in the foreground, as a user starts it; the engine it ends in keeps its process.
    void StartDemo() {
        ASSERT_TRUE(m_demo.Start(
            "/bin/sh",
            {"-c",
             "ZB_DEMO_BIN=\"$2\" ZB_DEMO_ROOT=\"$3\" ZB_DEMO_HTTP_PORT=\"$4\" ZB_DEMO_TCP_PORT=\"$5\" "
             "exec bash \"$0\" >> \"$1\" 2>&1",
             std::string(ZB_SOURCE_DIR) + "/scripts/demo.sh", m_root.Path("demo.out"), BinDir(), Root(),
             std::to_string(m_httpPort), std::to_string(m_tcpPort)}));
    }
    // The status page once it lists count profiles; empty when it does not within the bound.
    std::string PageWithProfiles(int count) {
        std::string page;
        zbtest::WaitForText(
            [&] {
                zbtest::HTTPANSWER answer = zbtest::HttpGet(m_httpPort, "/status.htm");
                page = answer.status == 200 ? zbtest::Utf16Body(answer.body) : std::string();
                return zbtest::CountOf(page, "<tr class=\"profile\"") == count ? std::string("listed")
                                                                               : std::string();
            },
            "listed", kStartBoundMs);
        return zbtest::CountOf(page, "<tr class=\"profile\"") == count ? page : std::string();
    }
    // Ctrl-C in the demo's terminal.
    void StopDemo() {
        ASSERT_TRUE(m_demo.Signal(SIGINT));
        ASSERT_EQ(m_demo.WaitExit(kBoundMs), 0) << Output();
    }
    // ZBConsole over the command block, with the environment the demo prints for it. The page
    // lists the profiles while the engine may still run its start-up profile, before its command
    // server beats: a console that comes then finds the engine not running and sends nothing, so
    // it is started again until it finds the engine serving.
    std::string Console(const std::string& commands) {
        const std::string out = m_root.Path("console.out");
        std::string answer;
        zbtest::WaitForText(
            [&] {
                CChildProcess console;
                EXPECT_TRUE(console.Start(
                    "/bin/sh", {"-c",
                                "ZBW_ROOT=\"$2/zbw\" HOME=\"$2/home\" XDG_DATA_HOME=\"$2/home/.local/share\" "
                                "exec \"$0\" \"$1\" > \"$3\" 2>&1",
                                BinDir() + "/ZBConsole", "/C:" + commands, Root(), out}));
                const int exitCode = console.WaitExit(kBoundMs);
                answer = ReadHostFile(out);
                if (answer.find("ZBEngine not running") != std::string::npos) return std::string();
                EXPECT_EQ(exitCode, 0) << answer;
                return std::string("served");
            },
            "served", kStartBoundMs);
        return answer;
    }

    CTestRoot m_root;
    int m_httpPort = FreeLoopbackPort();
    int m_tcpPort = FreeLoopbackPort();
    CChildProcess m_demo;
};

TEST_F(DemoScriptTest, AProfileAddedBeforeARestartIsStillListed) {
    StartDemo();
    ASSERT_FALSE(PageWithProfiles(3).empty()) << Output();
    EXPECT_NE(Output().find("(new, with the three profiles below)"), std::string::npos) << Output();

    const std::string added = Root() + "/demo/added.fsf";
    ASSERT_TRUE(WriteHostFile(added, ReadHostFile(Root() + "/demo/at-startup.fsf")));
    const std::string answer =
        Console("ADD <SETTINGS><ITEM><PROFILE>" + WindowsForm(added) +
                "</PROFILE><DESCRIPTION>added by hand</DESCRIPTION></ITEM></SETTINGS>|QUIT");
    ASSERT_NE(answer.find("Received : Added <SETTINGS>"), std::string::npos) << answer;
    ASSERT_FALSE(PageWithProfiles(4).empty());
    StopDemo();

    StartDemo();
    const std::string page = PageWithProfiles(4);
    EXPECT_NE(page.find("added by hand"), std::string::npos) << Output();
    EXPECT_NE(Output().find("(kept from the last start"), std::string::npos) << Output();
    StopDemo();
}

}  // namespace
