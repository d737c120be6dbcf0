// zbengine on a settings file it cannot read, as a user who edits it by hand meets it: the start
// takes what it can, tells the user (log, event log, GETERROR, status page), and no save or stop
// writes over the broken file or loses its bytes; LOAD of such a file is refused. A damaged
// run-history database is kept and told of the same way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "common/CommStatus.h"
#include "platform/base/TextConvert.h"
#include "platform/win32/EventLogApi.h"
#include "tests/e2e/EngineAlive.h"
#include "tests/e2e/HttpEngineFixture.h"
#include "tests/e2e/LogFiles.h"

namespace {

const char kTold[] = "ZBEngine could not read its settings file ";

// A pseudo-terminal, as the one an engine started by hand writes to: the engine opens its device
// by name; the test reads what reached it.
class CTerminal {
   public:
    CTerminal() : m_fd(posix_openpt(O_RDWR | O_NOCTTY)) {
        if (m_fd >= 0 &&
            (grantpt(m_fd) != 0 || unlockpt(m_fd) != 0 || fcntl(m_fd, F_SETFL, O_NONBLOCK) != 0)) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~CTerminal() {
        if (m_fd >= 0) close(m_fd);
    }
    bool IsOpen() const { return m_fd >= 0; }
    std::string DeviceName() const { return ptsname(m_fd); }
    // Everything written to the terminal so far.
    std::string Read() {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(m_fd, buffer, sizeof buffer)) > 0) m_seen.append(buffer, static_cast<size_t>(got));
        return m_seen;
    }

   private:
    int m_fd;
    std::string m_seen;
};

class SettingsFileE2ETest : public CHttpEngineTest {
   protected:
    // A settings file as the engine writes it, with one profile, and no HTTP element: a file
    // the engine cannot read gives it the default port anyway.
    std::string GoodSettings(const std::string& profile) {
        WriteProfile(profile, 1);
        return Utf16File("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<SETTINGS>\r\n<ITEM>\r\n<PROFILE>" +
                         ProfileName(profile) +
                         "</PROFILE>\r\n<DISABLEDATSTARTUP/>\r\n</ITEM>\r\n</SETTINGS>\r\n");
    }
    void StartOn(const std::string& file) {
        ASSERT_TRUE(m_engine.Start(BinDir() + "/zbengine", {WindowsPath(file)}));
        ASSERT_TRUE(zbtest::WaitForEngineServing(kStartBoundMs)) << Log();
    }
    // A command over the command block, as ZBConsole sends it; its whole answer.
    std::string Command(const std::string& text) {
        CCommStatus block(TRUE, FALSE);
        CString answer;
        if (!block.ExchangeCommand(zbw::FromUtf8(text), kBoundMs, answer)) return "(no answer)";
        return zbw::ToUtf8(answer);
    }
    void Stop() {
        ASSERT_TRUE(m_engine.Signal(SIGINT));
        ASSERT_EQ(m_engine.WaitExit(kBoundMs), 0) << Log();
    }
    std::string Log() const { return zbtest::ReadUtf16Log(EngineLog()); }
    static bool EventLogHas(const std::string& start) {
        std::vector<zbw::EVENTRECORD> events;
        if (!zbw::ReadEventLog(&events, nullptr)) return false;
        for (const zbw::EVENTRECORD& event : events)
            for (const CString& text : event.strings)
                if (zbw::ToUtf8(text).rfind(start, 0) == 0) return true;
        return false;
    }
    std::string Settings() const { return WindowsPath(SettingsPath()); }
};

struct DAMAGE {
    const char* name;
    std::function<std::string(const std::string&)> apply;
};

void PrintTo(const DAMAGE& damage, std::ostream* os) {
    *os << damage.name;
}

// The bytes of the first "</ITEM>" with one letter mistyped.
std::string MistypedEndTag(std::string bytes) {
    const std::string tag("<\0/\0I\0T\0E\0M\0>\0", 14);
    return bytes.replace(bytes.find(tag) + 10, 2, std::string("X\0", 2));
}

class DamagedSettingsE2ETest : public SettingsFileE2ETest, public ::testing::WithParamInterface<DAMAGE> {};

// After a list change, SAVE and the stop, the file's exact bytes are still there beside it.
TEST_P(DamagedSettingsE2ETest, TheEngineStartsTellsAndKeepsTheFile) {
    const std::string damaged = GetParam().apply(GoodSettings("old.fsf"));
    ASSERT_TRUE(WriteHostFile(SettingsPath(), damaged));
    StartOn(SettingsPath());
    ASSERT_TRUE(zbtest::WaitForEngineLog(EngineLog(), kTold + Settings() + ": ", kBoundMs)) << Log();
    EXPECT_NE(Log().find("It loaded no profiles."), std::string::npos) << Log();
    EXPECT_TRUE(EventLogHas(kTold + Settings()));
    const std::string error = Command("GETERROR");
    EXPECT_NE(error.find(kTold + Settings() + ": "), std::string::npos) << error;
    EXPECT_NE(error.find("is kept as " + Settings() + ".unreadable-1."), std::string::npos) << error;

    WriteProfile("new.fsf", 1);
    const std::string item = "<ITEM><PROFILE>" + ProfileName("new.fsf") + "</PROFILE></ITEM>";
    EXPECT_EQ(Command("ADD <SETTINGS>" + item + "</SETTINGS>").rfind("100-Added", 0), 0u);
    EXPECT_EQ(Command("SAVE"), "100-Saving  ... ");
    Stop();

    EXPECT_EQ(ReadHostFile(SettingsPath() + ".unreadable-1"), damaged);
    EXPECT_FALSE(std::filesystem::exists(SettingsPath() + ".unreadable-2"));
    const std::string saved = zbtest::ReadUtf16Log(SettingsPath());
    EXPECT_NE(saved.find(ProfileName("new.fsf")), std::string::npos) << saved;
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedSettingsE2ETest,
    ::testing::Values(DAMAGE{"CutInTheDeclaration", [](const std::string& b) { return b.substr(0, 24); }},
                      DAMAGE{"CutHalfway", [](const std::string& b) { return b.substr(0, b.size() / 2); }},
                      DAMAGE{"CutBeforeTheEnd",
                             [](const std::string& b) { return b.substr(0, b.size() - 8); }},
                      DAMAGE{"MistypedEndTag", MistypedEndTag},
                      DAMAGE{"OneChangedByte", [](const std::string& b) {
                                 std::string bytes = b;
                                 bytes[bytes.rfind('>')] = '<';
                                 return bytes;
                             }}));

// The mend of a missing file holds for a broken one: the list, the settings path and the file
// stay as they were.
TEST_F(SettingsFileE2ETest, LoadOfABrokenFileIsRefusedAndKeepsEverything) {
    ASSERT_TRUE(WriteHostFile(SettingsPath(), GoodSettings("kept.fsf")));
    StartOn(SettingsPath());
    ASSERT_EQ(Command("LIST"), "100-" + ProfileName("kept.fsf"));
    const std::string broken = MistypedEndTag(GoodSettings("other.fsf"));
    const std::string other = m_root.Path("other.xml");
    ASSERT_TRUE(WriteHostFile(other, broken));
    const std::string answer = Command("LOAD " + WindowsPath(other));
    EXPECT_EQ(
        answer.rfind("101-Loading " + WindowsPath(other) + " ... Failed loading " + WindowsPath(other) + ". ",
                     0),
        0u)
        << answer;
    EXPECT_EQ(Command("LIST"), "100-" + ProfileName("kept.fsf"));
    EXPECT_EQ(Command("SAVE"), "100-Saving  ... ");
    Stop();
    EXPECT_EQ(ReadHostFile(other), broken);
    EXPECT_FALSE(std::filesystem::exists(other + ".bak"));
}

// The status page says what GETERROR says, from the copy's own HTTP port, with the way back to
// the kept copy; an engine started in a terminal says it there too.
TEST_F(SettingsFileE2ETest, ThePageAndTheTerminalTellOfTheBrokenFileAndTheWayBack) {
    WriteSettings({{"alpha.fsf", "Work", "First", 1}});
    std::filesystem::rename(SettingsPath(), SettingsPath() + ".bak");
    const std::string broken = MistypedEndTag(ReadHostFile(SettingsPath() + ".bak"));
    ASSERT_TRUE(WriteHostFile(SettingsPath(), broken));
    CTerminal terminal;
    ASSERT_TRUE(terminal.IsOpen());
    ASSERT_TRUE(m_engine.Start("/bin/sh", {"-c", "exec \"$0\" \"$1\" 2>\"$2\"", BinDir() + "/zbengine",
                                           Settings(), terminal.DeviceName()}));
    ASSERT_TRUE(zbtest::WaitForEngineServing(kStartBoundMs)) << Log();
    const std::string kept = Settings() + ".unreadable-1";
    ASSERT_TRUE(zbtest::WaitForEngineLog(EngineLog(), "is kept as " + kept, kBoundMs)) << Log();
    const std::string wayBack = "To get it back, mend " + kept + " and put it in the place of " + Settings() +
                                " while the engine is stopped, or put it there once mended and LOAD " + Settings() +
                                ".";
    const std::string page = StatusText();
    EXPECT_EQ(ProfileRows(page), 1);
    const size_t notice = page.find("<div class=\"notice error\" id=\"engineerror\">");
    ASSERT_NE(notice, std::string::npos) << page;
    const std::string shown = page.substr(notice, page.find("</div>", notice) - notice);
    EXPECT_NE(shown.find(kTold + Settings() + ": "), std::string::npos) << shown;
    EXPECT_NE(shown.find("It loaded " + Settings() + ".bak instead."), std::string::npos) << shown;
    EXPECT_NE(shown.find("is kept as " + kept + ". " + wayBack), std::string::npos) << shown;
    EXPECT_NE(Command("GETERROR").find(wayBack), std::string::npos);
    EXPECT_TRUE(EventLogHas("The unreadable file " + Settings()));
    EXPECT_NE(Log().find(wayBack), std::string::npos);
    EXPECT_TRUE(zbtest::WaitForText([&] { return terminal.Read(); }, wayBack, kBoundMs)) << terminal.Read();
    EXPECT_NE(terminal.Read().find(kTold + Settings() + ": "), std::string::npos) << terminal.Read();
    EXPECT_EQ(ReadHostFile(SettingsPath() + ".unreadable-1"), broken);
}

TEST_F(SettingsFileE2ETest, ADamagedHistoryDatabaseIsKeptAndToldOf) {
    const std::string database = m_root.Path("home/.local/share/ZBEngine/ZBEngine.db");
    std::filesystem::create_directories(std::filesystem::path(database).parent_path());
    const std::string damaged(8192, 'Z');
    ASSERT_TRUE(WriteHostFile(database, damaged));
    ASSERT_TRUE(WriteHostFile(SettingsPath(), GoodSettings("a.fsf")));
    StartOn(SettingsPath());
    const std::string error = Command("GETERROR");
    EXPECT_NE(error.find("ZBEngine could not read its run-history database " + WindowsPath(database)),
              std::string::npos)
        << error;
    EXPECT_NE(error.find("kept it as " + WindowsPath(database) + ".unreadable-1."), std::string::npos)
        << error;
    Stop();
    EXPECT_EQ(ReadHostFile(database + ".unreadable-1"), damaged);
}

}  // namespace
