// The run-item list running profiles with the stand-in synchronisation program: a scheduled
// minute, a chained profile, the start-up runs, the records and texts of idle, running,
// erroneous and disabled items, SET on items in every state, and the change count that moves
// with everything the pages show. The wall clock is pinned in Berlin and moved on by hand; the
// item windows live on the test thread, which serves them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "dovrane/EngineGlobals.h"
#include "dovrane/RunItemList.h"
#include "dovrane/model/DBEngList.h"
#include "dovrane/model/EngineDB.h"
#include "dovrane/threads/RunItemMessages.h"
#include "dovrane/threads/ZBProjectRunItemData.h"
#include "platform/base/Clock.h"
#include "platform/base/TextConvert.h"
#include "platform/base/WinError.h"
#include "platform/classlib/SingleLock.h"
#include "platform/classlib/WinApp.h"
#include "platform/host/PathMap.h"
#include "platform/win32/Registry.h"
#include "platform/win32/WinUser.h"
#include "tests/dovrane/EngineLogLines.h"
#include "tests/dovrane/ScheduleTestEnv.h"

namespace {

// Declaration for the settings documents that Load writes.
const char16_t kDeclaration[] = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n";
// Real-time bound in milliseconds for each PumpUntil wait: 20 seconds.
const int kBoundMs = 20000;

// File bytes: the fixed two-byte header, then each UTF-16 unit low byte first, which is how
// profiles and settings are written here.
std::string Utf16Le(const CString& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t ch : text.GetStdString()) {
        bytes += static_cast<char>(ch & 0xFF);
        bytes += static_cast<char>(ch >> 8);
    }
    return bytes;
}

// The eight fields of a record.
std::vector<std::string> Fields(const CString& record) {
    // Cuts the record at each separator, stepping over one character past it. The text after the
    // last separator is the final field, so n separators give n+1 fields and an empty record gives
    // one empty field.
    std::vector<std::string> fields;
    int pos = 0;
    for (;;) {
        int next = record.Find(CRunItemList::kRecordSeparator, pos);
        if (next < 0) {
            fields.push_back(zbw::ToUtf8(record.Mid(pos)));
            return fields;
        }
        fields.push_back(zbw::ToUtf8(record.Mid(pos, next - pos)));
        pos = next + 1;
    }
}

class RunItemListRunTest : public zbtest::CScheduleTest {
   protected:
    void SetUp() override {
        CScheduleTest::SetUp();
        // Sets the registry key under which the app's profile holds each item's launch switch.
        m_app.SetRegistryKey(u"ZBEngine");
        // The engine history goes to a database in the test folder. Opening it must succeed before
        // any run records history.
        g_EngineDB.SetDBFilePath(PathOf("engine.db"));
        ASSERT_TRUE(g_EngineDB.OpenDBFile());
        // Creates the source and target folders that every profile written below points at.
        ASSERT_EQ(std::system(("mkdir -p '" + m_root.Path("src") + "' '" + m_root.Path("dst") + "'").c_str()),
                  0);
        HKEY key = nullptr;
        // Points the key's "path" value at zbsync in BinDir(). The byte count (length + 1) × 2
        // includes the terminating null.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\Zebrodyne Pro 2\\Zebrodyne Pro", 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const CString program = zbw::ToWindowsPath(BinDir() + "/zbsync");
        RegSetValueExW(key, u"path", 0, REG_SZ, reinterpret_cast<const BYTE*>(LPCWSTR(program)),
                       static_cast<DWORD>((program.GetLength() + 1) * sizeof(char16_t)));
        RegCloseKey(key);
    }
    void TearDown() override {
        // Stops every category (empty name) and pumps, so the item windows can handle the stop
        // before the items are removed. The database is closed only after that.
        m_list.StopCategory(u"");
        PumpFor(200);
        m_list.RemoveAllRunItems();
        PumpFor(100);
        g_EngineDB.CloseDBFile();
    }

    CString PathOf(const std::string& name) const { return zbw::ToWindowsPath(m_root.Path(name)); }
    std::string Name(const std::string& name) const { return zbw::ToUtf8(PathOf(name)); }
    // A profile of the stand-in over the test's two folders.
    void WriteProfile(const std::string& name, const CString& standIn = u"Seconds=0\r\n",
                      const CString& method = u"1") const {
        const CString text = u"[Zebrodyne Profile - File Version 4.0.0]\r\n[Settings]\r\nSource Folder=" +
                             PathOf("src") + u"\r\nTarget Folder=" + PathOf("dst") +
                             u"\r\nExecution Method=" + method + u"\r\nLog File=" + PathOf(name + ".log") +
                             u"\r\n[StandIn]\r\n" + standIn;
        ASSERT_TRUE(WriteHostFile(m_root.Path(name), Utf16Le(text)));
    }
    CString Item(const std::string& name, const CString& children = u"") const {
        // The profile is written as a full Windows path, the name that records and lookups report.
        return u"<ITEM><PROFILE>" + PathOf(name) + u"</PROFILE>" + children + u"</ITEM>";
    }
    void Load(const CString& items) {
        // Writes the settings file, then loads the list in two calls: first with its path and
        // true, then with an empty path and false. The second call's result text is printed on
        // failure.
        ASSERT_TRUE(WriteHostFile(m_root.Path("settings.xml"),
                                  Utf16Le(CString(kDeclaration) + u"<SETTINGS>" + items + u"</SETTINGS>")));
        ASSERT_TRUE(m_list.LoadSettings(PathOf("settings.xml"), true));
        CString result;
        ASSERT_TRUE(m_list.LoadSettings(u"", false, &result)) << zbw::ToUtf8(result);
    }
    // Field 1 of the item's record is its state number. -1 means the record did not split into
    // eight fields.
    int State(const std::string& name) {
        std::vector<std::string> fields = Fields(m_list.GetProfileInfo(PathOf(name)));
        return fields.size() == 8 ? std::stoi(fields[1]) : -1;
    }
    int HistoryCount(const std::string& name) {
        CDBEngList history;
        // History rows are keyed by the profile's full path.
        history.SetKeyAndLoad(PathOf(name));
        return static_cast<int>(history.GetCount());
    }
    CProjectRunTime NewestRun(const std::string& name) {
        CDBEngList history;
        history.SetKeyAndLoad(PathOf(name));
        // The head of the loaded history is the run that NewestRun returns. A default run stands
        // in when the history is empty.
        return history.IsEmpty() ? CProjectRunTime() : history.GetHead();
    }
    // Serves what waits in the queue; while the pages are watched it looks at them after each
    // message.
    void DispatchWaiting() {
        // The item windows live on this thread, so nothing sent to them is handled unless this
        // loop dispatches it.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&msg);
            if (m_bWatchPages) LookAtPages();
        }
    }
    void PumpFor(int ms) {
        // Runs at least one round even for 0 ms, sleeping 5 ms between rounds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            DispatchWaiting();
            Sleep(5);
        } while (std::chrono::steady_clock::now() < deadline);
    }
    // Serves the queue, moving the clock on by stepMs each round, until done holds.
    bool PumpUntil(const std::function<bool()>& done, int stepMs = 0) {
        // The deadline is real time, while stepMs moves only the pinned clock. With 500, each 10
        // ms of real sleep advances the engine's time by half a second.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            DispatchWaiting();
            if (stepMs) zbw::AdvanceClock(stepMs);
            Sleep(10);
        }
        // done is checked once more, so a condition met just at the deadline still counts.
        return done();
    }

    // What the pages show of the list: every item's texts and history, and the settings.
    struct SHOWN {
        std::vector<CZBProjectRunItemData> items;
        std::vector<CString> histories;
        CEngineSettings settings;
        CString engineError;
        // The defaulted comparison compares every field, so any text difference counts as a
        // change.
        bool operator==(const SHOWN& other) const = default;
    };
    // Looks at the pages as the web server does: the change count under the list's lock before
    // the texts. Texts that differ from the last look's at the same count are a change the count
    // missed, which a page kept from before would not show.
    void LookAtPages() {
        // The count is read under the list's lock before the texts, as the pages do. The texts
        // cannot then move past the count that was read.
        CSingleLock lock(&m_list.GetListMutex(), TRUE);
        const unsigned long long count = m_list.GetChangeCount();
        CArray<CZBProjectRunItemData> items;
        m_list.UpdateHttpItemData(items);
        SHOWN shown;
        for (INT_PTR i = 0; i < items.GetSize(); ++i) {
            shown.items.push_back(items[i]);
            // Every name comes from the list itself, so the shared history pointer is taken to be
            // present. It is null only for unknown profiles.
            shown.histories.push_back(*m_list.GetSharedLastRunsHtml(items[i].GetName()));
        }
        shown.settings = m_list.GetSettings();
        shown.engineError = m_list.GetEngineError();
        // The first look has nothing to compare with. After that, different texts at an unchanged
        // count are recorded as a missed change.
        if (m_nLooks > 0 && count == m_nLookedCount && !(shown == m_lastShown))
            m_missed.push_back(Difference(m_lastShown, shown));
        m_lastShown = std::move(shown);
        m_nLookedCount = count;
        ++m_nLooks;
    }
    // Names the first difference found, in this order: item count, settings, engine error, then
    // each item's history, its six texts, and finally any other field.
    static std::string Difference(const SHOWN& before, const SHOWN& after) {
        if (before.items.size() != after.items.size()) return "the number of items";
        if (!(before.settings == after.settings)) return "the settings";
        if (before.engineError != after.engineError) return "the engine error";
        for (size_t i = 0; i < before.items.size(); ++i) {
            const CZBProjectRunItemData& a = before.items[i];
            const CZBProjectRunItemData& b = after.items[i];
            const std::string name = zbw::ToUtf8(b.GetName());
            if (before.histories[i] != after.histories[i]) return name + ": the history";
            // Each entry is a pointer to a member function, called on both snapshots through .*.
            for (auto text : {&CZBProjectRunItemData::GetStatusText, &CZBProjectRunItemData::GetDetails,
                              &CZBProjectRunItemData::GetProgressHtml, &CZBProjectRunItemData::GetLastRun,
                              &CZBProjectRunItemData::GetNextRun, &CZBProjectRunItemData::GetSettingsText})
                if ((a.*text)() != (b.*text)())
                    return name + ": \"" + zbw::ToUtf8((a.*text)()) + "\" became \"" +
                           zbw::ToUtf8((b.*text)()) + "\"";
            // Two items can still differ in a field none of the six getters show.
            if (!(a == b)) return name + ": another text";
        }
        return "nothing";
    }

    // All captured engine log lines, one per line, for printing when a wait fails.
    std::string LogText() const {
        std::string text;
        for (const std::string& line : m_log.Lines()) text += line + "\n";
        return text;
    }

    zbtest::CEngineLogLines m_log;
    CWinApp m_app{u"zbengine"};  // the items read their launch switch through its profile
    CRunItemList m_list;
    // Only when this is set does every dispatched message trigger a look at the pages.
    bool m_bWatchPages = false;
    SHOWN m_lastShown;
    unsigned long long m_nLookedCount = 0;
    int m_nLooks = 0;
    std::vector<std::string> m_missed;
};

TEST_F(RunItemListRunTest, AProfileDueEveryMinuteRunsAtItsMinuteAndLandsInTheHistory) {
    WriteProfile("a.fsf");
    // The pinned clock stands before 10:08, so the first due minute after a 10:00 start is 10:08.
    Load(Item("a.fsf", u"<EVERYMINUTE/><STARTTIME>2024-03-05 10:00</STARTTIME>"));
    ASSERT_TRUE(PumpUntil([&] { return State("a.fsf") == RUNSTATE_ENABLED; })) << LogText();
    // No clock step yet, so the due minute has not come and there is no history.
    EXPECT_EQ(HistoryCount("a.fsf"), 0);
    // Stepping 500 ms per round carries the pinned clock into the due minute, where the run starts
    // and is recorded.
    ASSERT_TRUE(
        PumpUntil([&] { return HistoryCount("a.fsf") == 1 && State("a.fsf") == RUNSTATE_SUCCEEDED; }, 500));
    const CProjectRunTime run = NewestRun("a.fsf");
    EXPECT_EQ(run.m_nExitCode, 0);
    // March 5 is before summer time, so Berlin is UTC+1: 10:08 there is 09:08 UTC. The run must
    // start within that minute.
    const int64_t dueMinute = UtcMicros(2024, 3, 5, 9, 8, 0) / 1000000;  // 10:08 in Berlin
    EXPECT_GE(run.m_tStart, dueMinute);
    EXPECT_LT(run.m_tStart, dueMinute + 60);
}

TEST_F(RunItemListRunTest, AChainedProfileStartsAfterItsPredecessor) {
    WriteProfile("a.fsf");
    WriteProfile("b.fsf");
    // a names b as its run-after profile, so a manual run of a is followed by b.
    Load(Item("a.fsf", u"<PROFILEAFTER>" + PathOf("b.fsf") + u"</PROFILEAFTER>") + Item("b.fsf"));
    ASSERT_TRUE(
        PumpUntil([&] { return State("a.fsf") == RUNSTATE_ENABLED && State("b.fsf") == RUNSTATE_ENABLED; }));
    EXPECT_EQ(m_list.RunProfile(PathOf("a.fsf"), RUNREASON_MANUAL, nullptr), RUNPROFILE_STARTED);
    ASSERT_TRUE(PumpUntil([&] { return HistoryCount("b.fsf") == 1; }, 200));
    ASSERT_EQ(HistoryCount("a.fsf"), 1);
    // b starts no earlier than a ends, and b's result text begins with "After ".
    EXPECT_LE(NewestRun("a.fsf").m_tEnd, NewestRun("b.fsf").m_tStart);
    EXPECT_EQ(zbw::ToUtf8(NewestRun("b.fsf").m_strResult).rfind("After ", 0), 0u)
        << zbw::ToUtf8(NewestRun("b.fsf").m_strResult);
}

// One record each for an idle, a disabled, an erroneous and a running item, in list order,
// fields and records joined by U+0001.
TEST_F(RunItemListRunTest, RecordsOfIdleDisabledErroneousAndRunningItems) {
    WriteProfile("idle.fsf");
    WriteProfile("off.fsf");
    WriteProfile("bad.fsf", u"", u"9");  // the execution method must be 1 to 7
    // A 100-second run stays under way through all the checks below.
    WriteProfile("run.fsf", u"Seconds=100\r\n");
    Load(Item("idle.fsf") + Item("off.fsf", u"<DISABLEDATSTARTUP/>") + Item("bad.fsf") + Item("run.fsf"));
    ASSERT_TRUE(PumpUntil([&] { return State("run.fsf") == RUNSTATE_ENABLED; }));
    ASSERT_EQ(m_list.RunProfile(PathOf("run.fsf"), RUNREASON_MANUAL, nullptr), RUNPROFILE_STARTED);
    // The stand-in's percentage grows with its real running time.
    std::string percent;
    // Waits for a percentage, then uses that reading in the expected record so the comparison is
    // exact.
    ASSERT_TRUE(PumpUntil([&] {
        std::vector<std::string> fields = Fields(m_list.GetProfileInfo(PathOf("run.fsf")));
        percent = fields.size() == 8 ? fields[5] : "";
        return !percent.empty();
    }));
    // A second start of a running item reports that it is already running.
    EXPECT_EQ(m_list.RunProfile(PathOf("run.fsf"), RUNREASON_MANUAL, nullptr), RUNPROFILE_RUNNING);
    // name, state, status, settings, details, percentage, last run, next run
    const std::vector<std::vector<std::string>> records = {
        {Name("idle.fsf"), "1", "Enabled", "Run manually", "", "", "None", "Manual"},
        {Name("off.fsf"), "0", "Disabled", "Run manually", "", "", "None", "None"},
        {Name("bad.fsf"), "5", "Error", "Run manually",
         "No execution method specified in this Zebrodyne profile.", "", "None", "None"},
        {Name("run.fsf"), "4", "Running... Start Time 10:07:30 AM (0 sec) (Manual Run)", "Run manually",
         "Synchronizing: " + percent + "% (" + percent + "%)", percent, "None", "Manual"}};
    // Each record's fields are joined with U+0001, and so are the records themselves. One
    // separator therefore serves both levels.
    std::vector<std::string> joinedRecords;
    std::string joined;
    for (const std::vector<std::string>& record : records) {
        std::string text;
        for (const std::string& field : record) text += (text.empty() ? "" : "\x01") + field;
        joinedRecords.push_back(text);
        joined += (joined.empty() ? "" : "\x01") + text;
    }
    EXPECT_EQ(zbw::ToUtf8(m_list.GetAllProfilesInfo()), joined);
    // Lookup by name ignores case, so OFF.FSF finds off.fsf.
    EXPECT_EQ(zbw::ToUtf8(m_list.GetProfileInfo(PathOf("OFF.FSF"))), joinedRecords[1]);
    // Index 2 counts from zero, so it selects the third record, bad.fsf's.
    EXPECT_EQ(zbw::ToUtf8(m_list.RUNITEM_RECORD(2)), joinedRecords[2]);
}

// SET gives an item new settings and leaves it as enabled or disabled as it was: an erroneous
// item is enabled again, a running one keeps its run, a disabled one stays disabled.
TEST_F(RunItemListRunTest, SetKeepsAnEnabledItemEnabledWhateverItIsDoing) {
    WriteProfile("run.fsf", u"Seconds=100\r\n");
    WriteProfile("bad.fsf", u"", u"9");
    WriteProfile("off.fsf");
    Load(Item("run.fsf") + Item("bad.fsf") + Item("off.fsf", u"<DISABLEDATSTARTUP/>"));
    // Before the update: run.fsf will be running, bad.fsf is in error, off.fsf is disabled.
    ASSERT_TRUE(PumpUntil(
        [&] { return State("run.fsf") == RUNSTATE_ENABLED && State("bad.fsf") == RUNSTATE_ERROR; }));
    ASSERT_EQ(m_list.RunProfile(PathOf("run.fsf"), RUNREASON_MANUAL, nullptr), RUNPROFILE_STARTED);
    ASSERT_TRUE(PumpUntil([&] { return State("run.fsf") == RUNSTATE_RUNNING; }));
    // Each new setting carries DISABLEDATSTARTUP. Afterwards every item still shows the state it
    // had before the update.
    for (const char* name : {"run.fsf", "bad.fsf", "off.fsf"})
        EXPECT_TRUE(m_list.UpdateProfileFromXml(
            u"<SETTINGS>" + Item(name, u"<DESCRIPTION>new</DESCRIPTION><DISABLEDATSTARTUP/>") +
            u"</SETTINGS>"))
            << name;
    // Gives the item windows time to act on the updates before the states are read.
    PumpFor(300);
    EXPECT_EQ(State("run.fsf"), RUNSTATE_RUNNING);
    EXPECT_EQ(HistoryCount("run.fsf"), 0) << "the run was not ended";
    EXPECT_EQ(State("bad.fsf"), RUNSTATE_ERROR);
    EXPECT_EQ(State("off.fsf"), RUNSTATE_DISABLED);
    CString xml;
    ASSERT_TRUE(m_list.GetProfileItemXml(PathOf("run.fsf"), xml));
    // The running item still took its new description.
    EXPECT_NE(xml.Find(u"<DESCRIPTION>new</DESCRIPTION>"), -1) << zbw::ToUtf8(xml);
}

// A sequence passes over items that cannot start and hands the started one the whole list,
// which it runs through after itself.
TEST_F(RunItemListRunTest, ASequenceStartsAtTheFirstItemThatCanRunAndRunsTheRest) {
    for (const char* name : {"a.fsf", "b.fsf", "c.fsf", "d.fsf"}) WriteProfile(name);
    // d's category is "docs" in lower case, and the sequence is started for "DOCS". a is in the
    // category but disabled, and c is in another category.
    Load(Item("a.fsf", u"<CATEGORY>Docs</CATEGORY><DISABLEDATSTARTUP/>") +
         Item("b.fsf", u"<CATEGORY>Docs</CATEGORY>") + Item("c.fsf", u"<CATEGORY>Music</CATEGORY>") +
         Item("d.fsf", u"<CATEGORY>docs</CATEGORY>"));
    // d is loaded last, so once it is enabled all four are ready.
    ASSERT_TRUE(PumpUntil([&] { return State("d.fsf") == RUNSTATE_ENABLED; }));
    m_list.RunCategoryInSequence(u"DOCS");
    ASSERT_TRUE(PumpUntil([&] { return HistoryCount("d.fsf") == 1; }, 200));
    EXPECT_EQ(HistoryCount("a.fsf"), 0);
    EXPECT_EQ(HistoryCount("b.fsf"), 1);
    EXPECT_EQ(HistoryCount("c.fsf"), 0);
    // b runs first, and d starts only after b ends.
    EXPECT_LE(NewestRun("b.fsf").m_tEnd, NewestRun("d.fsf").m_tStart);
}

TEST_F(RunItemListRunTest, TheStartUpRunsAreTheEnabledItemsMarkedForIt) {
    for (const char* name : {"a.fsf", "b.fsf", "c.fsf"}) WriteProfile(name);
    // a is marked and enabled. c is marked but disabled, and b is not marked.
    Load(Item("a.fsf", u"<STARTUP/>") + Item("b.fsf") + Item("c.fsf", u"<STARTUP/><DISABLEDATSTARTUP/>"));
    ASSERT_TRUE(PumpUntil([&] { return State("b.fsf") == RUNSTATE_ENABLED; }));
    m_list.RunProfilesAtStartup();
    ASSERT_TRUE(
        PumpUntil([&] { return HistoryCount("a.fsf") == 1 && State("a.fsf") == RUNSTATE_SUCCEEDED; }, 200));
    // Extra real time, so a late run of b or c would show in its history.
    PumpFor(300);
    EXPECT_EQ(HistoryCount("b.fsf"), 0);
    EXPECT_EQ(HistoryCount("c.fsf"), 0);
    EXPECT_TRUE(m_log.Has("Run " + Name("a.fsf") + " at startup."));
    // c's start-up line is logged although it never runs.
    EXPECT_TRUE(m_log.Has("Run " + Name("c.fsf") + " at startup."));
    EXPECT_FALSE(m_log.Has("Run " + Name("b.fsf") + " at startup."));
}

TEST_F(RunItemListRunTest, TheHistoryShowsAndResetsByName) {
    WriteProfile("a.fsf");
    Load(Item("a.fsf"));
    ASSERT_TRUE(PumpUntil([&] { return State("a.fsf") == RUNSTATE_ENABLED; }));
    auto history = [&](const char* name) { return m_list.GetSharedLastRunsHtml(PathOf(name)); };
    EXPECT_EQ(*history("a.fsf"), CString(u"None"));
    // An unknown profile has no history pointer at all.
    EXPECT_EQ(history("x.fsf"), nullptr);
    ASSERT_EQ(m_list.RunProfile(PathOf("a.fsf"), RUNREASON_MANUAL, nullptr), RUNPROFILE_STARTED);
    ASSERT_TRUE(
        PumpUntil([&] { return HistoryCount("a.fsf") == 1 && State("a.fsf") == RUNSTATE_SUCCEEDED; }, 200));
    // After one run, the history text has content and is no longer "None".
    EXPECT_EQ(history("a.fsf")->Find(u"*?*"), 0);
    // Reset by name ignores case. It removes the stored rows and brings the text back to "None".
    EXPECT_TRUE(m_list.ResetProfileLastRuns(PathOf("A.FSF")));
    EXPECT_EQ(HistoryCount("a.fsf"), 0);
    EXPECT_EQ(*history("a.fsf"), CString(u"None"));
}

// The engine stop disables the items but lets a synchronisation under way finish.
TEST_F(RunItemListRunTest, TheEngineStopLeavesARunningSynchronisationGoing) {
    // A one-second run: the clock is not stepped below, so it ends in real time.
    WriteProfile("run.fsf", u"Seconds=1\r\n");
    WriteProfile("idle.fsf");
    Load(Item("run.fsf") + Item("idle.fsf"));
    ASSERT_TRUE(PumpUntil([&] { return State("idle.fsf") == RUNSTATE_ENABLED; }));
    ASSERT_EQ(m_list.RunProfile(PathOf("run.fsf"), RUNREASON_MANUAL, nullptr), RUNPROFILE_STARTED);
    ASSERT_TRUE(PumpUntil([&] { return State("run.fsf") == RUNSTATE_RUNNING; }));
    // With an empty category, the idle item is disabled while the running one keeps running.
    m_list.DisableIdleItems(u"");
    EXPECT_EQ(State("idle.fsf"), RUNSTATE_DISABLED);
    EXPECT_EQ(State("run.fsf"), RUNSTATE_RUNNING);
    ASSERT_TRUE(PumpUntil([&] { return HistoryCount("run.fsf") == 1; }));
    // The run that was left going finishes normally, with exit code 0.
    EXPECT_EQ(NewestRun("run.fsf").m_nExitCode, 0);
}

TEST_F(RunItemListRunTest, StopEndsTheRunOfThatProfile) {
    WriteProfile("run.fsf", u"Seconds=100\r\n");
    Load(Item("run.fsf"));
    ASSERT_TRUE(PumpUntil([&] { return State("run.fsf") == RUNSTATE_ENABLED; }));
    ASSERT_EQ(m_list.RunProfile(PathOf("run.fsf"), RUNREASON_MANUAL, nullptr), RUNPROFILE_STARTED);
    ASSERT_TRUE(PumpUntil([&] { return State("run.fsf") == RUNSTATE_RUNNING; }));
    // The upper-case name still finds the item. Stopping ends the run and records it with a
    // nonzero exit code.
    EXPECT_TRUE(m_list.StopProfile(PathOf("RUN.FSF")));
    ASSERT_TRUE(
        PumpUntil([&] { return HistoryCount("run.fsf") == 1 && State("run.fsf") != RUNSTATE_RUNNING; }));
    EXPECT_NE(NewestRun("run.fsf").m_nExitCode, 0);
}

// Whatever the pages show changes only with the change count: the run's start, progress and
// stop, its history and reset, detected changes, enabling and disabling, moves, new settings of
// an item, the engine's settings, facts and error, and removal. The clock stands still, so the texts
// that show it cannot change on their own.
TEST_F(RunItemListRunTest, EveryChangeThePagesShowMovesTheChangeCount) {
    WriteProfile("run.fsf", u"Seconds=100\r\n");
    WriteProfile("idle.fsf");
    WriteProfile("watch.fsf");
    WriteProfile("bad.fsf", u"", u"9");
    Load(Item("run.fsf") + Item("idle.fsf", u"<CATEGORY>B</CATEGORY>") +
         Item("watch.fsf", u"<EVERYDAY>1</EVERYDAY><ONLYIFCHANGED/><MONITORSOURCE/>") + Item("bad.fsf"));
    // From here on, every dispatched message is followed by a look at the pages.
    m_bWatchPages = true;
    ASSERT_TRUE(PumpUntil([&] { return State("watch.fsf") == RUNSTATE_ENABLED; }));
    ASSERT_EQ(m_list.RunProfile(PathOf("run.fsf"), RUNREASON_MANUAL, nullptr), RUNPROFILE_STARTED);
    // The stand-in's percentage grows with its running time: two readings of it.
    std::string percent;
    // Two different percentage readings show that progress moved at least once while the pages
    // were being watched.
    ASSERT_TRUE(PumpUntil([&] {
        const std::vector<std::string> fields = Fields(m_list.GetProfileInfo(PathOf("run.fsf")));
        const std::string now = fields.size() == 8 ? fields[5] : "";
        if (percent.empty()) percent = now;
        return !percent.empty() && !now.empty() && now != percent;
    }));
    EXPECT_TRUE(m_list.StopProfile(PathOf("run.fsf")));
    ASSERT_TRUE(
        PumpUntil([&] { return HistoryCount("run.fsf") == 1 && State("run.fsf") != RUNSTATE_RUNNING; }));
    // A new file in the watched source folder is what puts watch.fsf into the changes state.
    ASSERT_TRUE(WriteHostFile(m_root.Path("src/new.txt"), "new"));
    ASSERT_TRUE(PumpUntil([&] { return State("watch.fsf") == RUNSTATE_CHANGES; }));
    const std::vector<std::function<void()>> changes = {
        [&] { m_list.ResetProfileLastRuns(PathOf("run.fsf")); },
        [&] { m_list.DisableProfile(PathOf("idle.fsf")); },
        [&] { m_list.EnableProfile(PathOf("idle.fsf")); },
        [&] { m_list.MoveProfileDown(PathOf("run.fsf"), u""); },
        [&] {
            // New settings for one item, carrying only a description.
            m_list.UpdateProfileFromXml(u"<SETTINGS>" + Item("idle.fsf", u"<DESCRIPTION>new</DESCRIPTION>") +
                                        u"</SETTINGS>");
        },
        [&] {
            // Engine facts with a new version number.
            CEngineSettings info;
            info.m_strVersion = u"9.9";
            m_list.SetEngineInfo(info);
        },
        [&] { m_list.SetEngineStartTime(COleDateTime::GetCurrentTime()); },
        [&] { m_list.SetNewHttpPort(u"8123"); },
        [&] { m_list.SetEngineError(u"Cannot open the history."); },
        [&] { m_list.RemoveProfile(PathOf("idle.fsf")); },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        // Looks before and after each change. The second look records a miss if the count did not
        // move, and the check below requires the pages to differ at all.
        LookAtPages();
        const SHOWN before = m_lastShown;
        changes[i]();
        LookAtPages();
        EXPECT_FALSE(m_lastShown == before) << "change " << i << " shows";
        // Lets the windows handle follow-up messages while every one of them is still watched.
        PumpFor(100);
    }
    // Misses are collected across every look, including those made while pumping, and are reported
    // together here.
    for (const std::string& missed : m_missed) ADD_FAILURE() << "changed without the count: " << missed;
}

}  // namespace
