// CZBProjectRunItem on the real classes: the test thread is the engine's main thread (it pumps the
// items' windows), the stand-in zbsync is the synchronisation program (its [StandIn] section
// chooses exit code, duration, percentage and identification), the history goes to a real
// run-history database, and the wall clock is pinned in Berlin so the schedule and the texts are
// exact. A small owner list answers profile look-ups and chained starts. Every wait is bounded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/RegUtils.h"
#include "common/SyncStatusBlocks.h"
#include "dovrane/model/DBEngList.h"
#include "dovrane/model/EngineDB.h"
#include "dovrane/model/RegEntry.h"
#include "dovrane/model/SyncExitCode.h"
#include "dovrane/threads/ZBProjectRunItem.h"
#include "dovrane/threads/ZBProjectRunItemData.h"
#include "platform/base/Clock.h"
#include "platform/base/TextConvert.h"
#include "platform/classlib/WinApp.h"
#include "platform/host/EmulationRoot.h"
#include "platform/host/PathMap.h"
#include "platform/win32/Environment.h"
#include "platform/win32/FileMapping.h"
#include "platform/win32/WinUser.h"
#include "tests/dovrane/ScheduleTestEnv.h"

namespace {

const char16_t kSyncProgramKey[] = u"software\\Zebrodyne Pro 2\\Zebrodyne Pro";
// Each item has a value here under its own name: two times and the schedule signature joined by
// "===", as MissedRunIsCaughtUpOnlyWithRunMissed writes it to fake an earlier run record.
const char16_t kLastRunsKey[] = u"software\\ZBEngine\\ZBEngine\\EngLastSchedRuns";
// Real-time bound for each Pump wait, so a run that never ends fails the test instead of hanging
// it.
constexpr int kBoundMs = 20000;

// The run-item list as far as the items see it: names, look-ups and chained starts.
class CTestOwner : public CRunItemOwner {
   public:
    CSyncObject& GetStateLock() override { return m_lock; }
    bool ProfileExists(LPCWSTR name) override { return Find(name) != nullptr; }
    // Checks run in a fixed order: unknown name, then already running, then inactive. Only a start
    // that passes all three is recorded in m_started before Run, so tests can see chained starts
    // by name.
    int RunProfile(LPCWSTR name, int reason, const CProfileRunList* runList) override {
        CZBProjectRunItem* item = Find(name);
        if (item == nullptr) return RUNPROFILE_NOT_FOUND;
        if (item->GetState() == RUNSTATE_RUNNING) return RUNPROFILE_RUNNING;
        if (!item->IsActive()) return RUNPROFILE_NOT_ACTIVE;
        m_started.push_back(name);
        item->Run(reason, runList);
        return RUNPROFILE_STARTED;
    }
    // Case-insensitive linear search over the registered items; the first match wins and null
    // means none.
    CZBProjectRunItem* Find(LPCWSTR name) {
        for (CZBProjectRunItem* item : m_items)
            if (item->GetName().CompareNoCase(name) == 0) return item;
        return nullptr;
    }

    CCriticalSection m_lock;
    // Raw pointers only; the fixture's m_items owns the items.
    std::vector<CZBProjectRunItem*> m_items;
    std::vector<CString> m_started;
};

struct STANDIN {
    int exitCode = 0;
    double seconds = 0.3;
    // -1 leaves the Percent line out of the profile.
    int percent = -1;
    const char* id = nullptr;  // null: the stand-in's own
    bool ignoreQuit = false;
};

// Berlin local time (CET in March before the 31st).
void PinLocal(int hour, int minute, int second) {
    // CET is UTC+1, so a local 10:07:30 is pinned as 09:07:30 UTC on a fixed day, which is the day
    // every expected COleDateTime in the tests names.
    zbw::PinWallClock(UtcMicros(2024, 3, 5, hour - 1, minute, second));
}

// With dtStart at 08:00 on an earlier day and the clock at 10:07:30, Every(0, 1) next falls at
// 11:00 and Every(1, 0) at 10:08.
SCHEDULEINFO Every(int minutes, int hours) {
    SCHEDULEINFO schedule;
    schedule.nEveryMinute = minutes;
    schedule.nEveryHour = hours;
    schedule.dtStart = COleDateTime(2024, 3, 1, 8, 0, 0);
    return schedule;
}

class ZBProjectRunItemTest : public zbtest::CScheduleTest {
   protected:
    void SetUp() override {
        CScheduleTest::SetUp();
        // The clock is pinned before any item exists, so every time an item computes starts from
        // 10:07:30.
        PinLocal(10, 7, 30);
        m_app.SetRegistryKey(u"ZBEngine");
        // Items find the program through this value; ItemThatCannotBeEnabledShowsWhy blanks it and
        // then writes it back.
        ASSERT_TRUE(WriteRegStringLM(kSyncProgramKey, u"path", zbw::ToWindowsPath(BinDir() + "/zbsync")));
        g_EngineDB.SetDBFilePath(zbw::ToWindowsPath(m_root.Path("history.db")));
        ASSERT_TRUE(g_EngineDB.OpenDBFile());
        for (const char* dir : {"src", "tgt"}) ASSERT_TRUE(zbw::MakeHostDirs(m_root.Path(dir)));
    }
    void TearDown() override {
        // Items are destroyed before the database closes. Write-back is switched on again because
        // constructing an item turns it off for good, as the last test shows, and that would carry
        // into the next test.
        m_items.clear();
        g_EngineDB.CloseDBFile();
        CRegEntry::SetWriteBack(true);
    }

    CString Win(const std::string& relative) const { return zbw::ToWindowsPath(m_root.Path(relative)); }

    // A profile of the synchronisation program with the stand-in's section; its Windows path.
    // settings: the [Settings] lines; by default the test's source and target and method 1.
    CString WriteProfile(const std::string& name, const STANDIN& standIn = {}, std::u16string settings = {}) {
        std::u16string text = u"[Zebrodyne Profile - File Version 4.0.0]\r\n[Settings]\r\n";
        if (settings.empty()) {
            settings = u"Source Folder=" + std::u16string(Win("src")) + u"\r\n";
            settings += u"Target Folder=" + std::u16string(Win("tgt")) + u"\r\n";
            settings += u"Execution Method=1\r\n";
        }
        text += settings;
        // The log sits next to the profile with ".log" added; LoggedProcessId reads it, e.g.
        // "blocks.fsf.log".
        text += u"Log File=" + std::u16string(Win(name + ".log")) + u"\r\n";
        text += u"[StandIn]\r\nExitCode=" + Utf16(std::to_string(standIn.exitCode)) + u"\r\n";
        // std::to_string(0.3) writes "0.300000".
        text += u"Seconds=" + Utf16(std::to_string(standIn.seconds)) + u"\r\n";
        text += u"IgnoreQuit=" + Utf16(standIn.ignoreQuit ? "1" : "0") + u"\r\n";
        if (standIn.percent >= 0) text += u"Percent=" + Utf16(std::to_string(standIn.percent)) + u"\r\n";
        if (standIn.id != nullptr) text += u"Id=" + Utf16(standIn.id) + u"\r\n";
        // Written as UTF-16LE behind the FF FE byte-order mark, each code unit low byte first: '['
        // (0x005B) becomes 5B 00.
        std::string bytes = "\xFF\xFE";
        for (char16_t ch : text) {
            bytes += static_cast<char>(ch & 0xFF);
            bytes += static_cast<char>(ch >> 8);
        }
        // EXPECT rather than ASSERT because the function must still return the path; a failed
        // write shows up again when the item reads the profile.
        EXPECT_TRUE(WriteHostFile(m_root.Path(name), bytes));
        return Win(name);
    }
    static std::u16string Utf16(const std::string& text) { return std::u16string(zbw::FromUtf8(text)); }

    // Enabled, with the hourly schedule by default; other CLaunchItem fields keep their defaults.
    CLaunchItem Launch(const CString& profile, const SCHEDULEINFO& schedule = Every(0, 1)) {
        CLaunchItem item;
        item.m_strProfile = profile;
        item.m_schedule = schedule;
        item.m_nEnabled = 1;
        return item;
    }
    // The owner is set and the item registered before SetInfo runs. Holding items through
    // unique_ptr keeps the returned reference valid while the vector grows.
    CZBProjectRunItem& Add(const CLaunchItem& launch) {
        m_items.push_back(std::make_unique<CZBProjectRunItem>());
        CZBProjectRunItem& item = *m_items.back();
        item.SetOwnerList(&m_owner);
        m_owner.m_items.push_back(&item);
        EXPECT_TRUE(item.SetInfo(launch));
        return item;
    }
    CZBProjectRunItem& Enabled(const CLaunchItem& launch) {
        CZBProjectRunItem& item = Add(launch);
        EXPECT_TRUE(item.Enable(launch));
        // A condition that is never true makes this a plain 200 ms wait, so messages Enable posted
        // are served before the test reads the state.
        Pump([] { return false; }, 200);
        return item;
    }

    // Serves the test thread's queue until done holds or ms of real time pass; between rounds
    // the steered clock may be moved by advanceMs.
    bool Pump(const std::function<bool()>& done, int ms = kBoundMs, int64_t advanceMs = 0) {
        // The deadline is real steady_clock time, unaffected by AdvanceClock. Messages are drained
        // before done is checked, so a condition met by a just-served message ends the wait that
        // round. With advanceMs 500 the steered clock gains 500 ms per 5 ms sleep.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            if (advanceMs != 0) zbw::AdvanceClock(advanceMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    bool RunEnds(CZBProjectRunItem& item, int records) {
        // Both conditions are waited for because tests read the history right after. records is a
        // running total, e.g. 3 after a manual run and two reruns.
        return Pump(
            [&] { return item.GetState() != RUNSTATE_RUNNING && History(item).GetCount() >= records; });
    }
    bool RunStarts(CZBProjectRunItem& item) {
        return Pump([&] { return item.GetState() == RUNSTATE_RUNNING; });
    }
    // The history as the database holds it.
    static CDBEngList History(CZBProjectRunItem& item) {
        // Loaded from the database on each call, keyed by the item's name, so it shows only what
        // was stored.
        CDBEngList list;
        list.SetKeyAndLoad(item.GetName());
        return list;
    }
    // SendMessage delivers the schedule timer synchronously, so the due check has run when Tick
    // returns, with no real timer involved.
    static void Tick(CZBProjectRunItem& item) { item.SendMessage(WM_TIMER, TIMER_SCHEDULE, 0); }

    // LaunchSwitchFollowsTheZbrunSetting writes its setting through this app.
    CWinApp m_app{u"zbengine"};
    CTestOwner m_owner;
    std::vector<std::unique_ptr<CZBProjectRunItem>> m_items;
};

TEST_F(ZBProjectRunItemTest, DueEveryMinuteRunsTheProgramAndRecordsTheRun) {
    // One minute after dtStart's grid, from 10:07:30 the next run is 10:08:00.
    CZBProjectRunItem& item = Enabled(Launch(WriteProfile("docs.fsf"), Every(1, 0)));
    ASSERT_EQ(item.GetState(), RUNSTATE_ENABLED);
    EXPECT_EQ(item.GetNextRunTime(), COleDateTime(2024, 3, 5, 10, 8, 0));
    EXPECT_EQ(item.GetLaunchCommand().strArguments, u"\"" + item.GetName() + u"\" /hiddenautosync /zbeng");
    // Moving the clock onto the due minute and ticking makes the scheduled run start.
    PinLocal(10, 8, 0);
    Tick(item);
    ASSERT_TRUE(RunEnds(item, 1));
    EXPECT_EQ(item.GetState(), RUNSTATE_SUCCEEDED);
    const CDBEngList history = History(item);
    ASSERT_EQ(history.GetCount(), 1);
    const CProjectRunTime& run = history.GetHead();
    EXPECT_EQ(run.m_nExitCode, 0);
    EXPECT_EQ(run.m_strResult, CString(u"(Scheduled Run) - Successful."));
    EXPECT_EQ(run.GetLogID(), CString(u"1")) << "the number that marks the run in the log";
    EXPECT_TRUE(run.HasRunPreviewData());
    EXPECT_TRUE(run.HasRunSummaryData());
    EXPECT_TRUE(run.HasFinalStatusData());
    // After the 10:08 run the schedule moves on by one minute.
    EXPECT_EQ(item.GetNextRunTime(), COleDateTime(2024, 3, 5, 10, 9, 0));
}

struct EXITCASE {
    int exitCode;
    int state;
};

TEST_F(ZBProjectRunItemTest, ExitCodesChooseTheEndState) {
    // Exit code 3 counts as success here, like 0; 1 fails.
    const EXITCASE cases[] = {{0, RUNSTATE_SUCCEEDED}, {3, RUNSTATE_SUCCEEDED}, {1, RUNSTATE_FAILED}};
    for (const EXITCASE& c : cases) {
        SCOPED_TRACE(c.exitCode);
        STANDIN standIn;
        standIn.exitCode = c.exitCode;
        CZBProjectRunItem& item =
            Enabled(Launch(WriteProfile("exit" + std::to_string(c.exitCode) + ".fsf", standIn)));
        ASSERT_TRUE(item.Run(RUNREASON_MANUAL));
        ASSERT_TRUE(RunEnds(item, 1));
        EXPECT_EQ(item.GetState(), c.state);
        EXPECT_EQ(History(item).GetHead().m_nExitCode, c.exitCode);
    }
}

TEST_F(ZBProjectRunItemTest, FailedRunIsRerunAfterTheRerunMinutesUpToTheLimit) {
    STANDIN standIn;
    standIn.exitCode = 1;
    CLaunchItem launch = Launch(WriteProfile("fails.fsf", standIn));
    // Rerun one minute after an error, at most twice.
    launch.m_nOnErrorRerun = 1;
    launch.m_nMaxRerun = 2;
    CZBProjectRunItem& item = Enabled(launch);
    ASSERT_TRUE(item.Run(RUNREASON_MANUAL));
    ASSERT_TRUE(RunEnds(item, 1));
    EXPECT_EQ(item.GetState(), RUNSTATE_FAILED);
    // The manual run failed at 10:07:30, so the first rerun is due at 10:08. Minute 8 then expects
    // 2 records and minute 9 expects 3.
    for (int minute = 8; minute <= 9; ++minute) {
        SCOPED_TRACE(minute);
        EXPECT_EQ(item.GetNextRunTime(), COleDateTime(2024, 3, 5, 10, minute, 0));
        PinLocal(10, minute, 0);
        Tick(item);
        ASSERT_TRUE(RunEnds(item, minute - 6));
    }
    // Two reruns made: the next run is the scheduled one.
    EXPECT_EQ(item.GetNextRunTime(), COleDateTime(2024, 3, 5, 11, 0, 0));
    const CDBEngList history = History(item);
    ASSERT_EQ(history.GetCount(), 3);
    // The head is the newest run and the tail the oldest.
    EXPECT_EQ(history.GetHead().m_strResult, u"(After Error Rerun) - " + GetExitCodeText(1));
    EXPECT_EQ(history.GetTail().m_strResult, u"(Manual Run) - " + GetExitCodeText(1));
}

TEST_F(ZBProjectRunItemTest, ProfileAfterRunsWhenThePredecessorEnds) {
    // In the strict pass the predecessor fails and has m_bNotOnError set, so no chained start may
    // follow.
    for (const bool notOnError : {false, true}) {
        SCOPED_TRACE(notOnError);
        m_owner.m_started.clear();
        STANDIN failing;
        failing.exitCode = 1;
        // Separate file names per pass keep both passes' items and histories apart.
        const std::string suffix = notOnError ? "-strict.fsf" : ".fsf";
        CZBProjectRunItem& next = Enabled(Launch(WriteProfile("next" + suffix)));
        CLaunchItem firstLaunch = Launch(WriteProfile("first" + suffix, failing));
        // The chain is by name; the owner's RunProfile finds and starts the next item.
        firstLaunch.m_strProfileAfter = next.GetName();
        firstLaunch.m_bNotOnError = notOnError;
        CZBProjectRunItem& first = Enabled(firstLaunch);
        ASSERT_EQ(first.GetState(), RUNSTATE_ENABLED);
        ASSERT_TRUE(first.Run(RUNREASON_MANUAL));
        ASSERT_TRUE(RunEnds(first, 1));
        if (notOnError) {
            // A 300 ms wait gives any chained start the chance to show before the test checks that
            // none happened.
            Pump([] { return false; }, 300);
            EXPECT_TRUE(m_owner.m_started.empty());
            EXPECT_EQ(History(next).GetCount(), 0);
            continue;
        }
        ASSERT_EQ(m_owner.m_started.size(), 1u);
        EXPECT_EQ(m_owner.m_started[0], next.GetName());
        ASSERT_TRUE(RunEnds(next, 1));
        // A chained run records a reason starting "After " instead of "Manual".
        EXPECT_EQ(History(next).GetHead().m_strResult.Left(6), CString(u"After "));
    }
}

TEST_F(ZBProjectRunItemTest, MissedRunIsCaughtUpOnlyWithRunMissed) {
    for (const bool runMissed : {true, false}) {
        SCOPED_TRACE(runMissed);
        CLaunchItem launch = Launch(WriteProfile(runMissed ? "missed.fsf" : "skipped.fsf"));
        launch.m_nRunMissed = runMissed ? 1 : 0;
        // Add only, so the last-runs record below is in place before Enable reads it.
        CZBProjectRunItem& item = Add(launch);
        // The engine last ran the 08:00 run; 09:00 and 10:00 went by while it was not running.
        CRunItem probe;
        // A separate CRunItem with the same schedule yields the signature the item will compare.
        probe.SetSchedule(launch.m_schedule);
        const CString value = u"2024-03-05 08:00===2024-03-05 08:00===" + probe.GetScheduleSignature();
        ASSERT_TRUE(WriteRegStringCU(kLastRunsKey, item.GetName(), value));
        ASSERT_TRUE(item.Enable(launch));
        if (runMissed) {
            ASSERT_TRUE(RunEnds(item, 1));
            EXPECT_EQ(History(item).GetHead().m_strResult, CString(u"(Missed Run) - Successful."));
        } else {
            // A 500 ms wait to show that no catch-up run starts.
            Pump([] { return false; }, 500);
            EXPECT_EQ(History(item).GetCount(), 0);
        }
        // Either way the next run is the regular 11:00 one.
        EXPECT_EQ(item.GetNextRunTime(), COleDateTime(2024, 3, 5, 11, 0, 0));
    }
}

TEST_F(ZBProjectRunItemTest, ChangeInAMonitoredSourceStartsTheProfile) {
    // An empty schedule, so only the monitor can start a run.
    CLaunchItem launch = Launch(WriteProfile("watch.fsf"), SCHEDULEINFO());
    launch.m_nAsSoonAsChanged = 1;
    launch.m_nMonitor = MONITOR_SOURCE;
    CZBProjectRunItem& item = Enabled(launch);
    ASSERT_EQ(item.GetState(), RUNSTATE_ENABLED);
    // The monitor needs a moment to watch; the item drops changes before that anyway.
    Pump([] { return false; }, 300);
    // A new file in the monitored source folder is the change.
    ASSERT_TRUE(WriteHostFile(m_root.Path("src/new.txt"), "x"));
    ASSERT_TRUE(RunEnds(item, 1));
    EXPECT_EQ(History(item).GetHead().m_strResult, CString(u"(Changes Detected) - Successful."));
}

TEST_F(ZBProjectRunItemTest, ProfileRewrittenOnDiskDisablesTheItem) {
    const CString profile = WriteProfile("edited.fsf");
    CZBProjectRunItem& item = Enabled(Launch(profile));
    ASSERT_EQ(item.GetState(), RUNSTATE_ENABLED);
    // The time in the text is the pinned clock.
    const CString message =
        u"Today at 10:07:30 AM, ZBEngine has detected changes in this Zebrodyne profile and has disabled the "
        u"scheduled run(s): manual reactivation required.";
    // Round two checks that a later edit is detected again after the item was set to disabled.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // A later last-write time than before, as an editor saving the profile gives.
        WriteProfile("edited.fsf");
        // The write time moves 10 s ahead in round one and 20 s in round two, so each edit is
        // later than the last one seen.
        utimbuf times{time(nullptr) + 10 * round, time(nullptr) + 10 * round};
        ASSERT_EQ(utime(m_root.Path("edited.fsf").c_str(), &times), 0);
        ASSERT_TRUE(Pump([&] { return item.GetDetailsText() == message; }));
        EXPECT_EQ(item.GetState(), RUNSTATE_DISABLED);
        EXPECT_EQ(item.GetStatusText(), CString(u"Disabled"));
        // Puts the item back to disabled with an empty text before the next edit.
        item.SetState(RUNSTATE_DISABLED, CString());
    }
}

// Prefixes of the last-run lines: tick for a successful run, error image for a failed one.
// kHelpLink follows a failed run's text.
const char16_t kOkIcon[] = u"<img src=\"img/tick.gif\" width=\"16\" height=\"16\" align=\"texttop\"> ";
const char16_t kErrorIcon[] = u"<img src=\"img/err.gif\" width=\"16\" height=\"16\" align=\"texttop\"> ";
const char16_t kHelpLink[] = u"&nbsp;<a href=\"/help/help.htm?sc9\" target=\"_blank\">Help</a>";

// One field per getter, in TextsOf's order.
struct TEXTS {
    CString status, details, settings, lastRun, nextRun, progress;
};

TEXTS TextsOf(CZBProjectRunItem& item) {
    return {item.GetStatusText(),
            item.GetDetailsText(),
            item.GetSettingsText(),
            item.GetLastRunHtml(),
            item.GetNextRunDisplayText(0, g_DateNone),
            item.GetProgressHtml()};
}

// Compared field by field, so a failure names the text that differs.
void ExpectTexts(const TEXTS& got, const TEXTS& want) {
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.details, want.details);
    EXPECT_EQ(got.settings, want.settings);
    EXPECT_EQ(got.lastRun, want.lastRun);
    EXPECT_EQ(got.nextRun, want.nextRun);
    EXPECT_EQ(got.progress, want.progress);
}

TEST_F(ZBProjectRunItemTest, TextsOfAnIdleARunningAFailedAndADisabledItem) {
    STANDIN standIn;
    standIn.seconds = 60;
    standIn.percent = 42;
    standIn.ignoreQuit = false;
    // The '&' in the name checks the escaping in the progress HTML.
    CLaunchItem launch = Launch(WriteProfile("a&b.fsf", standIn));
    // The rerun minutes appear in the settings text.
    launch.m_nOnErrorRerun = 5;
    CZBProjectRunItem& item = Enabled(launch);
    const CString settings =
        u"Run every hour, start on 3/1/2024 08:00 AM - If error occurs rerun after 5 minutes";
    ExpectTexts(TextsOf(item),
                {u"Enabled", u"", settings, u"None", u"Today at 11:00:00 AM (Scheduled Run)", u""});
    EXPECT_EQ(item.GetLastRunsHtml(), CString(u"None"));
    EXPECT_EQ(item.GetLastOkRunText(), CString(u"None"));
    EXPECT_EQ(item.GetProgressPercent(), -1);

    ASSERT_TRUE(item.Run(RUNREASON_MANUAL));
    ASSERT_TRUE(Pump([&] { return item.GetProgressPercent() == 42 && !item.GetProgressHtml().IsEmpty(); }));
    const TEXTS running = TextsOf(item);
    // "0 sec" because the pinned clock does not move during the run.
    EXPECT_EQ(running.status, CString(u"Running... Start Time 10:07:30 AM (0 sec) (Manual Run)"));
    EXPECT_EQ(running.details, CString(u"Synchronizing: 42% (42%)"));
    EXPECT_EQ(item.GetStatusHtml(), CString(u"Running...<br>Start Time 10:07:30 AM (0 sec) (Manual Run)"));
    CString profile = item.GetName();
    // The progress HTML shows the name with '&' as "&amp;".
    profile.Replace(u"&", u"&amp;");
    const CString progress =
        u"<br><strong>Progress of \"Synchronizing: 42%\" :</strong><br><span "
        u"class='highlight'>file2.txt</span><br>" +
        profile + u"<br>Synchronizing<br>File 2 of 3";
    EXPECT_EQ(running.progress.Left(progress.GetLength()), progress);
    EXPECT_NE(running.progress.Find(u"Run Preview...</a><DIV style='width: 550px;'"), -1)
        << zbw::ToUtf8(running.progress);
    EXPECT_EQ(running.progress.Right(6), CString(u"</DIV>"));

    ASSERT_TRUE(item.Stop());
    ASSERT_TRUE(RunEnds(item, 1));
    // A stopped run records the text of exit code 4, shown with the error icon and the help link.
    const CString result = GetExitCodeText(4);
    const CString runText = u"Today at 10:07:30 AM until 10:07:30 AM (0 sec) - (Manual Run) - " + result;
    ExpectTexts(TextsOf(item), {u"Enabled", result, settings, kErrorIcon + runText + kHelpLink,
                                u"Today at 11:00:00 AM (Scheduled Run)", u""});
    EXPECT_EQ(item.GetLastOkRunText(), CString(u"None"));

    item.Disable();
    // After Disable the next run is "None" while the last run stays.
    ExpectTexts(TextsOf(item), {u"Disabled", u"", settings, kErrorIcon + runText + kHelpLink, u"None", u""});
}

TEST_F(ZBProjectRunItemTest, SixteenRunsShowFifteenThenAnEllipsisThenTheLast) {
    const CString profile = WriteProfile("many.fsf");
    {
        CDBEngList stored(profile);
        // Sixteen runs at one time; only run 16 succeeds and only run 2 has no log id.
        for (int n = 1; n <= 16; ++n) {
            CProjectRunTime run;
            run.m_tStart = run.m_tEnd = 1709629650;  // 2024-03-05 10:07:30 in Berlin
            run.m_strResult.Format(u"run %d", n);
            run.m_nExitCode = n == 16 ? 0 : 1;
            if (n != 2) run.m_strLogID.Format(u"id%d", n);
            stored.AddTailEntry(run);
        }
        ASSERT_TRUE(stored.SaveToDB());
    }
    CZBProjectRunItem& item = Enabled(Launch(profile));
    const CString html = item.GetLastRunsHtml();
    std::vector<CString> parts;
    // Splits on "*?*": the text before the first separator is empty, so fifteen runs, "...", and
    // the last give 18 parts.
    for (int start = 0;;) {
        const int at = html.Find(u"*?*", start);
        parts.push_back(html.Mid(start, at < 0 ? html.GetLength() - start : at - start));
        if (at < 0) break;
        start = at + 3;
    }
    ASSERT_EQ(parts.size(), 18u);
    EXPECT_EQ(parts[0], CString());
    EXPECT_EQ(parts[16], CString(u"..."));
    const CString runText = u"Today at 10:07:30 AM until 10:07:30 AM (0 sec) - ";
    // A run without a log id is exactly icon plus text, with no "More Info" popup.
    EXPECT_EQ(parts[2], kErrorIcon + runText + u"run 2");
    // The 5 covers "run 1"; a popup follows it.
    EXPECT_EQ(parts[1].Left(CString(kErrorIcon).GetLength() + runText.GetLength() + 5),
              kErrorIcon + runText + u"run 1");
    EXPECT_NE(
        parts[1].Find(u"showPopup('1todo', event, 50, -9999); return false;\">More Info...</a><DIV  style="),
        -1);
    EXPECT_NE(parts[15].Find(u"id='15todo'"), -1);
    EXPECT_EQ(parts[17].Left(CString(kOkIcon).GetLength()), CString(kOkIcon));
    EXPECT_NE(parts[17].Find(u"Run ID: id16</span>"), -1);
    EXPECT_NE(parts[17].Find(u"#PROFILE_SHOWLOGFILE_COMMAND#&LID=id16\""), -1);
    // Run 16 is the only run with exit code 0.
    EXPECT_EQ(item.GetLastOkRunText(), runText + u"run 16");
}

// The profile pages share one copy of a history's text while it stays as it is, and get a new one
// once a run has added to it.
TEST_F(ZBProjectRunItemTest, PagesShareTheLastRunsTextUntilARunChangesIt) {
    CZBProjectRunItem& item = Enabled(Launch(WriteProfile("shared.fsf")));
    const std::shared_ptr<const CString> before = item.GetSharedLastRunsHtml();
    EXPECT_EQ(*before, CString(u"None"));
    // The same pointer while the history is unchanged.
    EXPECT_EQ(item.GetSharedLastRunsHtml(), before);
    ASSERT_TRUE(item.Run(RUNREASON_MANUAL));
    ASSERT_TRUE(RunEnds(item, 1));
    const std::shared_ptr<const CString> after = item.GetSharedLastRunsHtml();
    // The finished run made a new copy.
    EXPECT_NE(after, before);
    EXPECT_EQ(*after, item.GetLastRunsHtml());
    EXPECT_EQ(item.GetSharedLastRunsHtml(), after) << "one copy for every page";
}

TEST_F(ZBProjectRunItemTest, ProgramTextsAreEscapedInHtml) {
    STANDIN standIn;
    // An id full of HTML specials, to check both escapings.
    standIn.id = "<b>\"7\"&x</b>";
    standIn.exitCode = 3;
    CZBProjectRunItem& item = Enabled(Launch(WriteProfile("escape.fsf", standIn)));
    ASSERT_TRUE(item.Run(RUNREASON_MANUAL));
    ASSERT_TRUE(RunEnds(item, 1));
    EXPECT_EQ(History(item).GetHead().GetLogID(), CString(u"<b>\"7\"&x</b>"));
    const CString html = item.GetLastRunsHtml();
    // The raw id must not appear anywhere in the page.
    EXPECT_EQ(html.Find(u"<b>\"7"), -1) << zbw::ToUtf8(html);
    EXPECT_NE(html.Find(u"Run ID: &lt;b&gt;&quot;7&quot;&amp;x&lt;/b&gt;</span>"), -1) << zbw::ToUtf8(html);
    // In the log link the id is percent-encoded with lowercase hex.
    EXPECT_NE(html.Find(u"LID=%3cb%3e%227%22%26x%3c%2fb%3e\""), -1) << zbw::ToUtf8(html);
    EXPECT_NE(html.Find(u"<span class='tablehigh'>Synchronization ended with exit code 3.</span>"), -1);
}

long long ElapsedMs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

TEST_F(ZBProjectRunItemTest, RunStartDoesNotWaitForTheProgramsIdentification) {
    STANDIN standIn;
    // An empty Id is written to the profile, unlike null, which leaves the line out.
    standIn.id = "";  // the program never fills "ID"
    CZBProjectRunItem& item = Enabled(Launch(WriteProfile("anonymous.fsf", standIn)));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(item.Run(RUNREASON_MANUAL));
    ASSERT_TRUE(RunEnds(item, 1));
    // Half of kBoundMs, so a wait for the identification shows here rather than as a Pump timeout.
    EXPECT_LT(ElapsedMs(start), 10000) << "the main thread waited for the identification";
    const CProjectRunTime run = History(item).GetHead();
    EXPECT_EQ(run.m_strResult, CString(u"(Manual Run) - Successful."));
    EXPECT_TRUE(run.GetLogID().IsEmpty());
    // No identification: icon and run text only.
    EXPECT_EQ(item.GetLastRunsHtml().Find(u"More Info..."), -1);
}

bool BlockExists(const CString& name) {
    // Opened read-only and closed at once, so the test never keeps a block alive itself.
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name);
    if (mapping == nullptr) return false;
    CloseHandle(mapping);
    return true;
}

// The process id the stand-in logs as it starts; 0 while it has not.
DWORD LoggedProcessId(const std::string& log) {
    const std::string text = ReadHostFile(log);
    const std::string marker = "[INFO] Process: ";
    const size_t at = text.find(marker);
    // 0 until the marker is in the log; stoul reads the digits after the marker.
    return at == std::string::npos ? 0 : static_cast<DWORD>(std::stoul(text.substr(at + marker.size())));
}

// With many profiles due at one minute, blocks made on the main thread would hold up every start
// behind them: they are there before the main thread hears of the start.
TEST_F(ZBProjectRunItemTest, StatusBlocksAreMadeBeforeTheMainThreadHearsOfTheStart) {
    STANDIN standIn;
    // Long enough to stay running for the whole test.
    standIn.seconds = 600;
    CZBProjectRunItem& item = Enabled(Launch(WriteProfile("blocks.fsf", standIn)));
    ASSERT_TRUE(item.Run(RUNREASON_MANUAL));
    // The test thread is the item's and serves no message meanwhile.
    DWORD pid = 0;
    bool made = false;
    // Sleeps without dispatching any message, so the main thread hears nothing of the start
    // meanwhile.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
         !made && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
        if (pid == 0) pid = LoggedProcessId(m_root.Path("blocks.fsf.log"));
        made = pid != 0 && BlockExists(PercentBlockName(pid)) && BlockExists(ProgressBlockName(pid));
    }
    EXPECT_TRUE(made) << "process " << pid;
    // Still not running: the start message has not been served yet.
    EXPECT_NE(item.GetState(), RUNSTATE_RUNNING);
    ASSERT_TRUE(RunStarts(item));
    // The program reports through the blocks it found.
    EXPECT_TRUE(Pump([&] { return item.GetProgressPercent() >= 0; }));
    item.Stop();
    ASSERT_TRUE(RunEnds(item, 1));
    // The run stopped through Stop records SYNC_CANCELED.
    EXPECT_EQ(History(item).GetHead().m_nExitCode, SYNC_CANCELED);
}

TEST_F(ZBProjectRunItemTest, EnablingARunningItemKeepsItsRun) {
    STANDIN standIn;
    // Long enough to call Enable while the run is going.
    standIn.seconds = 1.5;
    const CLaunchItem launch = Launch(WriteProfile("busy.fsf", standIn));
    CZBProjectRunItem& item = Enabled(launch);
    ASSERT_TRUE(item.Run(RUNREASON_MANUAL));
    ASSERT_TRUE(RunStarts(item));
    // Enable succeeds on a running item without touching its run.
    EXPECT_TRUE(item.Enable(launch));
    EXPECT_EQ(item.GetState(), RUNSTATE_RUNNING);
    ASSERT_TRUE(RunEnds(item, 1));
    EXPECT_EQ(History(item).GetHead().m_nExitCode, 0) << "the run was cut short";
    EXPECT_EQ(item.GetState(), RUNSTATE_SUCCEEDED);
}

TEST_F(ZBProjectRunItemTest, StopReturnsAtOnceAndTheRunEndsLater) {
    STANDIN standIn;
    standIn.seconds = 600;
    standIn.ignoreQuit = true;
    CZBProjectRunItem& item = Enabled(Launch(WriteProfile("stubborn.fsf", standIn)));
    ASSERT_TRUE(item.Run(RUNREASON_MANUAL));
    // Under way once it reports progress (so it takes the quit requests as messages).
    ASSERT_TRUE(Pump([&] { return item.GetProgressPercent() >= 0; }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(item.Stop());
    // Stop must return well before the program ends.
    EXPECT_LT(ElapsedMs(start), 1000) << "Stop waited for a program that ignores the quit";
    // Stopping stays set while the program is still alive.
    EXPECT_TRUE(item.IsStopping());
    EXPECT_EQ(item.GetState(), RUNSTATE_RUNNING);
    // The item's window goes on serving its timers meanwhile.
    Tick(item);
    // The job asks 60 times a second apart, then ends the program by force.
    ASSERT_TRUE(Pump([&] { return item.GetState() != RUNSTATE_RUNNING && History(item).GetCount() == 1; },
                     kBoundMs, 500));
    // The flag clears once the run has ended.
    EXPECT_FALSE(item.IsStopping());
    // -1 is recorded when the program was ended by force.
    EXPECT_EQ(History(item).GetHead().m_nExitCode, -1);
}

TEST_F(ZBProjectRunItemTest, LaunchSwitchFollowsTheZbrunSetting) {
    const struct {
        int zbrun;
        const char16_t* launchSwitch;
    } cases[] = {{0, u" /hiddenautosync /zbeng"},
                 {1, u" "},
                 {2, u" /autosync /zbeng"},
                 {3, u" /dialogautosync /zbeng"}};
    // Added once; each pass writes zbrun and calls Enable again, which builds the command anew.
    const CLaunchItem launch = Launch(WriteProfile("switch.fsf"));
    CZBProjectRunItem& item = Add(launch);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zbrun);
        ASSERT_TRUE(m_app.WriteProfileInt(u"Settings", u"zbrun", c.zbrun));
        ASSERT_TRUE(item.Enable(launch));
        EXPECT_EQ(item.GetLaunchCommand().strProgram, zbw::ToWindowsPath(BinDir() + "/zbsync"));
        // zbrun 1 leaves only a space after the quoted profile name.
        EXPECT_EQ(item.GetLaunchCommand().strArguments, u"\"" + item.GetName() + u"\"" + c.launchSwitch);
    }
}

TEST_F(ZBProjectRunItemTest, ItemThatCannotBeEnabledShowsWhy) {
    // A profile with a source only and execution method 0.
    const CString noMethod = WriteProfile(
        "nomethod.fsf", {}, u"Source Folder=" + std::u16string(Win("src")) + u"\r\nExecution Method=0\r\n");
    const struct {
        CString profile;
        bool installed;
        CString text;
    } cases[] = {
        {WriteProfile("ok.fsf"), false,
         u"Unable to locate Zebrodyne Pro on this computer. Please install Zebrodyne Pro."},
        {noMethod, true, u"No execution method specified in this Zebrodyne profile."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(zbw::ToUtf8(c.text));
        if (!c.installed) {
            // The first case blanks the program path to look like it is not installed.
            ASSERT_TRUE(WriteRegStringLM(kSyncProgramKey, u"path", u""));
        }
        CZBProjectRunItem& item = Add(Launch(c.profile));
        EXPECT_FALSE(item.Enable(Launch(c.profile)));
        EXPECT_EQ(item.GetState(), RUNSTATE_ERROR);
        ExpectTexts(TextsOf(item),
                    {u"Error", c.text, u"Run every hour, start on 3/1/2024 08:00 AM", u"None", u"None", u""});
        // Written back after each case, so the next case finds the program.
        ASSERT_TRUE(WriteRegStringLM(kSyncProgramKey, u"path", zbw::ToWindowsPath(BinDir() + "/zbsync")));
    }
}

TEST_F(ZBProjectRunItemTest, FolderListsResolveTheFoldersAndFollowTheMonitorBits) {
    // Only the placeholder in the source folder refers to this variable.
    SetEnvironmentVariableW(u"ZBTEST_BASE", zbw::ToWindowsPath(m_root.Dir()));
    const std::u16string base = u"<zbtest_base>";
    const CString profile = WriteProfile("lists.fsf", {},
                                         u"Source Folder=" + base +
                                             u"/a|C:\\b\r\nTarget Folder=D:\\c|D:\\d\r\n"
                                             u"Include Subfolders Flags=1|0\r\nExecution Method=2\r\n");
    CLaunchItem launch = Launch(profile);
    launch.m_nMonitor = MONITOR_SOURCE;
    launch.m_nAsAvailable = MONITOR_TARGET;
    CZBProjectRunItem& item = Add(launch);
    item.Enable(launch);
    CString monitor;
    CString access;
    ASSERT_TRUE(item.GetFolderLists(monitor, access));
    // Cleared before any assertion can end the test and leave it set.
    SetEnvironmentVariableW(u"ZBTEST_BASE", nullptr);
    // Each folder is followed by its subfolder flag and a '|'; the placeholder is replaced by the
    // test root.
    const CString sources = zbw::ToWindowsPath(m_root.Dir()) + u"/a|1|C:\\b|0|";
    // Compared as UTF-8 so a failure prints readable text.
    EXPECT_EQ(zbw::ToUtf8(monitor), zbw::ToUtf8(sources));
    // The access list holds the sources followed by the targets, each target with its own
    // subfolder flag.
    EXPECT_EQ(zbw::ToUtf8(access), zbw::ToUtf8(sources + u"D:\\c|1|D:\\d|0|"));
    EXPECT_EQ(item.GetExecutionMethodText(), CString(u"Backup (Mirror Source to Target)"));
}

TEST_F(ZBProjectRunItemTest, RepeatQueuedDuringARunRecordsBothAndSetsTheEndStateLast) {
    STANDIN standIn;
    standIn.seconds = 1;
    CZBProjectRunItem& item = Enabled(Launch(WriteProfile("repeat.fsf", standIn)));
    ASSERT_TRUE(item.Run(RUNREASON_MANUAL));
    ASSERT_TRUE(RunStarts(item));
    // Changes detected while it runs: the run is asked for again and queued behind this one.
    ASSERT_TRUE(item.Run(RUNREASON_CHANGES));
    ASSERT_TRUE(Pump([&] { return History(item).GetCount() == 1; }));
    // The first run is recorded, yet the item is still running: the queued run follows without a
    // break.
    EXPECT_EQ(item.GetState(), RUNSTATE_RUNNING);
    ASSERT_TRUE(RunEnds(item, 2));
    EXPECT_EQ(item.GetState(), RUNSTATE_SUCCEEDED);
    const CDBEngList history = History(item);
    EXPECT_EQ(history.GetHead().m_strResult, CString(u"(Changes Detected) - Successful."));
    EXPECT_EQ(history.GetTail().m_strResult, CString(u"(Manual Run) - Successful."));
}

TEST_F(ZBProjectRunItemTest, ItemTurnsTheProfileEntriesWriteBackOffForGood) {
    // Switched on first, so the check shows that constructing and destroying an item turned it
    // off.
    CRegEntry::SetWriteBack(true);
    { CZBProjectRunItem item; }
    EXPECT_FALSE(CRegEntry::IsWriteBackOn());
}

}  // namespace
