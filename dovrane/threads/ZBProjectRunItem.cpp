/*
 * Runs one profile as a scheduled item: it loads the profile's settings and options, builds the
 * command line for the sync program, enables or disables the schedule kept by the base class, and
 * turns the execute job's reports into run states, progress and a history of past runs. Enable and
 * the re-enable timer load the settings, build the folder lists and call Activate; Disable stops
 * the schedule and shows the item as disabled. A run's start adopts the status blocks that the
 * job's start hook made, a one-second timer copies progress from them, and the run's end adds a
 * record to the history. The history is saved later through ArmSave. Every getter for the pages
 * reads under the state lock and builds text or HTML from values the main thread wrote under it.
 */
#include "dovrane/threads/ZBProjectRunItem.h"

#include <algorithm>
#include <vector>

#include "common/DebugPrintf.h"
#include "common/EventLog.h"
#include "common/MultiFoldersParser.h"
#include "common/RegUtils.h"
#include "common/TextUtils.h"
#include "common/UrlCodec.h"
#include "dovrane/model/PathVariables.h"
#include "dovrane/model/ProfileDescription.h"
#include "dovrane/model/RegEntry.h"
#include "dovrane/model/SyncExitCode.h"
#include "dovrane/model/SyncProgramKey.h"
#include "dovrane/model/ZB_TODO_HTML.h"
#include "dovrane/threads/FolderList.h"
#include "dovrane/threads/NextRunTime.h"
#include "platform/classlib/SingleLock.h"
#include "platform/classlib/Time.h"
#include "platform/classlib/WinApp.h"

namespace {

const char16_t kLaunchError[] = u"Error launching Zebrodyne Pro. Application not found on this computer.";
const char16_t kNoMethod[] = u"No execution method specified in this Zebrodyne profile.";
const char16_t kProfileChanged[] =
    u", ZBEngine has detected changes in this Zebrodyne profile and has disabled the scheduled run(s): "
    u"manual reactivation required.";
// The most characters read for the run id when no id was taken while the run lasted.
const int kIdChars = 512;
// Valid execution methods run from 1 to 7; GetFolderLists rejects any other value.
const int kFirstMethod = 1;
const int kLastMethod = 7;

// Picks one of three texts by the source and target bits of a monitor value; with neither bit set
// the text is empty, so the phrase drops out of the settings line.
CString MonitorWhere(int bits, LPCWSTR source, LPCWSTR target, LPCWSTR both) {
    switch (bits & (MONITOR_SOURCE | MONITOR_TARGET)) {
        case MONITOR_SOURCE: return source;
        case MONITOR_TARGET: return target;
        case MONITOR_SOURCE | MONITOR_TARGET: return both;
        default: return CString();
    }
}

CString FrequencyWord(int frequency) {
    switch (frequency) {
        case ASAVAILABLE_IMMEDIATELY: return u"immediately ";
        case ASAVAILABLE_HOURLY: return u"hourly ";
        case ASAVAILABLE_DAILY: return u"daily ";
        case ASAVAILABLE_WEEKLY: return u"weekly ";
        default: return CString();
    }
}

// The count is put in through Format only when it is not 1, e.g. (1, "1 time", "%d times") gives
// "1 time" and (3, …) gives "3 times".
CString Plural(int count, LPCWSTR one, LPCWSTR many) {
    if (count == 1) return one;
    CString text;
    text.Format(many, count);
    return text;
}

// A folder with its variables resolved for now; unresolvable ones stay as written.
CString Resolve(const CString& path, const COleDateTime& now, LPCWSTR source) {
    CString resolved;
    CString error;
    ExpandPathVariables(path, now, resolved, &error, source);
    // Any error from the variable expansion keeps the folder exactly as the profile wrote it, so
    // an unresolvable folder is still listed and checked.
    return error.IsEmpty() ? resolved : path;
}

// URL text of a value put into a link, so it cannot leave the link's attribute or script string.
CString UrlPart(const CString& text) {
    const std::string encoded = UrlEncode(text);
    CString result;
    // Each char of the encoded text becomes one UTF-16 unit as it stands.
    for (char c : encoded) result += static_cast<char16_t>(c);
    return result;
}

}  // namespace

BEGIN_MESSAGE_MAP(CZBProjectRunItem, CRunItem)
ON_WM_TIMER()
ON_MESSAGE(WM_PROJECT_CHANGED, &CZBProjectRunItem::OnProjectChanged)
END_MESSAGE_MAP()

CZBProjectRunItem::CZBProjectRunItem()
    : m_strStateName(GetStateName(RUNSTATE_DISABLED)), m_todo(NoSyncCounts()) {
    // Profile entries must never write the profiles' values into the engine's own settings.
    CRegEntry::SetWriteBack(false);
    // The job calls this hook with the new process id; the blocks it makes wait in m_madeBlocks,
    // under m_blocksLock, until OnRunStarted takes them.
    m_executeJob.SetStartHook([this](DWORD processId) { MakeStatusBlocks(processId); });
}

CZBProjectRunItem::~CZBProjectRunItem() {
    // No handler of this class may run while its members go: the job stops first (its start hook
    // makes this item's status blocks), then the watcher (it may be sending to the window), then
    // the window, so late reports of the workers find no window.
    m_executeJob.Stop(INFINITE);
    // Writes history marked unsaved before the watcher and the window go.
    SaveUnsaved();
    m_profileWatcher.Register(CString(), nullptr, 0);
    if (GetSafeHwnd() != nullptr) DestroyWindow();
}

bool CZBProjectRunItem::SetInfo(const CLaunchItem& item) {
    AssertMainThread();
    // A launch item without a profile name is refused and leaves the item as it was.
    if (item.m_strProfile.IsEmpty()) return false;
    {
        CStateChange change = StateChange();
        m_launchItem = item;
    }
    // Initialize's result and the load error are ignored here; Enable checks both again and shows
    // the error state.
    Initialize();
    CString error;
    LoadProfile(error);
    return true;
}

bool CZBProjectRunItem::Initialize() {
    if (m_bInitialized) return true;
    // The window is created only once; failing to create it shows an error state and leaves
    // m_bInitialized false, so the next call tries again.
    if (GetSafeHwnd() == nullptr && !CreateItemWindow()) {
        SetState(RUNSTATE_ERROR, u"Initialization failure.");
        return false;
    }
    CStateChange change = StateChange();
    m_settings.InitEntries();
    m_bInitialized = true;
    // The history is keyed and loaded by the profile name, once per item.
    m_history.SetKeyAndLoad(GetName());
    return true;
}

void CZBProjectRunItem::SetOwnerWindow(HWND window, UINT message) {
    m_hWndOwner = window;
    m_uOwnerMessage = message;
}

bool CZBProjectRunItem::LoadProfile(CString& error) {
    // The settings are replaced under StateChange because the pages read them on their own
    // threads.
    CStateChange change = StateChange();
    return m_settings.Load(GetName(), false, error);
}

void CZBProjectRunItem::CopyOptions() {
    // All options change under one lock, so a reader sees either the old set or the new one, and
    // the change count moves once.
    CStateChange change = StateChange();
    m_bOnlyIfChanged = m_launchItem.m_nOnlyIfChanged != 0;
    m_bAsSoonAsChanged = m_launchItem.m_nAsSoonAsChanged != 0;
    m_nAsAvailableFolders = m_launchItem.m_nAsAvailable;
    m_nAsAvailableFrequency = m_launchItem.m_nAsAvailableFrequency;
    m_bRunMissed = m_launchItem.m_nRunMissed != 0;
    m_nRerunMinutes = m_launchItem.m_nOnErrorRerun;
    SetSchedule(m_launchItem.m_schedule);
    SetProfileAfter(m_launchItem.m_strProfileAfter);
    m_bNotOnError = m_launchItem.m_bNotOnError;
    m_nMaxReruns = m_launchItem.m_nMaxRerun;
    m_bPingOnly = m_launchItem.m_nPing != 0;
    SetProfileName(GetName());
}

bool CZBProjectRunItem::ReadProgramPath() {
    // False both when the registry value cannot be read and when it is empty.
    return ReadRegStringLM(kSyncProgramKey, u"path", m_strProgramPath) && !m_strProgramPath.IsEmpty();
}

LAUNCHCOMMAND CZBProjectRunItem::BuildLaunchCommand() const {
    CWinApp* app = AfxGetApp();
    // Without an application object, or without the setting, mode 0 is used.
    const int mode = app != nullptr ? static_cast<int>(app->GetProfileInt(u"Settings", u"zbrun", 0)) : 0;
    LPCWSTR launchSwitch = u" /dialogautosync /zbeng";
    // Mode 0 runs hidden, 1 passes no switch (just a space), 2 runs with autosync, and any other
    // value falls back to the dialog switch.
    switch (mode) {
        case 0: launchSwitch = u" /hiddenautosync /zbeng"; break;
        case 1: launchSwitch = u" "; break;
        case 2: launchSwitch = u" /autosync /zbeng"; break;
        default: break;
    }
    LAUNCHCOMMAND command;
    command.strProgram = m_strProgramPath;
    // The profile name is quoted and the switch follows, e.g. name Daily in mode 0 gives "Daily"
    // /hiddenautosync /zbeng.
    command.strArguments = u"\"" + GetName() + u"\"" + launchSwitch;
    return command;
}

void CZBProjectRunItem::RegisterWatch() {
    // Changes to the profile file are sent to this window as WM_PROJECT_CHANGED, handled by
    // OnProjectChanged.
    m_profileWatcher.Register(GetName(), GetSafeHwnd(), WM_PROJECT_CHANGED);
}

bool CZBProjectRunItem::Enable(const CLaunchItem& item) {
    AssertMainThread();
    SetInfo(item);
    CopyOptions();
    g_DebugPrintf.PrintDebug(u"Enabling profile %s - step 1", GetName());
    // Without the sync program's path no launch command can be built, so the item stays in error
    // and no re-enable timer is armed.
    if (!ReadProgramPath()) {
        SetState(RUNSTATE_ERROR, kSyncProgramMissing);
        return false;
    }
    SetLaunchCommand(BuildLaunchCommand());
    if (!Initialize()) return false;
    m_bWatchPending = false;
    // A run under way is kept: only the schedule pauses, while Disable would stop the job and end
    // the run.
    if (IsExecuting()) {
        // Re-arming must not end the run under way: its end sets the state.
        KillTimer(TIMER_REENABLE);
        PauseSchedule();
    } else {
        Disable();
    }
    g_DebugPrintf.Print(u"Enabling profile %s", GetName());
    CString error;
    // The settings are loaded again after the stop so that Activate works from the current
    // profile; a load failure leaves the item in error with no timer armed.
    if (!LoadProfile(error)) {
        SetState(RUNSTATE_ERROR, error);
        return false;
    }
    RegisterWatch();
    // Armed before the folder lists are built, so a profile whose lists fail is retried every 60
    // seconds by OnTimer.
    ArmTimer(TIMER_REENABLE, REENABLE_INTERVAL_MS);
    CString monitorList;
    CString accessList;
    // On failure monitorList holds the error text, which becomes the status text.
    if (!GetFolderLists(monitorList, accessList)) {
        SetState(RUNSTATE_ERROR, monitorList);
        return false;
    }
    SetMonitorFolders(monitorList);
    SetAccessFolders(accessList);
    return Activate();
}

void CZBProjectRunItem::Disable() {
    AssertMainThread();
    SetProfileName(GetName());
    // A Disable that comes first still needs the window, the settings and the history.
    if (!m_bInitialized) Initialize();
    if (GetSafeHwnd() != nullptr) {
        KillTimer(TIMER_REENABLE);
        KillTimer(TIMER_PROGRESS);
    }
    StopSchedule();
    SetState(RUNSTATE_DISABLED, CString());
    g_DebugPrintf.Print(u"Disabling profile %s", GetName());
    // A watch registration left pending is made here, after the schedule has stopped.
    if (m_bWatchPending) {
        m_bWatchPending = false;
        RegisterWatch();
    }
}

bool CZBProjectRunItem::GetFolderLists(CString& monitorList, CString& accessList) {
    const CStringArray sources = CMultiFoldersParser::SplitFolders(m_settings.m_SourceFolder.GetValue());
    const CStringArray targets = CMultiFoldersParser::SplitFolders(m_settings.m_TargetFolder.GetValue());
    const CDWordArray& flags = m_settings.m_IncludeSubfoldersFlags.GetFlags();
    const COleDateTime now = COleDateTime::GetCurrentTime();
    CString sourceText;
    CString targetText;
    // Sources and targets pair up by index; targets beyond the number of sources are ignored, and
    // a source without a target adds only to the source text.
    for (INT_PTR i = 0; i < sources.GetSize(); ++i) {
        // The include-subfolders flag of entry i counts as off when the flag array is shorter.
        const bool flag = i < flags.GetSize() && flags[i] != 0;
        const CString source = Resolve(sources[i], now, nullptr);
        AppendFolderListItem(sourceText, source, flag);
        // The target is resolved with the resolved source passed in, so its variables can refer to
        // that source.
        if (i < targets.GetSize()) AppendFolderListItem(targetText, Resolve(targets[i], now, source), flag);
    }
    const int method = m_settings.m_ExecutionMethod.GetValue();
    // The method is checked after the texts are built; an invalid one puts the same error text
    // into both lists and makes Enable fail.
    if (method < kFirstMethod || method > kLastMethod) {
        monitorList = kNoMethod;
        accessList = kNoMethod;
        return false;
    }
    const int monitor = m_launchItem.m_nMonitor;
    // The access list also covers the as-available folders, e.g. monitoring only the source and
    // as-available on the target gives a monitor list of sources and an access list of sources
    // followed by targets.
    const int access = monitor | m_launchItem.m_nAsAvailable;
    monitorList = ((monitor & MONITOR_SOURCE) ? sourceText : CString()) +
                  ((monitor & MONITOR_TARGET) ? targetText : CString());
    accessList = ((access & MONITOR_SOURCE) ? sourceText : CString()) +
                 ((access & MONITOR_TARGET) ? targetText : CString());
    return true;
}

// The profile's settings, read again on the main thread (LoadProfile), are read under the state
// lock here and below: pages read them on their own threads.
CString CZBProjectRunItem::GetHtmlSummary() {
    CSingleLock lock(&StateLock(), TRUE);
    CString folders;
    CString comparison;
    CString execution;
    BuildProfileDescription(m_settings, folders);
    BuildComparisonDescription(m_settings, comparison);
    BuildExecutionDescription(m_settings, execution);
    return u"<b>Folders</b><br>- " + folders + u"<br>" + u"<b>Comparison</b><br>- " + comparison + u"<br>" +
           u"<b>Execution</b><br>- " + execution + u"<br>";
}

CString CZBProjectRunItem::GetHtmlText() {
    CSingleLock lock(&StateLock(), TRUE);
    return m_settings.m_LogFile.GetValue();
}

CString CZBProjectRunItem::GetSourceText() {
    CSingleLock lock(&StateLock(), TRUE);
    return m_settings.m_SourceFolder.GetValue();
}

CString CZBProjectRunItem::GetTargetText() {
    CSingleLock lock(&StateLock(), TRUE);
    return m_settings.m_TargetFolder.GetValue();
}

CString CZBProjectRunItem::GetExecutionMethodText() {
    CSingleLock lock(&StateLock(), TRUE);
    const CPerInt& method = m_settings.m_ExecutionMethod;
    const int value = method.GetValue();
    if (value == 0) return u"None";
    // Zero reads "None"; a value from 1 up to one less than the name count gets its name, any
    // other value an empty text.
    return value > 0 && value < method.GetValueNameCount() ? method.GetValueName(value) : CString();
}

bool CZBProjectRunItem::ResetLastRuns() {
    AssertMainThread();
    CStateChange change = StateChange();
    m_history.RemoveAll();
    // Cleared first, because the emptied history is written at once below.
    m_bHistoryUnsaved = false;
    return m_history.SaveToDB();
}

CString CZBProjectRunItem::GetStateName(int state) {
    switch (state) {
        case RUNSTATE_DISABLED: return u"Disabled";
        // Succeeded and failed are shown as "Enabled": the result shows in the history, not in the
        // state name.
        case RUNSTATE_ENABLED:
        case RUNSTATE_SUCCEEDED:
        case RUNSTATE_FAILED: return u"Enabled";
        case RUNSTATE_RUNNING: return u"Running...";
        case RUNSTATE_ERROR: return u"Error";
        case RUNSTATE_CHANGES: return u"Changes Detected";
        case RUNSTATE_NOT_ACCESSIBLE: return u"Source or Target Not Accessible";
        default: return CString();
    }
}

CString CZBProjectRunItem::BuildSettingsText() const {
    const CLaunchItem& item = m_launchItem;
    std::vector<CString> parts;
    if (item.m_nStartup != 0) parts.push_back(u"Run at startup");
    CString schedule = GetScheduleText(item.m_schedule);
    // The only-if-changed phrase is added to the schedule text, so it is dropped when the schedule
    // text and the phrase are both empty.
    if (item.m_nOnlyIfChanged != 0)
        schedule +=
            u", only if file changes are detected" +
            MonitorWhere(item.m_nMonitor, u" in source(s)", u" in target(s)", u" in source(s) or target(s)");
    if (!schedule.IsEmpty()) parts.push_back(schedule);
    if (item.m_nAsSoonAsChanged != 0)
        parts.push_back(
            u"Monitor " +
            MonitorWhere(item.m_nMonitor, u"source(s)", u"target(s)", u"source(s) and target(s)") +
            u" and run when file changes are detected");
    if (item.m_nAsAvailable != 0)
        parts.push_back(u"Run " + FrequencyWord(item.m_nAsAvailableFrequency) +
                        u"as soon as source and target are accessible");
    if (item.m_nRunMissed != 0) parts.push_back(u"If scheduled run is missed, run at next startup");
    // "Run manually" appears only when there is no startup, schedule, change, as-available or
    // missed-run part; the rerun, ping and after parts still follow it.
    if (parts.empty()) parts.push_back(u"Run manually");
    // For example 5 rerun minutes with at most 1 rerun gives "If error occurs rerun after 5
    // minutes, max. 1 time".
    if (item.m_nOnErrorRerun > 0) {
        CString rerun =
            u"If error occurs rerun after " + Plural(item.m_nOnErrorRerun, u"1 minute", u"%d minutes");
        if (item.m_nMaxRerun > 0) rerun += u", max. " + Plural(item.m_nMaxRerun, u"1 time", u"%d times");
        parts.push_back(rerun);
    }
    if (item.m_nPing != 0)
        parts.push_back(u"Check if source and target are accessible on server using PING command only");
    if (!item.m_strProfileAfter.IsEmpty())
        parts.push_back(u"After this profile, run " + item.m_strProfileAfter +
                        (item.m_bNotOnError ? u", but do not run on error" : u""));
    CString text;
    // The parts are joined with " - " and nothing goes before the first.
    for (const CString& part : parts) text += (text.IsEmpty() ? u"" : u" - ") + part;
    return text;
}

void CZBProjectRunItem::SetState(int state, const CString& text) {
    CStateChange change = StateChange();
    const int current = m_nRunState;
    // Changes seen while a run is under way do not replace its running state.
    if (state == RUNSTATE_CHANGES && current == RUNSTATE_RUNNING) return;
    // A run under way keeps showing itself; its end sets the state.
    if (current == RUNSTATE_RUNNING && IsExecuting() &&
        (state == RUNSTATE_ENABLED || state == RUNSTATE_NOT_ACCESSIBLE))
        return;
    // A disabled item accepts only disabled, enabled, error or not accessible, so a late success,
    // failure or changes report cannot make it look active.
    if (current == RUNSTATE_DISABLED && state != RUNSTATE_DISABLED && state != RUNSTATE_ENABLED &&
        state != RUNSTATE_ERROR && state != RUNSTATE_NOT_ACCESSIBLE)
        return;
    m_nShownState = state;
    m_strStatusText = text;
    m_strStateName = GetStateName(state);
    m_strSettingsText = BuildSettingsText();
    m_strChainText = GetChainText();
    // The debug log gets a line only when the state really changes, while an error always goes to
    // the event log.
    if (state != current) {
        g_DebugPrintf.Print(u"[%s] %s %s", GetName(), m_strStateName, m_strSettingsText);
        if (!text.IsEmpty()) g_DebugPrintf.Print(u"[%s] %s", GetName(), text);
    }
    if (state == RUNSTATE_ERROR) {
        CString event;
        event.Format(u"[%s] %s - %s", GetName(), m_strStateName, text);
        g_EventLog.WriteEventLog(EVENTLOG_ERROR_TYPE, event);
    }
    m_nRunState = state;
    // The owner window is told of every accepted state change with a message whose parameters are
    // both zero.
    if (m_hWndOwner != nullptr) PostMessageW(m_hWndOwner, m_uOwnerMessage, 0, 0);
}

void CZBProjectRunItem::OnTimer(UINT_PTR id) {
    CRunItem::OnTimer(id);
    if (id == TIMER_REENABLE) {
        CString monitorList;
        CString accessList;
        // The item is re-enabled only when its folder lists fail or it is in error; a healthy item
        // keeps its schedule.
        if (!GetFolderLists(monitorList, accessList) || GetState() == RUNSTATE_ERROR) {
            // Enable is given a copy, since SetInfo assigns m_launchItem from its argument.
            const CLaunchItem item = m_launchItem;
            Enable(item);
        }
    } else if (id == TIMER_PROGRESS) {
        ReadProgress();
    }
}

LRESULT CZBProjectRunItem::OnProjectChanged(WPARAM, LPARAM) {
    // The changed profile is disabled and must be enabled by hand; the text gives the time of the
    // change.
    Disable();
    SetState(RUNSTATE_DISABLED,
             FormatDateTimeRelative(COleDateTime::GetCurrentTime(), FTR_DATE | FTR_TIME | FTR_RELATIVE) +
                 kProfileChanged);
    CString error;
    // The new settings are loaded, so the pages show them even while the item stays disabled.
    LoadProfile(error);
    return 0;
}

LRESULT CZBProjectRunItem::OnFolderMonitorEvent(WPARAM code, LPARAM detail) {
    // An end of the monitor with detail 1 puts the item in error and names the folder that cannot
    // be watched.
    if (code == FOLDERMON_ENDED && detail == 1)
        SetState(RUNSTATE_ERROR, u"Windows can not monitor folder: " + m_folderMonitor.GetErrorFolder());
    else if (code == FOLDERMON_CHANGES)
        SetState(RUNSTATE_CHANGES, u"Changes Detected.");
    return RUNITEMEVENT_GO_ON;
}

LRESULT CZBProjectRunItem::OnExecuteEvent(WPARAM code, LPARAM) {
    switch (code) {
        case EXECNOTIFY_FAILED:
            KillTimer(TIMER_PROGRESS);
            Disable();
            SetState(RUNSTATE_DISABLED, kLaunchError);
            g_DebugPrintf.Print(u"%s", kLaunchError);
            g_EventLog.WriteEventLog(EVENTLOG_ERROR_TYPE, kLaunchError);
            break;
        // A repeated run begins like a new one: new blocks, reset progress and the progress timer.
        case EXECNOTIFY_REPEATED:
            g_DebugPrintf.PrintDebug(u"Repeating...");
            OnRunStarted();
            break;
        case EXECNOTIFY_STARTED: OnRunStarted(); break;
        case EXECNOTIFY_ENDED: OnRunEnded(); break;
        default: break;
    }
    return RUNITEMEVENT_GO_ON;
}

void CZBProjectRunItem::MakeStatusBlocks(DWORD processId) {
    // New blocks for the started process go into m_madeBlocks, the blocks left over from a start
    // that was never taken up leave in made, and m_oldBlocks leaves in old.
    RUNBLOCKS made{CZBStatus::MakeBlock(processId), CZBEngStatus::MakeBlock(processId)};
    RUNBLOCKS old;
    std::lock_guard<std::mutex> guard(m_blocksLock);
    // What a start not taken up left behind goes with the old blocks, after the lock.
    std::swap(m_madeBlocks, made);
    std::swap(m_oldBlocks, old);
}

void CZBProjectRunItem::OnRunStarted() {
    SetState(RUNSTATE_RUNNING, CString());
    RUNBLOCKS blocks;
    {
        std::lock_guard<std::mutex> guard(m_blocksLock);
        // Takes the blocks made for this start and leaves m_madeBlocks empty.
        std::swap(blocks, m_madeBlocks);
    }
    {
        CStateChange change = StateChange();
        // Whatever Adopt returns is kept in blocks and parked in m_oldBlocks below; it is released
        // by the next MakeStatusBlocks or when this function ends.
        blocks.percent = m_status.Adopt(std::move(blocks.percent));
        // Not waiting for the program's identification here: timer 3 picks it up.
        blocks.progress = m_engStatus.Adopt(std::move(blocks.progress));
        ResetProgress();
        TakeRunId();
    }
    {
        std::lock_guard<std::mutex> guard(m_blocksLock);
        // After the swap, blocks holds what m_oldBlocks held, and it is destroyed at the end of
        // the function without the lock.
        std::swap(blocks, m_oldBlocks);
    }
    // From now on ReadProgress runs every second until the run ends.
    ArmTimer(TIMER_PROGRESS, PROGRESS_INTERVAL_MS);
}

void CZBProjectRunItem::ResetProgress() {
    m_strStatusText.Empty();
    // -1 means no percent yet; the progress getters show nothing for it.
    m_nPercent = -1;
    m_strFile.Empty();
    m_strCaption.Empty();
    m_strLine1.Empty();
    m_strLine2.Empty();
    m_strLine3.Empty();
    m_strTodoHtml.Empty();
    m_strRunId.Empty();
    m_todo = NoSyncCounts();
}

void CZBProjectRunItem::TakeRunId() {
    // The id is taken once per run; once set it stays until ResetProgress clears it.
    if (m_strRunId.IsEmpty() && m_engStatus.PollID()) m_strRunId = m_engStatus.GetID();
}

// Every second while a run lasts: the change count moves only when a value the pages show did,
// so a run that makes no progress leaves the kept pages alone.
void CZBProjectRunItem::ReadProgress() {
    CSingleLock run(&StateLock(), TRUE);
    bool changed = false;
    // Assigns only a differing value and records that something changed, so equal values leave the
    // change count alone.
    auto take = [&changed](auto& field, auto value) {
        if (field == value) return;
        field = std::move(value);
        changed = true;
    };
    take(m_strStatusText, m_status.GetStatusText());
    take(m_nPercent, m_status.GetPercent());
    take(m_strFile, m_engStatus.GetFile());
    take(m_strCaption, m_engStatus.GetCaption());
    take(m_strLine1, m_engStatus.GetLine1());
    take(m_strLine2, m_engStatus.GetLine2());
    take(m_strLine3, m_engStatus.GetLine3());
    if (m_strTodoHtml.IsEmpty() && m_engStatus.GetToDo(m_todo) && HasData(m_todo))
        take(m_strTodoHtml, CZB_TODO_HTML().Build(m_todo));
    const CString runId = m_strRunId;
    TakeRunId();
    // ReadProgress holds a plain lock rather than a StateChange, so the count moves only here and
    // only on a real change.
    if (changed || m_strRunId != runId) NoteChange();
}

CString CZBProjectRunItem::RunDescription(const CString& result) {
    CString text;
    const int current = m_runList.GetCurrentIndex();
    // An entry added as the profile to run after another is described with the name of the entry
    // before it, e.g. "After Nightly Scheduled - Successful."
    if (current > 0 && current < m_runList.GetSize() && m_runList[current].m_nAddedAsProfileAfter != 0)
        text = u"After " + ShortDisplayName(m_runList[current - 1].m_strName) + u" ";
    return text + GetRunReasonText(GetJobReason()) + u" - " + result;
}

CProjectRunTime CZBProjectRunItem::BuildRunRecord(const CString& description) {
    CProjectRunTime record;
    record.m_tStart = m_executeJob.GetStartTime();
    record.m_tEnd = CTime::GetCurrentTime().GetTime();
    record.m_strResult = description;
    record.m_nExitCode = static_cast<int>(GetJobExitCode());
    if (m_todo.nResult == -1) m_engStatus.GetToDo(m_todo);
    record.m_todo = m_todo;
    m_engStatus.GetRecord(u"DONE", &record.m_done, sizeof record.m_done);
    m_engStatus.GetRecord(u"COMS", &record.m_coms, sizeof record.m_coms);
    m_engStatus.GetRecord(u"COMT", &record.m_comt, sizeof record.m_comt);
    // A run whose id never arrived while it lasted has it read here, up to kIdChars characters.
    if (m_strRunId.IsEmpty()) m_strRunId = m_engStatus.GetString(u"ID", kIdChars);
    record.m_strLogID = m_strRunId;
    record.m_strLastError = m_engStatus.GetLastError();
    return record;
}

// Only this thread writes the history: it is stored without holding the readers off.
void CZBProjectRunItem::SaveUnsaved() {
    CRunItem::SaveUnsaved();
    if (!m_bHistoryUnsaved) return;
    // The flag is cleared before the write.
    m_bHistoryUnsaved = false;
    g_DebugPrintf.PrintDebug(u"Saving last runs to registry.");
    m_history.SaveToDB();
}

void CZBProjectRunItem::OnRunEnded() {
    KillTimer(TIMER_PROGRESS);
    const int exitCode = static_cast<int>(GetJobExitCode());
    const CString result =
        exitCode == 0 ? CString(u"Successful.") : GetExitCodeText(static_cast<DWORD>(exitCode));
    CStateChange change = StateChange();
    const CProjectRunTime record = BuildRunRecord(RunDescription(result));
    CString line;
    line.Format(u"[%s] Profile finished. Result \"%s\". Exit Code: %d.", GetName(), result, exitCode);
    g_DebugPrintf.Print(u"%s", line);
    g_EventLog.WriteEventLog(exitCode != 0 ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE, line);
    m_history.AddHeadEntry(record);
    // The new record goes to the head, so the head is always the newest run; the trim then takes
    // the exit code of this run.
    m_history.TrimAfterRun(exitCode);
    // Released before ArmSave and SetState, which handle locking and the change count themselves.
    change.Unlock();
    m_bHistoryUnsaved = true;
    ArmSave();
    // When the job has queued a repeat, the state stays running and that repeat's start shows it;
    // copy-delete errors count as success for the state but keep their nonzero exit code in the
    // record.
    if (!IsRepeatQueued())
        SetState(exitCode == 0 || exitCode == SYNC_COPY_DELETE_ERRORS ? RUNSTATE_SUCCEEDED : RUNSTATE_FAILED,
                 result);
}

int CZBProjectRunItem::GetProgressPercent() {
    CSingleLock run(&StateLock(), TRUE);
    return GetState() == RUNSTATE_RUNNING ? m_nPercent : -1;
}

CString CZBProjectRunItem::StateText(bool html) {
    CSingleLock run(&StateLock(), TRUE);
    if (m_nShownState != RUNSTATE_RUNNING) return m_strStateName;
    const int64_t start = m_executeJob.GetStartTime();
    const int64_t now = CTime::GetCurrentTime().GetTime();
    // The running time is clamped at zero, so a clock set back before the start shows 0 rather
    // than a negative duration.
    const CString running = FormatTimeRelative(CTime(static_cast<time_t>(start)), FTR_TIME) + u" (" +
                            FormatDuration(static_cast<UINT>(std::max<int64_t>(now - start, 0))) + u") " +
                            m_strChainText + GetRunReasonText(GetJobReason());
    if (!html) return m_strStateName + u" Start Time " + running;
    return HtmlEscape(m_strStateName) + u"<br>Start Time " + HtmlEscape(running);
}

CString CZBProjectRunItem::GetStatusText() {
    return StateText(false);
}

CString CZBProjectRunItem::GetStatusHtml() {
    return StateText(true);
}

CString CZBProjectRunItem::GetSettingsText() {
    CSingleLock run(&StateLock(), TRUE);
    return m_strSettingsText;
}

CString CZBProjectRunItem::GetDetailsText() {
    CSingleLock run(&StateLock(), TRUE);
    CString text = m_strStatusText;
    // The percent is appended only while running and only for 0 to 99, e.g. "Copying (42%)".
    if (!text.IsEmpty() && GetState() == RUNSTATE_RUNNING && m_nPercent >= 0 && m_nPercent <= 99)
        text.AppendFormat(u" (%d%%)", m_nPercent);
    return text;
}

namespace {

// Entries of the last runs list are joined by this marker, which also goes before the first entry.
const char16_t kEntrySeparator[] = u"*?*";
const char16_t kEllipsisEntry[] = u"...";
// At the 16th entry an ellipsis entry is added before it.
const int kEllipsisBefore = 16;
const char16_t kErrorIcon[] = u"<img src=\"img/err.gif\" width=\"16\" height=\"16\" align=\"texttop\"> ";
const char16_t kOkIcon[] = u"<img src=\"img/tick.gif\" width=\"16\" height=\"16\" align=\"texttop\"> ";
const char16_t kHelpLink[] = u"&nbsp;<a href=\"/help/help.htm?sc9\" target=\"_blank\">Help</a>";
const char16_t kMoreInfoLink[] =
    u"&nbsp;<a href=\"#\" onClick=\"showPopup('%dtodo', event, 50, -9999); return false;\">More Info...</a>";
const char16_t kRunPopup[] =
    u"<DIV  style='width: 550px;' onclick=\"event.cancelBubble = true;\" class='popuptodo' "
    u"id='%dtodo'><table "
    u"cellspacing=0 cellpadding=0 width=100%%><tr><td><a class=closeLink href='#' "
    u"onclick='hideCurrentPopup(); "
    u"return false;'>(Close)</a></td><td style='text-align: right;'><span class='popupsmalltext'>Run ID: "
    u"%s</span></td></tr><tr><td></td><td style='text-align: right;'><span class='popupsmalltext'><a "
    u"href=\"#PROFILE_SHOWLOGFILE_COMMAND#&LID=%s\" "
    u"onclick=\"openwin('#PROFILE_SHOWLOGFILE_COMMAND_SPECIAL#&LID=%s'); return false;\">View Log for This "
    u"Run</a></span></td></tr></table><br>%s</DIV>";
const char16_t kPreviewPopup[] =
    u"<DIV style='width: 550px;' onclick=\"event.cancelBubble = true;\" class='popuptodo' id='todo'><table "
    u"cellspacing=0 cellpadding=0 width=100%%><tr><td><a class=closeLink href='#' "
    u"onclick='hideCurrentPopup(); "
    u"return false;'>(Close)</a></td><td style='text-align: right;'><span class='popupsmalltext'>Run ID: "
    u"%s</span></td></tr><tr><td></td><td style='text-align: right;'><span class='popupsmalltext'><a "
    u"href=\"#PROFILE_SHOWLOGFILE_COMMAND#&LID=%s\" "
    u"onclick=\"openwin('#PROFILE_SHOWLOGFILE_COMMAND_SPECIAL#&LID=%s'); return false;\">View Log for This "
    u"Run</a></span></td></tr></table><br>";
const char16_t kLogLink[] =
    u"<div style='text-align:right;'><span class='popupsmalltextleftmarg'><a "
    u"href=\"#PROFILE_SHOWLOGFILE_COMMAND#&LID=%s\" "
    u"onclick=\"openwin('#PROFILE_SHOWLOGFILE_COMMAND_SPECIAL#&LID=%s'); return false;\">View Log for This "
    u"Run</a></span></div><br>";
const char16_t kPreviewLink[] =
    u"<br> <a href=\"#\" onClick=\"showPopup('todo', event, 50, -9999); return false;\">Run Preview...</a>";

CString Icon(const CProjectRunTime& record) {
    return record.m_nExitCode != 0 ? kErrorIcon : kOkIcon;
}

CString MoreInfo(const CProjectRunTime& record) {
    CString content;
    if (!record.GetRunPreview().IsEmpty()) content = record.GetRunPreview() + u"<br>";
    content += record.GetRunSummary();
    if (!record.GetLastError().IsEmpty())
        content += u"<br><span class='tablehigh'>" + HtmlEscape(record.GetLastError()) + u"</span><br>";
    // The log id is URL-encoded for the link targets and HTML-escaped where it is shown.
    const CString id = UrlPart(record.GetLogID());
    CString link;
    link.Format(kLogLink, id, id);
    return content + link + record.GetFinalStatus();
}

CString HighlightAfter(const CString& line, LPCWSTR label) {
    CString text = HtmlEscape(line);
    // The line is escaped first, so only the label added here is markup.
    text.Replace(label, CString(u"<span class='highlight'>") + label + u"</span>");
    return text;
}

}  // namespace

CString CZBProjectRunItem::GetProgressHtml() {
    CSingleLock run(&StateLock(), TRUE);
    // Progress is shown only while running, with a status text, a file name and a percent from 0
    // to 99; otherwise the text is empty.
    if (m_strStatusText.IsEmpty() || GetState() != RUNSTATE_RUNNING || m_nPercent < 0 || m_nPercent > 99 ||
        m_strFile.IsEmpty())
        return CString();
    CString html = u"<br><strong>Progress of \"" + HtmlEscape(m_strStatusText) + u"\" :</strong><br>";
    html += u"<span class='highlight'>" + HtmlEscape(m_strFile) + u"</span>";
    if (!m_strLine2.IsEmpty()) html += u"<br>" + HtmlEscape(m_strLine2);
    if (!m_strLine1.IsEmpty()) html += u"<br>" + HighlightAfter(m_strLine1, u"Estimated Time Left:");
    if (!m_strLine3.IsEmpty()) html += u"<br>" + HighlightAfter(m_strLine3, u"Transfer Rate:");
    if (!m_strTodoHtml.IsEmpty() && !m_strRunId.IsEmpty()) {
        const CString id = UrlPart(m_strRunId);
        CString popup;
        popup.Format(kPreviewPopup, HtmlEscape(m_strRunId), id, id);
        html += u"<br>" + CString(kPreviewLink) + popup + m_strTodoHtml + u"</DIV>";
    }
    return html;
}

CString CZBProjectRunItem::GetLastRunHtml() {
    CSingleLock run(&StateLock(), TRUE);
    // The head is the newest run (OnRunEnded adds at the head).
    if (m_history.IsEmpty()) return u"None";
    const CProjectRunTime& newest = m_history.GetHead();
    CString html = Icon(newest) + HtmlEscape(newest.GetRunText());
    if (newest.m_nExitCode != 0) html += kHelpLink;
    return html;
}

void CZBProjectRunItem::GetLastRun(LONGLONG& start, bool& failed) {
    CSingleLock run(&StateLock(), TRUE);
    // An empty history gives start 0 and not failed.
    start = m_history.IsEmpty() ? 0 : m_history.GetHead().m_tStart;
    failed = !m_history.IsEmpty() && m_history.GetHead().m_nExitCode != 0;
}

CString CZBProjectRunItem::GetLastOkRunText() {
    CSingleLock run(&StateLock(), TRUE);
    // Walks from the newest run and returns the first one with exit code 0.
    for (POSITION pos = m_history.GetHeadPosition(); pos != nullptr;) {
        const CProjectRunTime& record = m_history.GetNext(pos);
        if (record.m_nExitCode == 0) return record.GetRunText();
    }
    return u"None";
}

CString CZBProjectRunItem::GetLastRunsHtml() {
    CSingleLock run(&StateLock(), TRUE);
    if (m_history.IsEmpty()) return u"None";
    CString html;
    int n = 0;
    for (POSITION pos = m_history.GetHeadPosition(); pos != nullptr;) {
        const CProjectRunTime& record = m_history.GetNext(pos);
        // For example 20 runs give entries 1 to 15, then "...", then entries 16 to 20, each
        // preceded by the separator.
        if (++n == kEllipsisBefore) html += CString(kEntrySeparator) + kEllipsisEntry;
        CString entry = Icon(record) + HtmlEscape(record.GetRunText());
        if (!record.GetLogID().IsEmpty()) {
            CString link;
            // The entry number gives the popup its element id, so each popup in the page is
            // distinct.
            link.Format(kMoreInfoLink, n);
            const CString id = UrlPart(record.GetLogID());
            CString popup;
            popup.Format(kRunPopup, n, HtmlEscape(record.GetLogID()), id, id, MoreInfo(record));
            entry += link + popup;
        }
        html += kEntrySeparator + entry;
    }
    return html;
}

std::shared_ptr<const CString> CZBProjectRunItem::GetSharedLastRunsHtml() {
    CString html = GetLastRunsHtml();
    CSingleLock run(&StateLock(), TRUE);
    // The same shared pointer is handed out while the text stays equal, so a caller can tell an
    // unchanged history by pointer; a changed text gets a new one.
    if (!m_lastRunsHtml || *m_lastRunsHtml != html)
        m_lastRunsHtml = std::make_shared<const CString>(std::move(html));
    return m_lastRunsHtml;
}

CString CZBProjectRunItem::GetNextRunDisplayText(int index, const COleDateTime& reference) {
    const CString checking = u"Checking... ";
    const CString nextRunText = GetNextRunText();
    // While the schedule is being checked, that text is shown for every index.
    if (nextRunText == checking) return checking;
    const int state = GetState();
    // A folder that is not accessible shows only the as-available text, and only in the first row;
    // other rows read "None".
    if (state == RUNSTATE_NOT_ACCESSIBLE)
        return m_nAsAvailableFolders != 0 && index == 0 ? GetAsAvailableText() : CString(u"None");
    // An inactive item with no run under way has no next run.
    if (!IsActive() && !IsExecuting()) return u"None";
    CSingleLock lock(&StateLock(), TRUE);
    // This date marks a schedule that could not be computed.
    if (m_dtNextRunTime == g_DateNeverAlt) return u"Schedule Error";
    const bool never = m_dtNextRunTime == g_DateNever;
    // Only the first row can be a rerun; later rows follow the schedule.
    const bool rerun = m_bNextIsRerun && index == 0;
    const bool failed = m_nLastExitCode != 0;
    CString text;
    if (!m_bOnlyIfChanged || m_bNextIsAsAvailable) {
        if (never && !rerun) {
            if (m_bAsSoonAsChanged) return u"As soon as file changes are detected";
            if (m_nAsAvailableFolders != 0) return GetAsAvailableText() + u" again";
            return u"Manual";
        }
        // After a failed run the first row is the rerun, so row i shows scheduled run i-1 counted
        // from the later of the reference and the next run time; e.g. row 2 shows the schedule's
        // first run after that time.
        if (index == 0)
            text = m_strNextRunText;
        else if (!failed)
            text = ComputeNextRunText(index, m_schedule, reference);
        else
            text = ComputeNextRunText(index - 1, m_schedule, std::max(reference, m_dtNextRunTime));
        // Only the first row, when it is a real date and not a rerun, says whether it is scheduled
        // or depends on access.
        if (index == 0 && !never && !rerun)
            text += m_bNextIsAsAvailable ? u" (If source and target are accessible)" : u" (Scheduled Run)";
        if (m_bAsSoonAsChanged && !text.IsEmpty()) text += u" or as soon as file changes are detected";
        return text;
    }
    // With only-if-changed, the later rows are counted from the current time rather than the
    // reference.
    if (index == 0)
        text = m_strNextRunText;
    else if (!failed)
        text = ComputeNextRunText(index, m_schedule, COleDateTime::GetCurrentTime());
    else
        text = ComputeNextRunText(index - 1, m_schedule, m_dtNextRunTime);
    // An empty text, or the first row after a failure, gets no change suffix.
    if (text.IsEmpty() || (failed && index == 0)) return text;
    return text + (m_bChangesPending ? u" (file changes detected)" : u" if file changes are detected");
}

// Gives row index of the item's next runs, as GetNextRunDisplayText does.
CString GetRunItemDescription(CZBProjectRunItem& item, int index, const COleDateTime& reference) {
    return item.GetNextRunDisplayText(index, reference);
}
