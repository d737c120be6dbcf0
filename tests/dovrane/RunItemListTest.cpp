// The run-item list and its operations on real profile run items: the profile pass of the
// settings file (file order, a refused ITEM, a missing file), saving and reading back, files it
// cannot read (kept aside, never written over, reported), look-ups by name and category, moves,
// the run history a removal deletes, opening a profile in the stand-in synchronisation program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/RegUtils.h"
#include "dovrane/EngineGlobals.h"
#include "dovrane/RunItemList.h"
#include "dovrane/model/EngineDB.h"
#include "dovrane/threads/ZBProjectRunItem.h"
#include "dovrane/threads/ZBProjectRunItemData.h"
#include "platform/base/Clock.h"
#include "platform/base/TextConvert.h"
#include "platform/base/WinError.h"
#include "platform/host/PathMap.h"
#include "platform/win32/Registry.h"
#include "platform/win32/WinUser.h"
#include "tests/dovrane/EngineLogLines.h"
#include "tests/support/OtherIdentity.h"
#include "tests/support/TestRoot.h"

namespace {

// XML declaration that WriteSettings puts in front of the SETTINGS root; it names UTF-16, which
// matches the bytes Utf16Le produces.
const char16_t kDeclaration[] = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n";
// Registry key under HKEY_LOCAL_MACHINE whose "path" value SetSyncProgram writes; the OpenProfile
// tests change their outcome according to this value.
const char16_t kSyncProgramKey[] = u"software\\Zebrodyne Pro 2\\Zebrodyne Pro";
const DWORD kBoundMs = 15000;

// Encodes as UTF-16LE behind the FF FE byte order mark, low byte first, one char16_t at a time.
// For example, u"A" (0x0041) becomes the bytes FF FE 41 00.
std::string Utf16Le(const CString& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t ch : text.GetStdString()) {
        bytes += static_cast<char>(ch & 0xFF);
        bytes += static_cast<char>(ch >> 8);
    }
    return bytes;
}

// Each test gets its own test root, log capture and run-item list; SetUp opens the engine database
// because removals delete run history from it.
class RunItemListTest : public ::testing::Test {
   protected:
    void SetUp() override {
        g_EngineDB.SetDBFilePath(PathOf("engine.db"));
        // ASSERT in SetUp stops the test before any body runs against a closed database.
        ASSERT_TRUE(g_EngineDB.OpenDBFile());
    }
    void TearDown() override {
        // Empties the list while the database is still open, before CloseDBFile.
        m_list.RemoveAllRunItems();
        g_EngineDB.CloseDBFile();
    }

    // Profile names are Windows-style paths under the test root, so tests compare names through
    // PathOf or Name rather than bare file names.
    CString PathOf(const std::string& name) const { return zbw::ToWindowsPath(m_root.Path(name)); }
    // Builds one ITEM whose PROFILE is the path of name, followed by any extra children. For
    // example, Item("c.fsf", u"<STARTUP/>") gives
    // <ITEM><PROFILE>…c.fsf</PROFILE><STARTUP/></ITEM>.
    CString Item(const std::string& name, const CString& children = u"") const {
        return u"<ITEM><PROFILE>" + PathOf(name) + u"</PROFILE>" + children + u"</ITEM>";
    }
    // Writes a whole settings file: declaration, SETTINGS root around the items, CRLF, all as
    // UTF-16LE with a mark. ASSERT here only leaves this helper on failure.
    void WriteSettings(const char* file, const CString& items) const {
        ASSERT_TRUE(WriteHostFile(
            m_root.Path(file), Utf16Le(CString(kDeclaration) + u"<SETTINGS>" + items + u"</SETTINGS>\r\n")));
    }
    // A profile pass (second argument false) on the named file; result receives the engine's
    // message when it is not null.
    bool Load(const char* file, CString* result = nullptr) {
        return m_list.LoadSettings(PathOf(file), false, result);
    }
    // Splits GetProfileNameList at '|'. An empty list runs the loop zero times and yields no
    // names; "x|y" yields {"x", "y"}.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        CString list = m_list.GetProfileNameList();
        int pos = 0;
        while (pos < list.GetLength()) {
            int bar = list.Find(u'|', pos);
            // The last name has no bar after it, so it runs to the end of the list.
            if (bar < 0) bar = list.GetLength();
            names.push_back(zbw::ToUtf8(list.Mid(pos, bar - pos)));
            pos = bar + 1;
        }
        return names;
    }
    std::string Name(const std::string& name) const { return zbw::ToUtf8(PathOf(name)); }
    std::string Bytes(const std::string& file) const { return ReadHostFile(m_root.Path(file)); }
    void WriteBytes(const std::string& file, const std::string& bytes) const {
        ASSERT_TRUE(WriteHostFile(m_root.Path(file), bytes));
    }
    bool Exists(const std::string& file) const { return std::filesystem::exists(m_root.Path(file)); }
    std::string EngineError() { return zbw::ToUtf8(m_list.GetEngineError()); }
    // A settings file as the engine writes it, with two profiles.
    std::string SavedSettings() {
        CRunItemList writer;
        EXPECT_TRUE(writer.AddRunItem(LaunchItem("a.fsf"), true));
        EXPECT_TRUE(writer.AddRunItem(LaunchItem("b.fsf"), true));
        EXPECT_TRUE(writer.SaveSettings(PathOf("written.xml")));
        writer.RemoveAllRunItems();
        return Bytes("written.xml");
    }
    CLaunchItem LaunchItem(const std::string& name) const {
        CLaunchItem item;
        item.m_strProfile = PathOf(name);
        return item;
    }
    // The engine's start on its own settings file: the server pass, then the profile pass.
    bool StartOn(const char* file) {
        return m_list.LoadSettings(PathOf(file), true) && m_list.LoadSettings(u"", false);
    }
    // Stores program as a REG_SZ whose byte count includes the terminating null: "ab" gives (2 +
    // 1) * 2 = 6 bytes.
    void SetSyncProgram(const CString& program) const {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSyncProgramKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, u"path", 0, REG_SZ, reinterpret_cast<const BYTE*>(LPCWSTR(program)),
                       static_cast<DWORD>((program.GetLength() + 1) * sizeof(char16_t)));
        RegCloseKey(key);
    }
    void InstallStandIn() const { SetSyncProgram(zbw::ToWindowsPath(BinDir() + "/zbsync")); }
    // Serves this thread's queue until done holds, for at most kBoundMs.
    bool PumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
        MSG msg;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            Sleep(5);
        }
        return done();
    }

    // Members are destroyed in reverse order: the list goes first, then the log capture, then the
    // test root.
    CTestRoot m_root;
    zbtest::CEngineLogLines m_log;
    CRunItemList m_list;
};

// The order in the file is kept, not sorted, and a DISABLEDATSTARTUP item is still loaded.
TEST_F(RunItemListTest, TheProfilesLoadInFileOrder) {
    WriteSettings("settings.xml", Item("c.fsf") + Item("a.fsf") + Item("b.fsf", u"<DISABLEDATSTARTUP/>"));
    CString result;
    ASSERT_TRUE(Load("settings.xml", &result));
    EXPECT_EQ(zbw::ToUtf8(result), "Ok. Loaded " + Name("settings.xml") + ".");
    EXPECT_EQ(Names(), (std::vector<std::string>{Name("c.fsf"), Name("a.fsf"), Name("b.fsf")}));
    EXPECT_EQ(m_list.GetSettings().m_strSettingsPath, PathOf("settings.xml"));
    EXPECT_TRUE(m_list.AreProfilesLoaded());
    EXPECT_TRUE(m_log.Has("Loading profiles from XML file " + Name("settings.xml")));
}

TEST_F(RunItemListTest, ADuplicateProfileInTheFileIsSkipped) {
    // A.FSF is the same name as a.fsf, because the comparison ignores case. The first one is kept
    // and the load still succeeds.
    WriteSettings("settings.xml", Item("a.fsf") + Item("A.FSF") + Item("b.fsf"));
    ASSERT_TRUE(Load("settings.xml"));
    EXPECT_EQ(Names(), (std::vector<std::string>{Name("a.fsf"), Name("b.fsf")}));
}

TEST_F(RunItemListTest, AnItemWithoutProfileKeepsTheOldList) {
    WriteSettings("settings.xml", Item("a.fsf"));
    ASSERT_TRUE(Load("settings.xml"));
    // The second ITEM has no PROFILE, so the whole file is refused, including the valid b.fsf
    // before it.
    WriteSettings("other.xml", Item("b.fsf") + u"<ITEM><DESCRIPTION>x</DESCRIPTION></ITEM>");
    CString result;
    EXPECT_FALSE(Load("other.xml", &result));
    // The doubled period comes from the message text followed by the engine's own full stop.
    EXPECT_EQ(zbw::ToUtf8(result), "Failed loading " + Name("other.xml") + ". <PROFILE> tag not found..");
    EXPECT_TRUE(m_log.Has(zbw::ToUtf8(result)));
    EXPECT_EQ(Names(), (std::vector<std::string>{Name("a.fsf")}));
    EXPECT_EQ(m_list.GetSettings().m_strSettingsPath, PathOf("settings.xml"));
}

// A mistyped name neither empties the list nor becomes the settings path.
TEST_F(RunItemListTest, AMissingFileIsAFailureThatKeepsTheListAndThePath) {
    WriteSettings("settings.xml", Item("a.fsf"));
    ASSERT_TRUE(Load("settings.xml"));
    CString result;
    EXPECT_FALSE(Load("setings.xml", &result));
    EXPECT_EQ(zbw::ToUtf8(result),
              "Failed loading " + Name("setings.xml") + ". Unable to open XML file for parsing.");
    EXPECT_EQ(Names(), (std::vector<std::string>{Name("a.fsf")}));
    EXPECT_EQ(m_list.GetSettings().m_strSettingsPath, PathOf("settings.xml"));
}

// The first start finds no file yet: its own settings file loads as an empty list.
TEST_F(RunItemListTest, TheEnginesOwnFileMayBeMissingAtTheFirstStart) {
    // A server pass on a file that does not exist succeeds.
    ASSERT_TRUE(m_list.LoadSettings(PathOf("engine.xml"), true));
    EXPECT_TRUE(m_list.LoadSettings(u"", false));
    EXPECT_EQ(m_list.GetCount(), 0);
    EXPECT_TRUE(m_list.AreProfilesLoaded());
}

TEST_F(RunItemListTest, TheSavedFileReadsBackToTheSameList) {
    // Items carry a category, a daily setting, a disabled flag and a startup flag, so the round
    // trip covers more than bare names.
    WriteSettings("settings.xml", Item("a.fsf", u"<CATEGORY>Docs</CATEGORY><EVERYDAY>2</EVERYDAY>") +
                                      Item("b.fsf", u"<DISABLEDATSTARTUP/>") + Item("c.fsf", u"<STARTUP/>"));
    ASSERT_TRUE(Load("settings.xml"));
    ASSERT_TRUE(m_list.SaveSettings(PathOf("saved.xml")));
    CRunItemList other;
    ASSERT_TRUE(other.LoadSettings(PathOf("saved.xml"), false));
    ASSERT_EQ(other.GetCount(), m_list.GetCount());
    // Compares each item's XML from both lists by name, so any child lost or changed by save and
    // load shows up.
    for (const std::string& name : Names()) {
        CString mine;
        CString theirs;
        ASSERT_TRUE(m_list.GetProfileItemXml(zbw::FromUtf8(name), mine));
        ASSERT_TRUE(other.GetProfileItemXml(zbw::FromUtf8(name), theirs));
        EXPECT_EQ(zbw::ToUtf8(theirs), zbw::ToUtf8(mine));
    }
    const std::string saved = zbtest::FromUtf16Le(ReadHostFile(m_root.Path("saved.xml")));
    // find equal to rfind means the tag does not occur a second time in the saved file.
    EXPECT_EQ(saved.find("<DISABLEDATSTARTUP/>"), saved.rfind("<DISABLEDATSTARTUP/>"));  // b only
    // The local list is emptied explicitly, as TearDown does for m_list.
    other.RemoveAllRunItems();
}

TEST_F(RunItemListTest, AddRefusesAnEmptyOrKnownNameWhateverItsCase) {
    CLaunchItem item;
    // A default CLaunchItem has an empty profile name and is refused.
    EXPECT_FALSE(m_list.AddRunItem(item, false));
    item.m_strProfile = PathOf("a.fsf");
    EXPECT_TRUE(m_list.AddRunItem(item, false));
    // MakeUpper turns the whole path to capitals; it still names a.fsf, so the add is refused.
    item.m_strProfile = PathOf("a.fsf").MakeUpper();
    EXPECT_FALSE(m_list.AddRunItem(item, false));
    EXPECT_EQ(m_list.GetCount(), 1);
    // An ITEM without PROFILE and text that is not XML both leave the count at 1.
    EXPECT_FALSE(m_list.AddProfileFromXml(u"<SETTINGS><ITEM><DESCRIPTION>x</DESCRIPTION></ITEM></SETTINGS>"));
    EXPECT_FALSE(m_list.AddProfileFromXml(u"not xml"));
    EXPECT_TRUE(m_list.AddProfileFromXml(u"<SETTINGS>" + Item("b.fsf") + u"</SETTINGS>"));
    EXPECT_EQ(m_list.GetCount(), 2);
}

TEST_F(RunItemListTest, NameListAndLookUps) {
    // The name list of an empty list is the empty string.
    EXPECT_EQ(m_list.GetProfileNameList(), CString(u""));
    ASSERT_TRUE(m_list.AddProfileFromXml(u"<SETTINGS>" + Item("a.fsf") + u"</SETTINGS>"));
    EXPECT_EQ(Names(), (std::vector<std::string>{Name("a.fsf")}));
    // With one item there is no separator at all.
    EXPECT_EQ(m_list.GetProfileNameList().Find(u'|'), -1);
    EXPECT_TRUE(m_list.ProfileExists(PathOf("A.FSF")));
    EXPECT_FALSE(m_list.ProfileExists(PathOf("b.fsf")));
    EXPECT_EQ(m_list.GetProfileInfo(PathOf("b.fsf")), CString(u""));
    // With one item, index 1 is past the end and -1 is before the start; both give an empty
    // string.
    EXPECT_EQ(m_list.RUNITEM_RECORD(1), CString(u""));
    EXPECT_EQ(m_list.RUNITEM_RECORD(-1), CString(u""));
    CString xml;
    EXPECT_FALSE(m_list.GetProfileItemXml(PathOf("b.fsf"), xml));
    ASSERT_TRUE(m_list.GetProfileItemXml(PathOf("a.fsf"), xml));
    EXPECT_EQ(xml.Find(u"<ITEM>"), 0);
}

TEST_F(RunItemListTest, RunProfileAnswersNotFoundAndNotEnabled) {
    ASSERT_TRUE(
        m_list.AddProfileFromXml(u"<SETTINGS>" + Item("a.fsf", u"<DISABLEDATSTARTUP/>") + u"</SETTINGS>"));
    // An unknown name answers NOT_FOUND; a known but disabled one answers NOT_ACTIVE.
    EXPECT_EQ(m_list.RunProfile(PathOf("x.fsf"), RUNREASON_MANUAL, nullptr), RUNPROFILE_NOT_FOUND);
    EXPECT_EQ(m_list.RunProfile(PathOf("a.fsf"), RUNREASON_MANUAL, nullptr), RUNPROFILE_NOT_ACTIVE);
    // Every per-profile operation on a name not in the list returns false, including an update.
    EXPECT_FALSE(m_list.EnableProfile(PathOf("x.fsf")));
    EXPECT_FALSE(m_list.DisableProfile(PathOf("x.fsf")));
    EXPECT_FALSE(m_list.StopProfile(PathOf("x.fsf")));
    EXPECT_FALSE(m_list.RemoveProfile(PathOf("x.fsf")));
    EXPECT_FALSE(m_list.ResetProfileLastRuns(PathOf("x.fsf")));
    EXPECT_FALSE(m_list.UpdateProfileFromXml(u"<SETTINGS>" + Item("x.fsf") + u"</SETTINGS>"));
}

struct MOVECASE {
    const char* name;
    const char* item;
    const char* category;
    bool up;
    bool moved;
    // A letter is the character before ".fsf" in a profile's name.
    const char* order;  // the item names after the move, one letter each
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const MOVECASE& c, std::ostream* os) {
    *os << c.name;
}

class RunItemListMoveTest : public RunItemListTest, public ::testing::WithParamInterface<MOVECASE> {};

// Together, the cases show that a move swaps the item with its nearest neighbour of the given
// category and leaves the items between in place.
TEST_P(RunItemListMoveTest, MovesToTheNearestOfTheCategory) {
    // a, c and e are "Docs"; b and d "Music".
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        // The name is one letter, so find succeeds only for a, c and e.
        const CString category = std::string("ace").find(name) != std::string::npos ? u"Docs" : u"Music";
        ASSERT_TRUE(m_list.AddProfileFromXml(
            u"<SETTINGS>" + Item(std::string(name) + ".fsf", u"<CATEGORY>" + category + u"</CATEGORY>") +
            u"</SETTINGS>"));
    }
    const MOVECASE& c = GetParam();
    const CString item = PathOf(std::string(c.item) + ".fsf");
    const CString category = zbw::FromUtf8(c.category);
    // An empty category means any neighbour counts.
    EXPECT_EQ(c.up ? m_list.MoveProfileUp(item, category) : m_list.MoveProfileDown(item, category), c.moved);
    std::string order;
    // name.size() - 5 is the letter just before ".fsf": for "…\c.fsf" it picks 'c'.
    for (const std::string& name : Names()) order += name[name.size() - 5];
    EXPECT_EQ(order, c.order);
}

// CategoryUpSkipsOthers: c swaps with a, skipping b, giving cbade; "docs" in lower case still
// matches Docs. AnyUp swaps c with b, giving acbde. NoneOfTheCategoryAbove: b is the first Music
// item, so nothing moves.
INSTANTIATE_TEST_SUITE_P(
    Moves, RunItemListMoveTest,
    ::testing::Values(MOVECASE{"FirstUp", "a", "", true, false, "abcde"},
                      MOVECASE{"LastDown", "e", "", false, false, "abcde"},
                      MOVECASE{"UnknownUp", "x", "", true, false, "abcde"},
                      MOVECASE{"AnyUp", "c", "", true, true, "acbde"},
                      MOVECASE{"AnyDown", "c", "", false, true, "abdce"},
                      MOVECASE{"CategoryUpSkipsOthers", "c", "docs", true, true, "cbade"},
                      MOVECASE{"CategoryDownSkipsOthers", "c", "Docs", false, true, "abedc"},
                      MOVECASE{"NoneOfTheCategoryAbove", "b", "Music", true, false, "abcde"}),
    [](const ::testing::TestParamInfo<MOVECASE>& info) { return std::string(info.param.name); });

// The history keys are matched literally: "_", "%", "*", "?" and "[" in a name reach no other
// profile's keys.
TEST_F(RunItemListTest, RemovingAProfileDeletesOnlyItsOwnHistory) {
    // axb and ab are never removed; they are the names that a pattern reading of a_b, a%b, a*b,
    // a?b or a[b] would also hit.
    const std::vector<std::string> names = {"a_b", "axb", "a%b", "a*b", "a?b", "a[b]", "ab"};
    for (const std::string& name : names) {
        ASSERT_TRUE(m_list.AddProfileFromXml(u"<SETTINGS>" + Item(name + ".fsf") + u"</SETTINGS>"));
        ASSERT_TRUE(g_EngineDB.BeginDBTransaction());
        // Each profile gets one history value under its path followed by ">0RES".
        ASSERT_TRUE(g_EngineDB.WriteDBValue(PathOf(name + ".fsf") + u">0RES", u"r"));
        ASSERT_TRUE(g_EngineDB.CommitDBTransaction());
    }
    // After each removal every name is checked again, so a removal that reached another profile's
    // keys fails at that step.
    for (const char* removed : {"a*b", "a_b", "a?b", "a[b]", "a%b"}) {
        ASSERT_TRUE(m_list.RemoveProfile(PathOf(std::string(removed) + ".fsf"))) << removed;
        ASSERT_TRUE(g_EngineDB.BeginDBTransaction());
        for (const std::string& name : names) {
            const bool gone = g_EngineDB.ReadDBValue(PathOf(name + ".fsf") + u">0RES").IsEmpty();
            // The expectation follows list membership: removed names must have lost their value,
            // and remaining ones must keep it.
            const bool shouldBeGone = !m_list.ProfileExists(PathOf(name + ".fsf"));
            EXPECT_EQ(gone, shouldBeGone) << "after removing " << removed << ": " << name;
        }
        ASSERT_TRUE(g_EngineDB.CommitDBTransaction());
    }
}

TEST_F(RunItemListTest, OpenProfileNeedsTheProgramAndTheProfile) {
    ASSERT_TRUE(m_list.AddProfileFromXml(u"<SETTINGS>" + Item("a.fsf") + u"</SETTINGS>"));
    CString error;
    // Before any program path is registered, opening a listed profile fails with the locate
    // message.
    EXPECT_FALSE(m_list.OpenProfileInSyncProgram(PathOf("a.fsf"), OPENMODE_OPEN, error));
    EXPECT_EQ(error,
              CString(u"Unable to locate Zebrodyne Pro on this computer. Please install Zebrodyne Pro."));
    InstallStandIn();
    // Once the program is registered, a profile not in the list gives a not-found message naming
    // it.
    EXPECT_FALSE(m_list.OpenProfileInSyncProgram(PathOf("b.fsf"), OPENMODE_OPEN, error));
    EXPECT_EQ(zbw::ToUtf8(error), "Profile " + Name("b.fsf") + " not found in ZBEngine list.");
    error.Empty();
    // A mode value of 3 also fails and fills error.
    EXPECT_FALSE(m_list.OpenProfileInSyncProgram(PathOf("a.fsf"), 3, error));
    EXPECT_FALSE(error.IsEmpty());
}

TEST_F(RunItemListTest, OpenProfileReportsAProgramThatDoesNotStart) {
    ASSERT_TRUE(m_list.AddProfileFromXml(u"<SETTINGS>" + Item("a.fsf") + u"</SETTINGS>"));
    // The registry names a path with no file behind it, so the program cannot be started.
    SetSyncProgram(PathOf("missing-program"));
    CString error;
    EXPECT_FALSE(m_list.OpenProfileInSyncProgram(PathOf("a.fsf"), OPENMODE_OPEN, error));
    EXPECT_NE(error.Find(u"Unable to start"), -1) << zbw::ToUtf8(error);
}

TEST_F(RunItemListTest, OpenProfileWithAutocompareStartsTheProgramOnTheProfile) {
    ASSERT_TRUE(WriteHostFile(m_root.Path("a.fsf"),
                              "[StandIn]\r\nSeconds=0\r\nLogFile=" + zbw::ToUtf8(PathOf("a.log")) + "\r\n"));
    ASSERT_TRUE(m_list.AddProfileFromXml(u"<SETTINGS>" + Item("a.fsf") + u"</SETTINGS>"));
    InstallStandIn();
    CString error;
    ASSERT_TRUE(m_list.OpenProfileInSyncProgram(PathOf("a.fsf"), OPENMODE_AUTOCOMPARE, error))
        << zbw::ToUtf8(error);
    EXPECT_TRUE(error.IsEmpty());
    const auto logged = [&] {
        return ReadHostFile(m_root.Path("a.log")).find("END ID:") != std::string::npos;
    };
    ASSERT_TRUE(PumpUntil(logged));
    const std::string log = ReadHostFile(m_root.Path("a.log"));
    EXPECT_NE(log.find("[INFO] Profile: " + Name("a.fsf")), std::string::npos) << log;
    EXPECT_NE(log.find("[INFO] Switches: /autocompare"), std::string::npos) << log;
}

TEST_F(RunItemListTest, RunProgramOpensAProgramAndReportsAMissingFile) {
    EXPECT_TRUE(m_list.RunProgram(zbw::ToWindowsPath(BinDir() + "/zbsync")));
    EXPECT_FALSE(m_list.RunProgram(PathOf("missing-program")));
}

TEST_F(RunItemListTest, SnapshotsAreOnePerItemInListOrder) {
    CArray<CZBProjectRunItemData> snapshots;
    // An empty list gives no snapshots.
    m_list.UpdateHttpItemData(snapshots);
    EXPECT_EQ(snapshots.GetSize(), 0);
    ASSERT_TRUE(m_list.AddProfileFromXml(u"<SETTINGS>" + Item("b.fsf") + u"</SETTINGS>"));
    ASSERT_TRUE(
        m_list.AddProfileFromXml(u"<SETTINGS>" + Item("a.fsf", u"<DISABLEDATSTARTUP/>") + u"</SETTINGS>"));
    m_list.UpdateHttpItemData(snapshots);
    ASSERT_EQ(snapshots.GetSize(), 2);
    // Snapshots follow list order (b was added before a), not name order, and a disabled item
    // reports RUNSTATE_DISABLED.
    EXPECT_EQ(snapshots[0].GetName(), PathOf("b.fsf"));
    EXPECT_EQ(snapshots[1].GetName(), PathOf("a.fsf"));
    EXPECT_EQ(snapshots[1].GetRunState(), RUNSTATE_DISABLED);
}

// A file the engine cannot read: damage as an editor or a copy that died leaves it. Each is
// unreadable, so the start takes nothing from it and the list is empty.
struct DAMAGE {
    // Name used by PrintTo and in the case listing; apply turns the engine's saved bytes into the
    // damaged bytes.
    const char* name;
    std::function<std::string(const std::string&)> apply;
};

void PrintTo(const DAMAGE& damage, std::ostream* os) {
    *os << damage.name;
}

// Replaces the first occurrence only. When what is absent it returns empty bytes, which the damage
// test refuses for any case other than Empty.
std::string Replaced(std::string bytes, const std::string& what, const std::string& with) {
    const size_t at = bytes.find(what);
    return at == std::string::npos ? std::string() : bytes.replace(at, what.size(), with);
}

// The UTF-16LE bytes of an ASCII text, without a mark.
std::string Wide(const std::string& ascii) {
    std::string bytes;
    for (char ch : ascii) {
        bytes += ch;
        bytes += '\0';
    }
    return bytes;
}

class DamagedSettingsTest : public RunItemListTest, public ::testing::WithParamInterface<DAMAGE> {};

// The start reads nothing from the file, says so, and every later save (a list change, SAVE,
// the stop) writes a new file only once the damaged bytes are kept beside it.
TEST_P(DamagedSettingsTest, TheDamagedBytesAreKeptAndTheUserIsTold) {
    const std::string damaged = GetParam().apply(SavedSettings());
    // Stops a case whose Replaced target was not found, so it cannot pass as an empty file.
    ASSERT_FALSE(damaged.empty() && std::string(GetParam().name) != "Empty");
    WriteBytes("settings.xml", damaged);
    // The start itself succeeds on an unreadable file; the failure is only reported.
    ASSERT_TRUE(StartOn("settings.xml"));
    EXPECT_EQ(m_list.GetCount(), 0);
    const std::string told = "ZBEngine could not read its settings file " + Name("settings.xml") + ": ";
    // rfind with position 0 equal to 0 means the error text starts with told.
    EXPECT_EQ(EngineError().rfind(told, 0), 0u) << EngineError();
    EXPECT_NE(EngineError().find(". It loaded no profiles."), std::string::npos) << EngineError();
    EXPECT_TRUE(m_log.Has(EngineError()));

    // A list change followed by two saves: the first must keep the damaged bytes as unreadable-1,
    // the second must not keep anything again.
    ASSERT_TRUE(m_list.AddRunItem(LaunchItem("new.fsf"), true));
    ASSERT_TRUE(m_list.SaveSettings(u""));
    ASSERT_TRUE(m_list.SaveSettings(u""));
    EXPECT_EQ(Bytes("settings.xml.unreadable-1"), damaged);
    EXPECT_FALSE(Exists("settings.xml.unreadable-2"));  // the engine's own file is not kept again
    const std::string kept = Name("settings.xml.unreadable-1");
    EXPECT_NE(EngineError().find("is kept as " + kept + ". To get it back, mend " + kept +
                                 " and put it in the place of " + Name("settings.xml") +
                                 " while the engine is stopped, or put it there once mended and LOAD " +
                                 Name("settings.xml") + "."),
              std::string::npos)
        << EngineError();
    // A fresh list reads the new file back with exactly the one added profile.
    CRunItemList reader;
    ASSERT_TRUE(reader.LoadSettings(PathOf("settings.xml"), false));
    EXPECT_EQ(reader.GetCount(), 1);
    reader.RemoveAllRunItems();
    // After the save, the .bak holds the same bytes as the settings file.
    EXPECT_EQ(Bytes("settings.xml.bak"), Bytes("settings.xml"));
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedSettingsTest,
    ::testing::Values(
        DAMAGE{"Empty", [](const std::string&) { return std::string(); }},
        DAMAGE{"OnlyTheMark", [](const std::string& b) { return b.substr(0, 2); }},
        DAMAGE{"CutInTheDeclaration", [](const std::string& b) { return b.substr(0, 20); }},
        DAMAGE{"CutInTheFirstItem",
               [](const std::string& b) { return b.substr(0, b.find(Wide("<ITEM>")) + 30); }},
        DAMAGE{"CutHalfway", [](const std::string& b) { return b.substr(0, b.size() / 2 & ~size_t{1}); }},
        DAMAGE{"CutBeforeTheLastTag", [](const std::string& b) { return b.substr(0, b.rfind(Wide("</"))); }},
        DAMAGE{"CutInTheLastTag", [](const std::string& b) { return b.substr(0, b.rfind(Wide(">"))); }},
        DAMAGE{"MistypedEndTag",
               [](const std::string& b) { return Replaced(b, Wide("</ITEM>"), Wide("</ITEMX>")); }},
        DAMAGE{"OneByteInAStartTag",
               [](const std::string& b) { return Replaced(b, Wide("<PROFILE>"), Wide("<PROFILF>")); }},
        DAMAGE{"OneByteInTheRoot",
               [](const std::string& b) { return Replaced(b, Wide("<SETTINGS>"), Wide("<SETTINGZ>")); }},
        DAMAGE{"OneByteInTheLastEndTag", [](const std::string& b) {
                   std::string bytes = b;
                   // rfind gives the low byte of the last '>'. Writing '<' there changes a single
                   // byte, and the unit becomes '<'.
                   bytes[b.rfind(Wide(">"))] = '<';
                   return bytes;
               }}));

// A mistyped or broken file named by LOAD is refused: the list, the settings path and the
// file stay as they were.
TEST_F(RunItemListTest, ALoadOfAnUnreadableFileIsRefusedAndTouchesNothing) {
    WriteSettings("settings.xml", Item("a.fsf"));
    ASSERT_TRUE(Load("settings.xml"));
    // The broken file is a real engine file with one mistyped end tag, not a missing file.
    const std::string broken = Replaced(SavedSettings(), Wide("</ITEM>"), Wide("</ITEMX>"));
    WriteBytes("other.xml", broken);
    CString result;
    EXPECT_FALSE(Load("other.xml", &result));
    EXPECT_EQ(zbw::ToUtf8(result).rfind("Failed loading " + Name("other.xml") + ". ", 0), 0u)
        << zbw::ToUtf8(result);
    EXPECT_EQ(Names(), (std::vector<std::string>{Name("a.fsf")}));
    EXPECT_EQ(m_list.GetSettings().m_strSettingsPath, PathOf("settings.xml"));
    // A refused LOAD sets no engine error, unlike an unreadable file at the start.
    EXPECT_EQ(EngineError(), "");
    // The save writes the engine's own settings.xml, so other.xml keeps its broken bytes and gets
    // no .bak.
    ASSERT_TRUE(m_list.SaveSettings(u""));
    EXPECT_EQ(Bytes("other.xml"), broken);
    EXPECT_FALSE(Exists("other.xml.bak"));
}

// The copy stands in for a broken file; the save keeps the broken one and refreshes the copy.
TEST_F(RunItemListTest, AnUnreadableFileLoadsItsBakAndIsKeptByTheSave) {
    const std::string good = SavedSettings();
    WriteBytes("settings.xml.bak", good);
    // Half the bytes, not rounded to a whole unit, leave the file unreadable while the intact .bak
    // is used instead.
    const std::string broken = good.substr(0, good.size() / 2);
    WriteBytes("settings.xml", broken);
    ASSERT_TRUE(m_list.LoadSettings(PathOf("settings.xml"), true));
    CString result;
    ASSERT_TRUE(m_list.LoadSettings(u"", false, &result));
    // The result names the file actually read, the .bak.
    EXPECT_EQ(zbw::ToUtf8(result), "Ok. Loaded " + Name("settings.xml.bak") + ".");
    EXPECT_EQ(Names(), (std::vector<std::string>{Name("a.fsf"), Name("b.fsf")}));
    EXPECT_NE(EngineError().find("It loaded " + Name("settings.xml.bak") + " instead."), std::string::npos)
        << EngineError();
    ASSERT_TRUE(m_list.SaveSettings(u""));
    // The broken original is kept aside before the good list is written, so settings.xml and its
    // .bak both end up holding the bytes that were loaded.
    EXPECT_EQ(Bytes("settings.xml.unreadable-1"), broken);
    EXPECT_EQ(Bytes("settings.xml"), good);
    EXPECT_EQ(Bytes("settings.xml.bak"), good);
    // A load that reads the file again clears what the pages and GETERROR say.
    ASSERT_TRUE(Load("settings.xml"));
    EXPECT_EQ(EngineError(), "");
}

// Files the load never read are written over only when they can be read: a broken ".bak"
// beside a good file, a file broken by hand while the engine runs.
TEST_F(RunItemListTest, AFileBrokenBesideOrBehindTheEngineIsKeptBeforeItIsWrittenOver) {
    const std::string good = SavedSettings();
    WriteBytes("settings.xml", good);
    const std::string brokenBak = Replaced(good, Wide("</ITEM>"), Wide("</ITEMX>"));
    WriteBytes("settings.xml.bak", brokenBak);
    // The good file loads, so nothing is reported; the broken .bak is found only when the save is
    // about to replace it.
    ASSERT_TRUE(StartOn("settings.xml"));
    EXPECT_EQ(EngineError(), "");
    ASSERT_TRUE(m_list.SaveSettings(u""));
    // The .bak is kept under its own name followed by .unreadable-1, then replaced by a copy of
    // the settings file.
    EXPECT_EQ(Bytes("settings.xml.bak.unreadable-1"), brokenBak);
    EXPECT_EQ(Bytes("settings.xml.bak"), Bytes("settings.xml"));
    EXPECT_NE(EngineError().find("The unreadable file " + Name("settings.xml.bak")), std::string::npos)
        << EngineError();

    // Dropping 40 bytes, an even count, leaves whole UTF-16 units but a cut-off document.
    const std::string handEdit = good.substr(0, good.size() - 40);
    WriteBytes("settings.xml", handEdit);
    ASSERT_TRUE(m_list.SaveSettings(u""));
    EXPECT_EQ(Bytes("settings.xml.unreadable-1"), handEdit);
    // A readable edit is the engine's own file to write, as ever.
    WriteSettings("settings.xml", Item("c.fsf"));
    ASSERT_TRUE(m_list.SaveSettings(u""));
    EXPECT_FALSE(Exists("settings.xml.unreadable-2"));
}

// A file its owner may not read (as an ordinary user meets it; root reads anything) is kept too.
TEST_F(RunItemListTest, AFileThatCannotBeOpenedForReadingIsKept) {
    const std::string good = SavedSettings();
    WriteBytes("settings.xml", good);
    // Mode 0 takes every permission bit away; running without capabilities makes that bar the
    // engine's own open.
    ASSERT_EQ(chmod(m_root.Path("settings.xml").c_str(), 0), 0);
    EXPECT_EQ(
        RunWithoutCapabilities([&] {
            ASSERT_TRUE(StartOn("settings.xml"));
            EXPECT_EQ(EngineError(), "ZBEngine could not read its settings file " + Name("settings.xml") +
                                         ": Unable to open XML file for parsing. It loaded no profiles.");
            ASSERT_TRUE(m_list.SaveSettings(u""));
            // The kept file has the original size and still no permission bits.
            EXPECT_EQ(std::filesystem::file_size(m_root.Path("settings.xml.unreadable-1")), good.size());
            EXPECT_EQ(std::filesystem::status(m_root.Path("settings.xml.unreadable-1")).permissions(),
                      std::filesystem::perms::none);
        }),
        0);
}

TEST_F(RunItemListTest, AKeptCopyNeverReplacesAnEarlierOne) {
    // An earlier kept copy already holds the -1 name, so a new one must go to -2.
    WriteBytes("settings.xml.unreadable-1", "earlier");
    // Plain text that is not XML at all.
    WriteBytes("settings.xml", "broken");
    ASSERT_TRUE(StartOn("settings.xml"));
    ASSERT_TRUE(m_list.SaveSettings(u""));
    EXPECT_EQ(Bytes("settings.xml.unreadable-1"), "earlier");
    EXPECT_EQ(Bytes("settings.xml.unreadable-2"), "broken");
}

// A folder where the file should be is told of and left alone: the save fails.
TEST_F(RunItemListTest, AFolderInPlaceOfTheFileIsLeftAlone) {
    // A folder with something inside stands where the settings file should be.
    std::filesystem::create_directories(m_root.Path("settings.xml/inside"));
    ASSERT_TRUE(StartOn("settings.xml"));
    EXPECT_EQ(EngineError(), "ZBEngine could not read its settings file " + Name("settings.xml") +
                                 ": Unable to open XML file for parsing. It loaded no profiles.");
    // The save fails, and neither the folder nor its contents are renamed or kept.
    EXPECT_FALSE(m_list.SaveSettings(u""));
    EXPECT_TRUE(Exists("settings.xml/inside"));
    EXPECT_FALSE(Exists("settings.xml.unreadable-1"));
}

}  // namespace
