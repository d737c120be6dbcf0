/*
 * Drives one profile's schedule from a hidden window on the main thread. It keeps the last
 * scheduled run and the last run start in the registry, and it works out the next run time from
 * the schedule, an after-error rerun or the as-available frequency. On each minute tick it decides
 * whether that time is due, missed or not yet reached. Folder-change messages and folder-access
 * and device-change timers can start runs or reactivate the profile. Every run goes through the
 * CExecuteJob member, whose notifications arrive in OnExecuteJobNotify; there the exit code is
 * recorded and the chain of following profiles is started through the owner list. Fields that
 * other code reads are read under StateLock and written inside CStateChange scopes built on that
 * same lock.
 */
#include "dovrane/threads/RunItem.h"

#include <cassert>
#include <cmath>
#include <ctime>

#include "common/DebugPrintf.h"
#include "common/PathUtils.h"
#include "common/PumpMessages.h"
#include "common/RegUtils.h"
#include "common/TextUtils.h"
#include "dovrane/threads/NextRunTime.h"
#include "platform/base/Clock.h"
#include "platform/classlib/SingleLock.h"
#include "platform/classlib/Time.h"
#include "platform/win32/FileApi.h"
#include "platform/win32/Thread.h"

namespace {

// The registry key read and written under the current-user hive and the local-machine hive; the
// value is named after the profile.
const char16_t kLastRunsKey[] = u"software\\ZBEngine\\ZBEngine\\EngLastSchedRuns";
// Minute precision only: seconds are lost on saving, and ParseDateTime reads the saved text back
// in ReadLastRun.
const char16_t kLastRunFormat[] = u"%Y-%m-%d %H:%M";
// Separates the three saved fields: the last scheduled run, the last run start, and the schedule
// signature. ReadLastRun skips its three characters with +3.
const char16_t kSeparator[] = u"===";
// Logged with __LINE__ when a timer is set, so the log points at the call.
const char16_t kSourceFile[] = u".\\threads\\RunItem.cpp";
// The width given to ShortenPath for the profile name in the chain text.
const int kShortNameChars = 15;
// After a stop finishes, change messages are dropped for this long (OnChangesDetected).
const DWORD kIgnoreChangesAfterStopMs = 3000;
const DWORD kMonitorSettleMs = 3000;

// The schedule tick is armed for each whole minute and compares the next run time with the current
// time taken to the minute, so a run is due at any tick within its minute. The window around that
// minute (20 s back, 1 s ahead) keeps the rule for a run time that is not a whole minute; a run
// time further back is a missed run.
const long long kDueLateMs = 20000;
// Example: a due minute 30 s ahead gives deltaMs 30000, which is not due; 5 s behind gives -5000,
// which is due; 25 s behind gives -25000, which is missed unless the tick was held up.
const long long kDueEarlyMs = 1000;
// A due time that passed after the previous tick, while the main thread was held up, is still
// run as due when the tick comes at most this late; longer gaps are a suspended machine or a
// stopped engine, whose runs count as missed.
const double kStallGraceMinutes = 10;
// Exit code of a run that was stopped: no rerun, no chain.
const int kExitStopped = 4;

// g_DateNone is the sentinel for "no time" in every date field of the item.
bool IsNone(const COleDateTime& date) {
    return date == g_DateNone;
}

// How many stops of this thread's run items are pumping messages now.
thread_local int t_nPumpDepth = 0;

// Raises the per-thread pump depth for its lifetime, so IsPumping can tell code that is reached
// from a message pumped inside StopWorkers that a stop is under way. Nesting works because each
// scope adds one and removes one.
class CPumpScope {
   public:
    CPumpScope() { ++t_nPumpDepth; }
    ~CPumpScope() { --t_nPumpDepth; }
    CPumpScope(const CPumpScope&) = delete;
    CPumpScope& operator=(const CPumpScope&) = delete;
};

}  // namespace

CString CRunItem::ShortDisplayName(const CString& name) {
    // ShortenPath writes into the buffer in place, so the name is copied into a terminated buffer
    // that can be changed.
    std::u16string raw(static_cast<LPCWSTR>(name), name.GetLength());
    raw.push_back(u'\0');
    ShortenPath(raw.data(), kShortNameChars);
    return CString(raw.c_str());
}

// The window exists to receive the schedule, save and access timers, the folder monitor's change
// messages, the job's notifications and device changes.
BEGIN_MESSAGE_MAP(CRunItem, CWnd)
ON_WM_TIMER()
ON_MESSAGE(WM_RUNITEM_CHANGES, &CRunItem::OnChangesDetected)
ON_MESSAGE(WM_RUNITEM_EXECUTE, &CRunItem::OnExecuteJobNotify)
ON_WM_DEVICECHANGE()
END_MESSAGE_MAP()

CRunItem::CRunItem()
    : m_strLastRunsKey(kLastRunsKey),
      m_dtLastScheduledRun(g_DateNone),
      m_dtNextScheduledRun(g_DateNone),
      m_dtLastRunStart(g_DateNone),
      m_dtNextRunTime(g_DateNone),
      m_dtLastRunEnd(g_DateNone),
      m_dwIgnoreChangesUntil(GetTickCount()),
      m_dtLastTick(g_DateNone) {
    // An index of -1 means that no entry is current; ChainProfileAfter and PrepareChain test for
    // that.
    m_runList.SetCurrentIndex(-1);
    m_chainList.SetCurrentIndex(-1);
}

// Pending last-run data is written first, because the save timer can no longer fire once the item
// goes. Timers are killed only when the window was made.
CRunItem::~CRunItem() {
    CRunItem::SaveUnsaved();
    if (GetSafeHwnd() != nullptr) {
        KillTimer(TIMER_SCHEDULE);
        KillTimer(TIMER_ACCESS_RETRY);
        KillTimer(TIMER_SAVE);
    }
}

// Default hook: lets the change handling go on.
LRESULT CRunItem::OnFolderMonitorEvent(WPARAM, LPARAM) {
    return RUNITEMEVENT_GO_ON;
}

// Default hook for job notifications; nothing is done.
LRESULT CRunItem::OnExecuteEvent(WPARAM, LPARAM) {
    return RUNITEMEVENT_GO_ON;
}

// Does nothing here; the failures that Activate, CheckProfileAfter and the others report are not
// shown by this base.
void CRunItem::SetState(int, const CString&) {}

BOOL CRunItem::CreateItemWindow() {
    // A small window with style 0 under the desktop, which is never shown; it only carries timers
    // and posted messages.
    const RECT rect = {0, 0, 10, 10};
    return Create(nullptr, u"ZBEngRunItemWindow", 0, rect, GetDesktopWindow(), 0);
}

int CRunItem::GetState() {
    // Reads under the same lock that CStateChange scopes take when they write the state.
    CSingleLock lock(&StateLock(), TRUE);
    return m_nRunState;
}

bool CRunItem::IsActive() {
    const int state = GetState();
    // Only these four states let a run start. RUNNING, NOT_ACCESSIBLE, DISABLED and ERROR do not,
    // except for the change case in StartRun.
    return state == RUNSTATE_ENABLED || state == RUNSTATE_SUCCEEDED || state == RUNSTATE_FAILED ||
           state == RUNSTATE_CHANGES;
}

COleDateTime CRunItem::GetNextRunTime() {
    CSingleLock lock(&StateLock(), TRUE);
    return m_dtNextRunTime;
}

COleDateTime CRunItem::GetLastScheduledRun() {
    CSingleLock lock(&StateLock(), TRUE);
    return m_dtLastScheduledRun;
}

COleDateTime CRunItem::GetLastRunStart() {
    CSingleLock lock(&StateLock(), TRUE);
    return m_dtLastRunStart;
}

CString CRunItem::GetNextRunText() {
    CSingleLock lock(&StateLock(), TRUE);
    return m_strNextRunText;
}

bool CRunItem::ArmTimer(UINT_PTR id, UINT elapseMs) {
    // SetTimer with an id already in use replaces that timer, so re-arming changes its period.
    // Both outcomes are logged.
    if (SetTimer(id, elapseMs) == 0) {
        g_DebugPrintf.PrintDebug(u"SetTimer FAILED, ID=%d, TIME=%d, %s-%d", static_cast<int>(id),
                                 static_cast<int>(elapseMs), kSourceFile, __LINE__);
        return false;
    }
    g_DebugPrintf.PrintDebug(u"SetTimer OK, ID=%d, TIME=%d, %s-%d", static_cast<int>(id),
                             static_cast<int>(elapseMs), kSourceFile, __LINE__);
    return true;
}

COleDateTime CRunItem::CurrentMinute() {
    COleDateTime now = COleDateTime::GetCurrentTime();
    // Seconds dropped: schedule times are kept to the minute, and ClassifyTick compares against
    // this.
    TruncateToMinute(now);
    return now;
}

// Returns the time itself when its minute exists in local time. Otherwise it returns the first
// later whole minute that exists.
COleDateTime CRunItem::FirstExistingMinute(const COleDateTime& time) {
    // Wall times skipped by a daylight-saving change come back shifted from the round trip.
    const int kMaxGapMinutes = 24 * 60;
    COleDateTime candidate = time;
    // A minute that does not exist, for example 02:30 in a skipped 02:00–02:59 hour, comes back
    // from the local round trip with another hour, so the loop steps one minute at a time until
    // 03:00 matches. It gives up after a day.
    for (int step = 0; step < kMaxGapMinutes; ++step) {
        const time_t instant = zbw::LocalToTime(candidate.GetYear(), candidate.GetMonth(), candidate.GetDay(),
                                                candidate.GetHour(), candidate.GetMinute(), 0, -1);
        struct tm parts = {};
        // When a conversion fails, the original time is used unchanged.
        if (instant == -1 || !zbw::LocalTm(instant, parts)) return time;
        if (parts.tm_hour == candidate.GetHour() && parts.tm_min == candidate.GetMinute() &&
            parts.tm_mday == candidate.GetDay())
            return step == 0 ? time : candidate;
        candidate += COleDateTimeSpan(0, 0, 1, 0);
        TruncateToMinute(candidate);
    }
    return time;
}

CString CRunItem::GetScheduleSignature() const {
    CString signature;
    // Schedule text, rerun minutes, as-available folders and frequency. The last two are joined
    // with no separator, so frequency 1 with folders 2 reads "21". A stored signature that differs
    // discards the saved runs.
    signature.Format(u"%s*%d*%d%d", GetScheduleText(m_schedule), m_nRerunMinutes, m_nAsAvailableFolders,
                     m_nAsAvailableFrequency);
    return signature;
}

void CRunItem::ReadLastRun() {
    CString value;
    // The hive that held the value is remembered, so SaveLastRun writes back to the same place.
    if (ReadRegStringCU(m_strLastRunsKey, m_strProfileName, value))
        m_nLastRunsHive = 1;
    else if (ReadRegStringLM(m_strLastRunsKey, m_strProfileName, value))
        m_nLastRunsHive = 2;
    else
        return;
    const int first = value.Find(kSeparator);
    // Rejects both a missing separator (-1) and a first field shorter than two characters.
    if (first < 2) return;
    const CString rest = value.Mid(first + 3);
    const int second = rest.Find(kSeparator);
    if (second < 2) return;
    const CString lastScheduled = value.Left(first);
    const CString lastStart = rest.Left(second);
    const CString signature = rest.Mid(second + 3);
    // A changed schedule leaves the times that Activate cleared, so no missed run is worked out
    // from an old schedule.
    if (signature.IsEmpty() || signature != GetScheduleSignature()) return;
    COleDateTime scheduled;
    COleDateTime start;
    CStateChange change = StateChange();
    if (scheduled.ParseDateTime(lastScheduled) && start.ParseDateTime(lastStart)) {
        m_dtLastScheduledRun = scheduled;
        m_dtLastRunStart = start;
    } else {
        m_dtLastScheduledRun = g_DateNone;
        m_dtLastRunStart = g_DateNone;
    }
}

void CRunItem::SaveLastRun() {
    // Cleared before writing, so a failed write is not retried by SaveUnsaved; it is only logged.
    m_bLastRunUnsaved = false;
    CString value;
    {
        // The three fields are formatted under the lock, so the scheduled and start times belong
        // to the same state.
        CSingleLock lock(&StateLock(), TRUE);
        value = m_dtLastScheduledRun.Format(kLastRunFormat) + kSeparator +
                m_dtLastRunStart.Format(kLastRunFormat) + kSeparator + GetScheduleSignature();
    }
    if (m_nLastRunsHive == 1) {
        if (!WriteRegStringCU(m_strLastRunsKey, m_strProfileName, value))
            g_DebugPrintf.Print(u"ERROR: cannot write last time run to USER registry.");
    } else if (m_nLastRunsHive == 2) {
        if (!WriteRegStringLM(m_strLastRunsKey, m_strProfileName, value))
            g_DebugPrintf.Print(u"ERROR: cannot write last time run to MACHINE registry.");
    } else if (WriteRegStringCU(m_strLastRunsKey, m_strProfileName, value)) {
        m_nLastRunsHive = 1;
    } else if (WriteRegStringLM(m_strLastRunsKey, m_strProfileName, value)) {
        m_nLastRunsHive = 2;
    } else {
        g_DebugPrintf.Print(u"ERROR: cannot write last time run to USER or MACHINE registry.");
    }
}

void CRunItem::SaveSoon() {
    // Defers the write to TIMER_SAVE, so several changes made while handling one message end in
    // one registry write.
    m_bLastRunUnsaved = true;
    ArmSave();
}

void CRunItem::ArmSave() {
    if (m_bSaveArmed) return;
    // With no window, or when SetTimer fails, the value is written at once instead.
    m_bSaveArmed = GetSafeHwnd() != nullptr && ArmTimer(TIMER_SAVE, USER_TIMER_MINIMUM);
    if (!m_bSaveArmed) SaveUnsaved();
}

void CRunItem::SaveUnsaved() {
    if (m_bLastRunUnsaved) SaveLastRun();
}

CString CRunItem::NotAccessibleText(const CString& folder, int intervalSec) const {
    CString text = u"Folder not accessible: " + folder;
    // An interval of 0 seconds leaves out the "next check" suffix.
    if (intervalSec != 0) text.AppendFormat(u"  (next check in %d seconds)", intervalSec);
    return text;
}

bool CRunItem::CheckProfileAfter() {
    // With no owner list, the profile to run after counts as not found.
    if (m_pOwnerList == nullptr || !m_pOwnerList->ProfileExists(m_strProfileAfter)) {
        SetState(RUNSTATE_ERROR,
                 u"Profile " + m_strProfileAfter + u", to run after this one, not found in ZBEngine list");
        return false;
    }
    // Compared without case, so a profile named after itself in any case is refused.
    if (m_strProfileAfter.CompareNoCase(m_strProfileName) == 0) {
        SetState(RUNSTATE_ERROR,
                 u"Cannot run " + m_strProfileAfter + u" after this one: same profile error.");
        return false;
    }
    return true;
}

CSyncObject& CRunItem::StateLock() {
    // Items in a list share their owner's lock, so one lock orders the state of every profile; a
    // lone item uses its own.
    return m_pOwnerList != nullptr ? m_pOwnerList->GetStateLock() : m_csOwnState;
}

CStateChange CRunItem::StateChange() {
    return CStateChange(StateLock(), m_pOwnerList);
}

void CRunItem::NoteChange() {
    if (m_pOwnerList != nullptr) m_pOwnerList->NoteChange();
}

// The pending changes show in the next-run text of a profile that runs only after changes.
void CRunItem::SetChangesPending(bool pending) {
    // exchange reports the old value, so NoteChange fires only when the flag really changes.
    if (m_bChangesPending.exchange(pending) != pending) NoteChange();
}

void CRunItem::AssertMainThread() const {
    HWND window = GetSafeHwnd();
    (void)window;
    // A debug check only. An item without a window passes; otherwise the caller must be the thread
    // that made the window.
    assert(window == nullptr || GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId());
}

bool CRunItem::Activate() {
    AssertMainThread();
    // Stops the timer and the folder monitor but leaves a run under way alone.
    PauseSchedule();
    // Pending data is written before the fields are reset; otherwise ReadLastRun below would read
    // stale values and the write would be lost.
    SaveUnsaved();  // the last runs are read again below
    m_nLastRunsHive = 0;
    {
        CStateChange change = StateChange();
        m_dtLastScheduledRun = g_DateNone;
        m_dtLastRunStart = g_DateNone;
        m_dtNextRunTime = g_DateNone;
        m_nLastExitCode = 0;
        m_strNextRunText = u"Checking... ";
    }
    // No last tick, so the first tick after activation cannot count as held up in ClassifyTick.
    m_dtLastTick = g_DateNone;
    ReadLastRun();
    m_nScheduleInterval = SCHEDULE_FIRST_MS;
    // A failure here returns before the state, the save and the posted tick, which leaves
    // "Checking..." shown.
    if (!ArmTimer(TIMER_SCHEDULE, m_nScheduleInterval)) return false;

    bool result = true;
    // The change-based modes need a full folder check, not a ping only.
    if (m_bOnlyIfChanged || m_bAsSoonAsChanged) m_bPingOnly = false;
    if ((m_nAsAvailableFolders != 0 || m_bOnlyIfChanged || m_bAsSoonAsChanged) &&
        !m_strAccessFolders.IsEmpty()) {
        m_folderCheck.SetFolders(m_strAccessFolders, m_bPingOnly);
        const FOLDERCHECKRESULT missing = m_folderCheck.IsFolderMissing();
        if (missing == FOLDERCHECK_MISSING) {
            SetState(RUNSTATE_NOT_ACCESSIBLE, NotAccessibleText(m_folderCheck.GetFailingFolder(),
                                                                m_folderCheck.GetLastInterval() / 1000));
            result = false;
        } else if (missing != FOLDERCHECK_ACCESSIBLE && !m_bReactivating) {
            SetState(RUNSTATE_NOT_ACCESSIBLE, u"Checking folders accessibility...");
            result = false;
        }
    }
    m_nAccessRetryMs = ACCESS_RETRY_FIRST_MS;
    if (!m_strAccessFolders.IsEmpty() && !ArmTimer(TIMER_ACCESS_RETRY, m_nAccessRetryMs)) return false;
    // The monitor reports to this window with WM_RUNITEM_CHANGES, which OnChangesDetected handles.
    if ((m_bOnlyIfChanged || m_bAsSoonAsChanged) && !m_strMonitorFolders.IsEmpty())
        m_folderMonitor.Start(m_strMonitorFolders, GetSafeHwnd(), WM_RUNITEM_CHANGES, kMonitorSettleMs);
    if (!m_strProfileAfter.IsEmpty() && !CheckProfileAfter()) result = false;
    {
        CStateChange change = StateChange();
        m_bNextIsAsAvailable = false;
    }
    if (result) SetState(RUNSTATE_ENABLED, CString());
    // Written at once, with the current signature, even when nothing was read.
    SaveLastRun();
    // Posted so that the first schedule tick runs after Activate has returned, in addition to the
    // SCHEDULE_FIRST_MS timer.
    PostMessage(WM_TIMER, TIMER_SCHEDULE, 0);
    return result;
}

void CRunItem::StopSchedule() {
    StopWorkers(true);
}

void CRunItem::PauseSchedule() {
    StopWorkers(false);
}

bool CRunItem::IsPumping() {
    return t_nPumpDepth > 0;
}

void CRunItem::StopWorkers(bool endRun) {
    AssertMainThread();
    KillTimer(TIMER_SCHEDULE);
    // Marks the pumping below, because handlers for messages pumped here can come back into this
    // item (see IsPumping).
    CPumpScope pumping;
    // Messages keep flowing in 50 ms slices while workers stop, so the job's notifications, which
    // the job waits for, are handled and the stop can complete.
    PumpMessages();
    while (!m_folderMonitor.Stop(50)) PumpMessages();
    if (endRun) {
        while (!StopJob(50)) PumpMessages();
    }
    SetChangesPending(false);
    // During a reactivation, changes seen while inaccessible are kept for AccessTimer to replay.
    if (!m_bReactivating) m_bChangesWhileInaccessible = false;
    m_nRerunCount = 0;
}

bool CRunItem::Run(int reason, const CProfileRunList* runList) {
    return StartRun(reason, runList, NEXTRUN_NOW);
}

bool CRunItem::StartRun(int reason, const CProfileRunList* runList, NEXTRUN next) {
    AssertMainThread();
    SetChangesPending(false);
    const int state = GetState();
    if (!IsActive()) {
        // An item that is running still accepts a change-triggered run, which the job queues as a
        // repeat.
        if (!(state == RUNSTATE_RUNNING && reason == RUNREASON_CHANGES)) {
            g_DebugPrintf.PrintDebug(u"Profile not active and not running");
            return true;
        }
    }
    g_DebugPrintf.PrintDebug(u"Running profile ...");
    // A new run list is taken only when no run is under way, so a queued repeat does not replace
    // the chain of the current run.
    if (runList != nullptr && state != RUNSTATE_RUNNING && !IsExecuting()) SetRunList(*runList);
    {
        CStateChange change = StateChange();
        m_dtLastRunStart = CurrentMinute();
    }
    SaveSoon();
    // Counts consecutive reruns only. Any other reason restarts the count before
    // ComputeNextRunTime reads it.
    m_nRerunCount = reason == RUNREASON_RERUN ? m_nRerunCount + 1 : 0;
    {
        CStateChange change = StateChange();
        // The old run end is cleared so ComputeNextRunTime does not plan a rerun from a previous
        // failure.
        m_dtLastRunEnd = g_DateNone;
    }
    if (next == NEXTRUN_NOW) ComputeNextRunTime();
    // The job's result is not checked; StartRun returns true on every path.
    LaunchRun(m_launchCommand, reason);
    return true;
}

void CRunItem::RunAtStartup() {
    AssertMainThread();
    SetChangesPending(false);
    if (!IsActive()) {
        g_DebugPrintf.PrintDebug(u"Profile not active and not running");
        return;
    }
    g_DebugPrintf.PrintDebug(u"Running profile ...");
    {
        CStateChange change = StateChange();
        // A startup run counts as the last scheduled run, not as the last run start, so the
        // schedule goes on from this minute.
        m_dtLastScheduledRun = CurrentMinute();
        m_dtLastRunEnd = g_DateNone;
    }
    SaveSoon();
    m_nRerunCount = 0;
    ComputeNextRunTime();
    LaunchRun(m_launchCommand, RUNREASON_STARTUP);
}

bool CRunItem::Stop() {
    AssertMainThread();
    g_DebugPrintf.PrintDebug(u"[%s] Stopping... ", m_strProfileName);
    // Set before asking, so OnExecuteJobNotify finishes the stop when the job reports its end
    // later.
    m_bStopping = true;
    // Asks and returns: a program that ignores the quit requests takes up to a minute to end,
    // and its end arrives as the job's "ended" (OnExecuteJobNotify), which finishes the stop.
    if (StopJob(0)) FinishStop();
    return true;
}

void CRunItem::FinishStop() {
    // Only the window's own thread can take messages off its queue; elsewhere the ignore time
    // drops them when they are handled.
    HWND window = GetSafeHwnd();
    if (window != nullptr && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
        MSG msg;
        // Drains the change messages already queued for this window.
        while (PeekMessageW(&msg, window, WM_RUNITEM_CHANGES, WM_RUNITEM_CHANGES, PM_REMOVE)) {
        }
    }
    // Compared in OnChangesDetected by signed difference, so a wrap of GetTickCount does not break
    // the window.
    m_dwIgnoreChangesUntil = GetTickCount() + kIgnoreChangesAfterStopMs;
    m_bStopping = false;
    g_DebugPrintf.PrintDebug(u"[%s] Stopped. ", m_strProfileName);
}

void CRunItem::ComputeNextRunTime() {
    CStateChange change = StateChange();
    // The last scheduled run is used as the base only when no next run is known, as after
    // Activate; later computations pass none.
    const COleDateTime base =
        IsNone(m_dtNextRunTime) && !IsNone(m_dtLastScheduledRun) ? m_dtLastScheduledRun : g_DateNone;
    m_dtNextScheduledRun = ::GetNextRunTime(base, m_schedule, 0);
    m_dtNextRunTime = m_dtNextScheduledRun;
    m_strNextRunText = ::GetNextRunText(m_dtNextRunTime);
    g_DebugPrintf.PrintDebug(u"Last Scheduled Run: %s\n", m_dtLastScheduledRun.Format());
    g_DebugPrintf.PrintDebug(u"Next Scheduled Run: %s\n", m_dtNextScheduledRun.Format());
    m_bNextIsRerun = false;
    m_bNextIsAsAvailable = false;
    const COleDateTime currentMinute = CurrentMinute();
    const int lastExitCode = m_nLastExitCode;
    // m_nMaxReruns 0 means no limit.
    const bool rerunAllowed = m_nMaxReruns == 0 || m_nRerunCount < m_nMaxReruns;
    // A rerun is planned only after a failed run that was not stopped (kExitStopped), with rerun
    // minutes set and a known end.
    if (lastExitCode != 0 && lastExitCode != kExitStopped && m_nRerunMinutes > 0 && !IsNone(m_dtLastRunEnd) &&
        rerunAllowed) {
        // Example: an end at 10:17:42 with 15 rerun minutes gives 10:32. That time is used only
        // when it is before the scheduled run and after the current minute.
        COleDateTime t = m_dtLastRunEnd;
        TruncateToMinute(t);
        t += COleDateTimeSpan(0, 0, m_nRerunMinutes, 0);
        TruncateToMinute(t);
        if (t < m_dtNextRunTime && t > currentMinute) {
            m_dtNextRunTime = t;
            CString text;
            // The number shown is the rerun about to come, so it is one more than the count
            // already made.
            text.Format(u"%s (Re-running after error, #%d",
                        FormatDateTimeRelative(t, FTR_DATE | FTR_TIME | FTR_RELATIVE), m_nRerunCount + 1);
            if (m_nMaxReruns >= 1) text.AppendFormat(u" of %d", m_nMaxReruns);
            m_strNextRunText = text + u")";
            m_bNextIsRerun = true;
            g_DebugPrintf.PrintDebug(u"Next Run Time (After on error): %s\n", t.Format());
        }
    }
    // Frequency 1 (run as soon as accessible) is handled by AccessTimer, not by a planned time.
    if (!m_bNextIsRerun && m_nRunState != RUNSTATE_NOT_ACCESSIBLE && m_nAsAvailableFolders != 0 &&
        m_nAsAvailableFrequency != 1) {
        COleDateTime available = GetNextAsAvailableTime();
        // No as-available time means that one is already due, so it is taken as the current
        // minute, which is earlier than any future scheduled run.
        if (IsNone(available)) available = currentMinute;
        if (available < m_dtNextRunTime) {
            m_dtNextRunTime = available;
            m_strNextRunText = FormatDateTimeRelative(available, FTR_DATE | FTR_TIME | FTR_RELATIVE);
            m_bNextIsAsAvailable = true;
        }
        g_DebugPrintf.PrintDebug(u"Next As Soon As Available: %s\n", available.Format());
    }
    // ScheduleTick recomputes when the day of year differs from this one.
    m_nDayOfComputation = COleDateTime::GetCurrentTime().GetDayOfYear();
}

COleDateTime CRunItem::GetNextAsAvailableTime() {
    CSingleLock lock(&StateLock(), TRUE);
    // Frequency 1, or no valid last start, gives none.
    if (IsNone(m_dtLastRunStart) || m_dtLastRunStart.GetStatus() != COleDateTime::valid ||
        m_nAsAvailableFrequency == 1)
        return g_DateNone;
    COleDateTimeSpan step;
    // Example: a last start at 09:00 with frequency 2 gives 10:00. At 10:05 that time has passed,
    // so none is returned, and the callers treat it as now.
    switch (m_nAsAvailableFrequency) {
        case 2: step = COleDateTimeSpan(0, 1, 0, 0); break;
        case 3: step = COleDateTimeSpan(1, 0, 0, 0); break;
        case 4: step = COleDateTimeSpan(7, 0, 0, 0); break;
        // An unknown frequency value gives none.
        default: return g_DateNone;
    }
    COleDateTime next = m_dtLastRunStart + step;
    if (next < COleDateTime::GetCurrentTime()) return g_DateNone;
    TruncateToMinute(next);
    return next;
}

CString CRunItem::GetAsAvailableText() {
    const COleDateTime next = GetNextAsAvailableTime();
    if (IsNone(next)) return u"As soon as source and target are accessible";
    CString text;
    text.Format(u"After %s, if source and target are accessible",
                FormatDateTimeRelative(next, FTR_DATE | FTR_TIME | FTR_RELATIVE));
    return text;
}

void CRunItem::GetRunList(CProfileRunList& out) {
    CSingleLock lock(&StateLock(), TRUE);
    out.Copy(m_runList);
    // The current index is set separately after Copy.
    out.SetCurrentIndex(m_runList.GetCurrentIndex());
}

void CRunItem::SetRunList(const CProfileRunList& list) {
    CStateChange change = StateChange();
    m_runList.Copy(list);
    m_runList.SetCurrentIndex(list.GetCurrentIndex());
}

CString CRunItem::GetChainText() {
    CSingleLock lock(&StateLock(), TRUE);
    const int current = m_runList.GetCurrentIndex();
    // Text appears only when the current entry was added as a profile to run after and has an
    // entry before it, whose name is shown shortened.
    if (current <= 0 || current >= m_runList.GetSize() || m_runList[current].m_nAddedAsProfileAfter == 0)
        return CString();
    return u"- After " + ShortDisplayName(m_runList[current - 1].m_strName) + u" ";
}

CString CRunItem::GetRunReasonText(int reason) {
    switch (reason) {
        case RUNREASON_MANUAL: return u"(Manual Run)";
        case RUNREASON_SCHEDULED: return u"(Scheduled Run)";
        case RUNREASON_MISSED: return u"(Missed Run)";
        case RUNREASON_CHANGES: return u"(Changes Detected)";
        case RUNREASON_RERUN: return u"(After Error Rerun)";
        case RUNREASON_ACCESSIBLE: return u"(Source/Target Accessible)";
        case RUNREASON_STARTUP: return u"(At Startup)";
        // Unlike the known reasons, this text has no parentheses.
        default: return u"Other";
    }
}

void CRunItem::OnTimer(UINT_PTR id) {
    CWnd::OnTimer(id);
    switch (id) {
        case TIMER_SCHEDULE: ScheduleTick(); break;
        case TIMER_SAVE:
            // One shot: killed before saving, and m_bSaveArmed cleared so the next SaveSoon arms
            // it again.
            KillTimer(TIMER_SAVE);
            m_bSaveArmed = false;
            SaveUnsaved();
            break;
        case TIMER_ACCESS_RETRY:
        // The retry timer and the device timer share the folder check in AccessTimer.
        case TIMER_DEVICE_CHANGE: AccessTimer(id); break;
        default: break;
    }
}

// Once a minute: a change that runs at once, else the due, the missed or no run of the schedule,
// then the next run time when it was used or the day changed.
void CRunItem::ScheduleTick() {
    // Also entered directly from OnChangesDetected and AccessTimer. This branch returns before
    // ArmNextMinute, so the schedule timer keeps its last period.
    if (m_bChangesPending && m_bAsSoonAsChanged) {
        g_DebugPrintf.PrintDebug(u"Changes Detected: Running Profile.");
        SetChangesPending(false);
        Run(RUNREASON_CHANGES);
        return;
    }
    // Re-arming on every tick keeps the ticks on whole minutes.
    ArmNextMinute();
    g_DebugPrintf.PrintDebug(u"Current Time: %s\n", COleDateTime::GetCurrentTime().Format());
    const COleDateTime now = CurrentMinute();
    g_DebugPrintf.PrintDebug(u"Current Time rounded to lowr minute: %s\n", now.Format());
    // After Activate the next run time is none until it is computed here.
    if (IsNone(GetNextRunTime())) {
        ComputeNextRunTime();
        g_DebugPrintf.PrintDebug(u"m_NextRunTime: %s\n", GetNextRunTime().Format());
    }
    const NEXTRUNINFO next = ReadNextRun();
    const TICKCASE tick = ClassifyTick(next.time, now);
    // Stored after ClassifyTick, which needs the previous tick for its held-up test.
    m_dtLastTick = now;
    if (tick == TICK_DUE) RunDue(next);
    if (tick == TICK_MISSED) CatchUpMissed(next);
    // Recomputes after a due or missed case so the used time is not taken again; the day test
    // catches schedules that change at midnight.
    if (tick != TICK_NOT_DUE || COleDateTime::GetCurrentTime().GetDayOfYear() != DayOfComputation()) {
        ComputeNextRunTime();
        g_DebugPrintf.PrintDebug(u"m_NextRunTime: %s\n", GetNextRunTime().Format());
    }
}

void CRunItem::ArmNextMinute() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    // Example: at 10:15:42.300 the interval is 60000 - 42000 - 300 = 17700 ms, so the timer fires
    // at 10:16:00.
    m_nScheduleInterval = 60000 - st.wSecond * 1000 - st.wMilliseconds;
    ArmTimer(TIMER_SCHEDULE, m_nScheduleInterval);
}

CRunItem::NEXTRUNINFO CRunItem::ReadNextRun() {
    CSingleLock lock(&StateLock(), TRUE);
    // The three values are read under one lock, so the time and its kind match.
    return {m_dtNextRunTime, m_bNextIsAsAvailable, m_bNextIsRerun};
}

int CRunItem::DayOfComputation() {
    CSingleLock lock(&StateLock(), TRUE);
    return m_nDayOfComputation;
}

// Due: within the window around the current minute, or passed since the tick before, which
// came in time (the main thread was held up). Missed: passed longer ago than the window.
CRunItem::TICKCASE CRunItem::ClassifyTick(const COleDateTime& nextRun, const COleDateTime& now) const {
    // A time in a skipped daylight-saving hour is moved to the first minute that exists, so it can
    // still become due.
    const COleDateTime due = FirstExistingMinute(nextRun);
    const long long deltaMs = std::llround((due - now).GetTotalSeconds() * 1000.0);
    const bool heldUp =
        !IsNone(m_dtLastTick) && m_dtLastTick < due && (now - due).GetTotalMinutes() <= kStallGraceMinutes;
    // Being held up applies only to times already passed; a negative delta is required.
    if ((deltaMs > -kDueLateMs && deltaMs < kDueEarlyMs) || (deltaMs < 0 && heldUp)) return TICK_DUE;
    if (deltaMs <= -kDueLateMs) return TICK_MISSED;
    return TICK_NOT_DUE;
}

// A scheduled time (not an as-available one) is remembered as the last scheduled run; after a
// failed run the last scheduled run is cleared instead.
void CRunItem::RecordScheduledRun(const NEXTRUNINFO& next) {
    if (next.asAvailable) return;
    {
        CStateChange change = StateChange();
        // The exit code read here is that of the previous run.
        m_dtLastScheduledRun = m_nLastExitCode != 0 ? g_DateNone : next.time;
    }
    // The registry write is deferred to the save timer.
    SaveSoon();
}

void CRunItem::RunDue(const NEXTRUNINFO& next) {
    RecordScheduledRun(next);
    if (m_nLastExitCode != 0 && m_nRerunMinutes > 0 && next.rerun) {
        // When the rerun limit is reached, the count is reset and nothing runs; the recomputation
        // in ScheduleTick then returns to the schedule.
        if (m_nMaxReruns != 0 && m_nRerunCount >= m_nMaxReruns)
            m_nRerunCount = 0;
        else
            StartRun(RUNREASON_RERUN, nullptr, NEXTRUN_BY_CALLER);
    } else if (!m_bOnlyIfChanged || m_bChangesPending) {
        SetChangesPending(false);
        // A change-based profile reports changes as its reason, even on its scheduled time.
        StartRun(m_bOnlyIfChanged   ? RUNREASON_CHANGES
                 : next.asAvailable ? RUNREASON_ACCESSIBLE
                                    : RUNREASON_SCHEDULED,
                 nullptr, NEXTRUN_BY_CALLER);
    } else {
        g_DebugPrintf.PrintDebug(u"No changes detected, skipping scheduled run...");
    }
}

void CRunItem::CatchUpMissed(const NEXTRUNINFO& next) {
    // The missed time is recorded even when no catch-up run follows.
    RecordScheduledRun(next);
    if (m_bOnlyIfChanged && !m_bChangesPending) {
        g_DebugPrintf.PrintDebug(u"No changes detected, skipping scheduled run...");
        return;
    }
    // Pending changes are cleared even when m_bRunMissed is off.
    SetChangesPending(false);
    if (m_bRunMissed) {
        g_DebugPrintf.PrintDebug(u"Running now skipped runs... ");
        StartRun(RUNREASON_MISSED, nullptr, NEXTRUN_BY_CALLER);
    }
}

void CRunItem::AccessTimer(UINT_PTR id) {
    if (id == TIMER_ACCESS_RETRY) {
        // The interval doubles on each retry and, once above 59998 ms, is set to
        // ACCESS_RETRY_MAX_MS.
        m_nAccessRetryMs *= 2;
        if (m_nAccessRetryMs > 59998) m_nAccessRetryMs = ACCESS_RETRY_MAX_MS;
        ArmTimer(TIMER_ACCESS_RETRY, m_nAccessRetryMs);
    } else {
        // The device timer is one shot.
        KillTimer(TIMER_DEVICE_CHANGE);
    }
    const int state = GetState();
    // No checks while a run is under way or the profile is disabled.
    if (m_strAccessFolders.IsEmpty() || state == RUNSTATE_RUNNING || state == RUNSTATE_DISABLED) return;
    const FOLDERCHECKRESULT missing = m_folderCheck.IsFolderMissing();
    if (missing == FOLDERCHECK_MISSING) {
        // Error states keep their own text rather than being changed to inaccessible.
        if (state == RUNSTATE_NOT_ACCESSIBLE || IsActive()) {
            const int intervalMs = m_folderCheck.GetLastInterval();
            const int shownMs = intervalMs != 0 ? intervalMs : static_cast<int>(m_nAccessRetryMs);
            SetState(RUNSTATE_NOT_ACCESSIBLE,
                     NotAccessibleText(m_folderCheck.GetFailingFolder(), shownMs / 1000));
            m_bWasInaccessible = true;
        }
        return;
    }
    // Only a profile marked inaccessible is restored, and only on a result that is really
    // accessible.
    if (missing != FOLDERCHECK_ACCESSIBLE || state != RUNSTATE_NOT_ACCESSIBLE) return;
    // The flag makes Activate and StopWorkers keep the folder state and
    // m_bChangesWhileInaccessible.
    m_bReactivating = true;
    Activate();
    m_bReactivating = false;
    // Frequency 1 runs once as soon as the folders come back; otherwise changes missed during the
    // outage are replayed through a tick.
    if (m_nAsAvailableFolders != 0 && m_bWasInaccessible && m_nAsAvailableFrequency == 1) {
        Run(RUNREASON_ACCESSIBLE);
    } else if (m_bChangesWhileInaccessible) {
        SetChangesPending(true);
        ScheduleTick();
    }
    m_bChangesWhileInaccessible = false;
    m_bWasInaccessible = false;
}

BOOL CRunItem::OnDeviceChange(UINT, DWORD_PTR) {
    // Each device event re-arms the same timer, so a burst of events ends in one check after the
    // delay.
    ArmTimer(TIMER_DEVICE_CHANGE, DEVICE_CHANGE_DELAY_MS);
    return TRUE;
}

LRESULT CRunItem::OnChangesDetected(WPARAM wParam, LPARAM lParam) {
    // Signed difference: a negative value means the ignore time after a stop has not yet passed.
    if (m_bStopping || static_cast<int>(GetTickCount() - m_dwIgnoreChangesUntil) < 0) return 0;
    if (!m_strAccessFolders.IsEmpty() && m_folderCheck.IsFolderMissing() == FOLDERCHECK_MISSING) {
        if (wParam == FOLDERMON_CHANGES) {
            g_DebugPrintf.PrintDebug(u"Changes detected.");
            // Remembered so AccessTimer can replay the changes once the folders are accessible.
            m_bChangesWhileInaccessible = true;
        }
        return 0;
    }
    if (wParam != FOLDERMON_CHANGES) {
        OnFolderMonitorEvent(wParam, lParam);
        return 0;
    }
    // A repeat already queued covers these changes, so they are dropped.
    if (IsExecuting() && IsRepeatQueued()) return 0;
    // The hook can veto the change.
    if (OnFolderMonitorEvent(FOLDERMON_CHANGES, lParam) != RUNITEMEVENT_GO_ON) return 0;
    g_DebugPrintf.PrintDebug(u"Changes detected.");
    SetChangesPending(true);
    if (m_bAsSoonAsChanged) {
        g_DebugPrintf.PrintDebug(u"Starting profile.");
        ScheduleTick();
    }
    return 0;
}

void CRunItem::ChainProfileAfter() {
    const int current = m_runList.GetCurrentIndex();
    // With no current entry, the list becomes this profile followed by the profile to run after,
    // marked as added after.
    if (current < 0 || current >= m_runList.GetSize()) {
        m_runList.RemoveAll();
        AddProfileToRunList(m_runList, m_strProfileName);
        AddProfileToRunList(m_runList, m_strProfileAfter);
        m_runList.SetCurrentIndex(0);
        m_runList[1].m_nAddedAsProfileAfter = 1;
        return;
    }
    const int found = FindProfileAfter(m_runList, current, m_strProfileAfter);
    // An existing entry of that profile is removed so it runs only once, right after the current
    // one.
    if (found >= 0) m_runList.RemoveAt(found);
    InsertProfileAt(m_runList, current + 1, m_strProfileAfter);
    m_runList[current + 1].m_nAddedAsProfileAfter = 1;
}

void CRunItem::PrepareChain(int exitCode) {
    CStateChange change = StateChange();
    // The profile to run after is chained on success, or after a failure unless m_bNotOnError is
    // set.
    if (!m_strProfileAfter.IsEmpty() && (exitCode == 0 || !m_bNotOnError)) ChainProfileAfter();
    const int current = m_runList.GetCurrentIndex();
    if (current >= 0 && current < m_runList.GetSize()) {
        m_runList[current].m_nExitCode = exitCode;
        // Nothing follows from the last entry or from a stopped run (kExitStopped).
        if (current != m_runList.GetSize() - 1 && exitCode != kExitStopped) {
            // Skips this profile's own entries from the current one onward, so the chain goes on
            // with the next other profile.
            int next = current;
            while (next < m_runList.GetSize() && m_runList[next].m_strName == m_strProfileName) ++next;
            m_chainList.Copy(m_runList);
            m_chainList.SetCurrentIndex(next);
            // The chain keeps the reason of the job's run.
            m_nChainReason = GetJobReason();
            m_bChainPending = true;
        }
    }
    // The run list is emptied whatever happened; only m_chainList carries the chain on.
    m_runList.RemoveAll();
    m_runList.SetCurrentIndex(-1);
}

void CRunItem::ContinueChain() {
    if (!m_bChainPending) return;
    // Cleared before starting, so each prepared chain is started at most once.
    m_bChainPending = false;
    if (m_pOwnerList != nullptr) StartChainEntry();
    m_chainList.RemoveAll();
    m_chainList.SetCurrentIndex(-1);
}

void CRunItem::StartChainEntry() {
    // Tries entries in order. The index is set before each call so that the started profile
    // receives the list positioned at itself.
    for (int next = m_chainList.GetCurrentIndex(); next < m_chainList.GetSize(); ++next) {
        const CPROFILETORUNINFO entry = m_chainList[next];
        m_chainList.SetCurrentIndex(next);
        const int answer = m_pOwnerList->RunProfile(entry.m_strName, m_nChainReason, &m_chainList);
        if (answer == RUNPROFILE_STARTED) return;
        // A failed entry that was not added as a profile to run after is skipped without a
        // message.
        if (entry.m_nAddedAsProfileAfter == 0) continue;
        if (answer == RUNPROFILE_NOT_FOUND) {
            // A missing profile to run after stops this item's schedule and disables it.
            StopSchedule();
            SetState(RUNSTATE_DISABLED, u"Profile " + entry.m_strName +
                                            u", to run after this one, not found in ZBEngine list: manual "
                                            u"reactivation required");
            return;
        }
        if (answer == RUNPROFILE_NOT_ACTIVE) {
            SetState(RUNSTATE_FAILED,
                     u"Profile " + entry.m_strName + u", to run after this one, is disabled");
            return;
        }
    }
}

LRESULT CRunItem::OnExecuteJobNotify(WPARAM code, LPARAM lParam) {
    g_DebugPrintf.PrintDebug(u"Info: received notification from CExecuteJob (CRunItem) wParam=%d lParam=%d",
                             static_cast<int>(code), static_cast<int>(lParam));
    if (code != EXECNOTIFY_ENDED) {
        // Start, failure and repeat notifications go only to the hook before the acknowledgement.
        OnExecuteEvent(code, lParam);
        AcknowledgeJob();
        return 0;
    }
    // Read before the acknowledgement, because once acknowledged the job may start a repeat, which
    // replaces the exit code.
    const int exitCode = static_cast<int>(GetJobExitCode());
    {
        CStateChange change = StateChange();
        // Recorded before ComputeNextRunTime, which plans a rerun from this code and the end time.
        m_nLastExitCode = exitCode;
        m_dtLastRunEnd = COleDateTime::GetCurrentTime();
    }
    ComputeNextRunTime();
    OnExecuteEvent(EXECNOTIFY_ENDED, lParam);
    PrepareChain(exitCode);
    // A stop that is waiting finishes on the job's end, after the chain has been prepared.
    if (m_bStopping) FinishStop();
    // Everything of the job's run has been read: let it end before the chain starts others.
    AcknowledgeJob();
    // The chain starts only after the acknowledgement.
    ContinueChain();
    return 0;
}

bool CRunItem::LaunchRun(const LAUNCHCOMMAND& command, int reason) {
    // Notifications go to this window as WM_RUNITEM_EXECUTE, which OnExecuteJobNotify handles.
    return m_executeJob.Execute(command, reason, GetSafeHwnd(), WM_RUNITEM_EXECUTE);
}

bool CRunItem::StopJob(DWORD timeoutMs) {
    // A timeout of 0 asks the job to stop and returns at once; StopWorkers polls it in 50 ms
    // steps.
    return m_executeJob.Stop(timeoutMs);
}

bool CRunItem::IsExecuting() const {
    return m_executeJob.IsRunning();
}

bool CRunItem::IsRepeatQueued() const {
    return m_executeJob.IsRepeating();
}

DWORD CRunItem::GetJobExitCode() const {
    return m_executeJob.GetExitCode();
}

int CRunItem::GetJobReason() const {
    return m_executeJob.GetReason();
}

void CRunItem::AcknowledgeJob() {
    m_executeJob.Acknowledge();
}
