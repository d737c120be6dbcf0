/*
 * Holds the engine's run items and its server settings behind one lock, m_csList, and loads and
 * saves both through one settings file. LoadSettings reads either the TCPIP and HTTP sections
 * (LoadServerSettings) or the ITEM list (LoadProfiles, then ReplaceRunItems). SaveSettings copies
 * the settings and items under m_csList, then writes them with m_fileLock held, first moving an
 * unreadable file aside through m_fileGuard. Changes to shared state go through CStateChange on
 * m_csList. Most list operations assert that they run on the thread that built the list, while
 * queries from other threads take the lock for each call. Trouble with unreadable files is kept as
 * text that GetEngineError joins to the engine's own error.
 */
#include "dovrane/RunItemList.h"

#include <cassert>
#include <cstdio>
#include <mutex>
#include <unordered_set>

#include "common/DebugPrintf.h"
#include "common/EventLog.h"
#include "common/LaunchProcess.h"
#include "common/RegUtils.h"
#include "common/SHA1Text.h"
#include "common/XMLFile.h"
#include "dovrane/EngineGlobals.h"
#include "dovrane/LaunchArray.h"
#include "dovrane/SettingsDocument.h"
#include "dovrane/model/EngineDB.h"
#include "dovrane/model/SyncProgramKey.h"
#include "dovrane/threads/ZBProjectRunItem.h"
#include "dovrane/threads/ZBProjectRunItemData.h"
#include "platform/base/Clock.h"
#include "platform/base/TextConvert.h"
#include "platform/base/WideChar.h"
#include "platform/classlib/SingleLock.h"
#include "platform/win32/FileApi.h"
#include "platform/win32/ShellExecute.h"
#include "platform/win32/Thread.h"

namespace {

// The client filter used when a section has no CLIENTS element.
const char16_t kLocalClients[] = u"127.0.0.1";
// Stored as a section's marker when that section is read; WriteServerSettings writes a section
// back only when its marker is non-empty (or, for HTTP, when it was changed).
const char16_t kMarker[] = u" ";
// PWD text shorter than this is taken as a plain password and hashed; text of 30 characters or
// more is taken to be a digest already.
const int kPlainPasswordLimit = 30;
// The length IsDigestText checks: five groups of eight characters plus four blanks, 5*8+4 = 44.
const int kDigestLength = 44;
// Passed as nShow to ShellExecuteExW in RunProgram.
const int kShowDefault = 10;  // SW_SHOWDEFAULT

// Any attributes count as present, folder or file; any failure to read them counts as missing.
bool FileExists(const CString& path) {
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

// The children of the markup's current element, found by name in any order.
class CSectionReader {
   public:
    explicit CSectionReader(CMarkup& xml) : m_xml(xml) {}

    // Each lookup starts from the first child, so children are found in any order and a missing
    // one does not affect later lookups.
    bool Has(LPCWSTR name) {
        m_xml.OutOfElement();  // back out and in again rewinds to the first child
        m_xml.IntoElement();
        return m_xml.FindChildElement(name);
    }
    // Leaves text unchanged when the child is missing, so callers must go by the return value.
    bool Text(LPCWSTR name, CString& text) {
        if (!Has(name)) return false;
        text = m_xml.GetChildElementText();
        return true;
    }

   private:
    CMarkup& m_xml;
};

// A copy of the document (SETTINGS current) with its named child current; false when there is none.
bool EnterSettingsChild(const CMarkup& document, LPCWSTR name, CMarkup& section) {
    // Works on a copy, so the caller's document keeps SETTINGS current for the next section read
    // from it.
    section = document;
    if (!section.FindChildElement(name)) return false;
    section.IntoElement();
    return true;
}

bool IsPortInRange(int port) {
    // Zero passes. In ReadTcpSettings zero also stands for a missing or bad port.
    return port >= 0 && port <= CEngineSettings::kHighestPort;
}

// The digest text form: 44 characters, blanks between its five groups of eight.
bool IsDigestText(const CString& text) {
    // The blank positions follow the groups at 0, 9, 18 and 27. The characters in the groups are
    // not checked.
    if (text.GetLength() != kDigestLength) return false;
    for (int blank : {8, 17, 26, 35})
        if (text[blank] != u' ') return false;
    return true;
}

void AddChild(CMarkup& xml, LPCWSTR name, const CString& text) {
    // Empty values are left out, so a setting never read or set does not appear as an empty
    // element in the saved file.
    if (!text.IsEmpty()) xml.AddElement(name, text);
}

}  // namespace

// The constructing thread becomes the main thread that AssertMainThread checks against.
CRunItemList::CRunItemList() : m_dwMainThread(GetCurrentThreadId()) {
    SetDefaults();
}

// No lock: the owner ends the list when no other thread uses it any more, possibly after the
// thread's own lock bookkeeping has gone (at the program's exit).
CRunItemList::~CRunItemList() {
    // The list owns its run items and deletes each one.
    for (INT_PTR i = 0; i < m_items.GetSize(); ++i) delete m_items[i];
}

void CRunItemList::SetDefaults() {
    CStateChange change(m_csList, this);
    m_settings.SetDefaults();
}

bool CRunItemList::LoadSettings(LPCWSTR path, bool serverOnly, CString* result) {
    AssertMainThread();
    // A null or empty path means the current settings path, read from the locked copy that
    // GetSettings returns.
    CString file = path && *path ? CString(path) : GetSettings().m_strSettingsPath;
    CString text;
    // serverOnly reads only the TCPIP and HTTP sections and leaves the list alone. Otherwise only
    // the items are read, and the server settings stay as they are.
    bool loaded = serverOnly ? LoadServerSettings(file, text) : LoadProfiles(file, text);
    if (result) *result = text;
    return loaded;
}

bool CRunItemList::LoadServerSettings(const CString& path, CString& result) {
    // The whole read, defaults included, runs inside one CStateChange on m_csList.
    CStateChange change(m_csList, this);
    // The path becomes the settings path before the read, even when neither file can then be read.
    m_settings.m_strSettingsPath = path;
    g_DebugPrintf.Print(u"Loading TCP/IP settings from XML file %s", path);
    // Defaults come first, so a value a section leaves out cannot carry over from an earlier load.
    m_settings.SetDefaults();
    CXMLFile file;
    CSettingsDocument::READING reading;
    {
        // m_fileLock keeps this read apart from a SaveSettings writing the file at the same time.
        std::lock_guard<std::mutex> files(m_fileLock);
        reading = CSettingsDocument::Load(path, file);
    }
    // Every source but the file itself logs the file's error; SOURCE_EMPTY also logs the backup's
    // error, so both failures show.
    if (reading.source != CSettingsDocument::SOURCE_FILE)
        g_DebugPrintf.Print(u"Failed loading %s. %s. Will use .bak file.", path, reading.fileError);
    if (reading.source == CSettingsDocument::SOURCE_BACKUP)
        g_DebugPrintf.Print(u"Settings loaded from %s.", path + u".bak");
    if (reading.source == CSettingsDocument::SOURCE_EMPTY)
        g_DebugPrintf.Print(u"Failed loading %s. %s.", path + u".bak", reading.backupError);
    // Both sections are read from whatever was loaded. With SOURCE_EMPTY each finds no section,
    // logs it and returns, keeping the defaults.
    ReadTcpSettings(file);
    ReadHttpSettings(file);
    result.Format(u"Ok. Loaded %s.", path);
    // Always true: an unreadable file still leaves default settings in place.
    return true;
}

void CRunItemList::ReadTcpSettings(CXMLFile& file) {
    CMarkup xml;
    if (!EnterSettingsChild(file.GetMarkup(), u"TCPIP", xml)) {
        g_DebugPrintf.Print(
            u"<TCPIP> tag not found in XML configuration file, ZBEngine to use default TCP/IP configuration");
        return;
    }
    g_DebugPrintf.Print(u"<TCPIP> tag found.");
    CEngineSettings& s = m_settings;
    // Marks the TCPIP section as present, so a later save writes it back.
    s.m_strTcpMarker = kMarker;
    CSectionReader reader(xml);
    CString text;
    if (reader.Text(u"IP", text)) {
        // Both the live and the pending value take the text; the pending values are what a save
        // writes.
        s.m_strTcpAddress = s.m_strPendingTcpAddress = text;
        g_DebugPrintf.Print(u"<IP> tag found, zbengine will use IP %s (TCP/IP protocol)", text);
    } else {
        // Only the live address is emptied; the pending one keeps what SetDefaults gave it.
        s.m_strTcpAddress.Empty();
        g_DebugPrintf.Print(
            u"<IP> tag not found in XML configuration file, zbengine will use default IP address (TCP/IP "
            u"protocol)");
    }
    if (!reader.Text(u"PORT", text)) {
        s.m_nTcpPort = 0;
        g_DebugPrintf.Print(
            u"<PORT> tag not found in XML configuration file, zbengine will use port %d (TCP/IP protocol)",
            0);
    } else if (int port = _wtoi(text); IsPortInRange(port)) {
        s.m_strPendingTcpPort = text;
        s.m_nTcpPort = port;
        g_DebugPrintf.Print(u"<PORT> tag found, zbengine will use port %d (TCP/IP protocol)", port);
    } else {
        // The pending port text is not updated here, so it keeps its default and the bad text is
        // not saved back.
        s.m_nTcpPort = 0;
        g_DebugPrintf.Print(
            u"<PORT> tag invalid in XML configuration file, zbengine will use port %d (TCP/IP protocol)", 0);
    }
    if (reader.Text(u"CLIENTS", text)) {
        s.m_strTcpClients = s.m_strPendingTcpClients = text;
        g_DebugPrintf.Print(
            u"<CLIENTS> tag found, zbengine will only allow clients from %s (TCP/IP protocol)", text);
    } else {
        s.m_strTcpClients = kLocalClients;
        g_DebugPrintf.Print(
            u"<CLIENTS> tag not found in XML configuration file, zbengine will only allow clients from %s "
            u"(TCP/IP protocol)",
            kLocalClients);
    }
    if (reader.Text(u"PWD", text)) {
        s.m_strTcpPassword = s.m_strPendingTcpPassword = text;
        g_DebugPrintf.Print(
            u"<PWD> tag found, zbengine access via TCP/IP will require password (TCP/IP protocol)");
    } else {
        s.m_strTcpPassword.Empty();
        g_DebugPrintf.Print(
            u"<PWD> tag not found in XML configuration file, zbengine access via TCP/IP will not require "
            u"password (TCP/IP protocol)");
    }
    // NOTCPIP counts by its presence alone, and it overrides any PORT read above by setting the
    // port to 0.
    s.m_bNoTcpIp = reader.Has(u"NOTCPIP");
    if (s.m_bNoTcpIp) {
        s.m_nTcpPort = 0;
        g_DebugPrintf.Print(
            u"<NOTCPIP> tag found in XML configuration file, zbengine will not accept TCP/IP connections");
    }
}

void CRunItemList::ReadHttpSettings(CXMLFile& file) {
    CMarkup xml;
    if (!EnterSettingsChild(file.GetMarkup(), u"HTTP", xml)) {
        g_DebugPrintf.Print(
            u"<HTTP> tag not found in XML configuration file, zbengine will use default HTTP configuration");
        return;
    }
    g_DebugPrintf.Print(u"<HTTP> tag found.");
    CEngineSettings& s = m_settings;
    // Marks the HTTP section as present for WriteServerSettings.
    s.m_strHttpMarker = kMarker;
    CSectionReader reader(xml);
    CString text;
    if (!reader.Text(u"PORT", text)) {
        // A missing or invalid HTTP port falls back to kDefaultHttpPort, where the TCP port falls
        // back to 0.
        s.m_nHttpPort = CEngineSettings::kDefaultHttpPort;
        g_DebugPrintf.Print(
            u"<PORT> tag not found in XML configuration file, using default port %d (HTTP protocol)",
            s.m_nHttpPort);
    } else if (int port = _wtoi(text); IsPortInRange(port)) {
        s.m_strPendingHttpPort = text;
        s.m_nHttpPort = port;
        g_DebugPrintf.Print(u"<PORT> tag found, zbengine will use port %d (HTTP protocol)", port);
    } else {
        s.m_nHttpPort = CEngineSettings::kDefaultHttpPort;
        g_DebugPrintf.Print(u"<PORT> tag found, invalid port value, using default port %d (HTTP protocol)",
                            s.m_nHttpPort);
    }
    if (reader.Text(u"CLIENTS", text)) {
        s.m_strHttpClients = s.m_strPendingHttpClients = text;
        g_DebugPrintf.Print(u"<CLIENTS> tag found: zbengine will only allow clients from %s (HTTP protocol)",
                            text);
    } else {
        s.m_strHttpClients = kLocalClients;
        g_DebugPrintf.Print(
            u"<CLIENTS> tag not found in XML configuration file: zbengine will only allow clients from %s "
            u"(HTTP protocol)",
            kLocalClients);
    }
    if (reader.Text(u"PWD", text)) {
        // A short PWD is a plain password and is hashed here, so a plain password and a stored
        // digest both reach the same form check.
        if (text.GetLength() < kPlainPasswordLimit) text = SHA1HashText(text);
        if (IsDigestText(text)) {
            s.m_strHttpPasswordHash = s.m_strPendingHttpPasswordHash = text;
            g_DebugPrintf.Print(
                u"<PWD> tag found, zbengine access via HTTP requires password (HTTP protocol)");
        } else {
            // A PWD that is neither short nor in digest form turns the HTTP password off instead
            // of refusing the load.
            s.m_strHttpPasswordHash.Empty();
            g_DebugPrintf.Print(
                u"<PWD> invalid password hash found in XML configuration file, zbengine access via HTTP will "
                u"not require password (HTTP protocol)");
        }
    } else {
        s.m_strHttpPasswordHash.Empty();
        g_DebugPrintf.Print(
            u"<PWD> tag not found in XML configuration file, zbengine access via HTTP does not require "
            u"password (HTTP protocol)");
    }
    if (reader.Text(u"REFRESH", text)) {
        s.m_strPendingRefresh = text;
        // REFRESH, CHECKNEW and CHECKNEW_AFTERCHANGE get no range check. The number is whatever
        // _wtol or _wtoi reads from the text, and the text itself is kept as the pending value.
        s.m_nRefresh = _wtol(text);
        g_DebugPrintf.Print(u"<REFRESH> tag found, value %d", s.m_nRefresh);
    } else {
        s.m_nRefresh = CEngineSettings::kDefaultRefresh;
        g_DebugPrintf.Print(u"<REFRESH> tag not found in XML configuration file, using default %d",
                            s.m_nRefresh);
    }
    if (reader.Text(u"CHECKNEW", text)) {
        s.m_strPendingCheckNew = text;
        s.m_nCheckNew = _wtoi(text);
        g_DebugPrintf.Print(u"<CHECKNEW> tag found, value %d", s.m_nCheckNew);
    } else {
        s.m_nCheckNew = CEngineSettings::kDefaultCheckNew;
        g_DebugPrintf.Print(u"<CHECKNEW> tag not found in XML configuration file, using default %d",
                            s.m_nCheckNew);
    }
    if (reader.Text(u"CHECKNEW_AFTERCHANGE", text)) {
        s.m_strPendingCheckNewAfterChange = text;
        s.m_nCheckNewAfterChange = _wtoi(text);
        g_DebugPrintf.Print(u"<CHECKNEW_AFTERCHANGE> tag found, value %d", s.m_nCheckNewAfterChange);
    } else {
        // Without CHECKNEW_AFTERCHANGE the value follows CHECKNEW as read just above, so CHECKNEW
        // must be read first.
        s.m_nCheckNewAfterChange = s.m_nCheckNew;
        g_DebugPrintf.Print(
            u"<CHECKNEW_AFTERCHANGE> tag not found in XML configuration file, using default %d",
            s.m_nCheckNewAfterChange);
    }
    // NOHTTP wins over any PORT read above: the HTTP port becomes 0.
    s.m_bNoHttp = reader.Has(u"NOHTTP");
    if (s.m_bNoHttp) {
        s.m_nHttpPort = 0;
        g_DebugPrintf.Print(
            u"<NOHTTP> tag found in XML configuration file, zbengine will not accept HTTP (browser) "
            u"connections");
    }
}

// A load that can read neither the file nor its ".bak" is refused, so a mistyped name or a
// broken file neither empties the list nor becomes the settings path. The engine's own file
// before its first load is the one exception: the first start creates it, and an engine whose
// file is broken starts with what it could read, tells so, and keeps the file (SaveSettings).
bool CRunItemList::LoadProfiles(const CString& path, CString& result) {
    g_DebugPrintf.Print(u"Loading profiles from XML file %s", path);
    // Holds only for the current settings path (compared without case) while the list is still
    // empty; only then may a load end on an empty document.
    const bool firstStart = path.CompareNoCase(GetSettings().m_strSettingsPath) == 0 && GetCount() == 0;
    CLaunchArray items;
    CXMLFile file;
    CString error;
    CSettingsDocument::READING reading;
    {
        std::lock_guard<std::mutex> files(m_fileLock);
        // A good load from SOURCE_EMPTY means neither file could be read. Outside the first start
        // that becomes an error, worded with the file's error. A refused ITEM already leaves its
        // own text in error.
        if (items.Load(path, file, error, &reading) == CLaunchArray::LOAD_OK &&
            reading.source == CSettingsDocument::SOURCE_EMPTY && !firstStart)
            error = reading.fileError;
        // Still under m_fileLock, the guard learns which file was read, and only on success, so a
        // refused load leaves the guard as it was.
        if (error.IsEmpty()) KnowWhatWasRead(path, reading.source);
    }
    // A refused load changes nothing: path, list and trouble text stay as they were.
    if (!error.IsEmpty()) {
        result.Format(u"Failed loading %s. %s.", path, error);
        g_DebugPrintf.Print(u"%s", result);
        return false;
    }
    {
        CStateChange change(m_csList, this);
        m_settings.m_strSettingsPath = path;
    }
    // There is no lock around the whole replacement; the calls inside lock for each change to the
    // list.
    ReplaceRunItems(items);
    const CString trouble = UnreadFilesText(path, reading);
    {
        CStateChange change(m_csList, this);
        m_bProfilesLoaded = true;
        m_strSettingsTrouble = trouble;
        // A successful load replaces the trouble text, even with an empty one, and drops every
        // note about files kept aside.
        m_keptNotes.clear();
    }
    if (!trouble.IsEmpty()) TellSettingsTrouble(trouble);
    // The message names the file actually read: the path with ".bak" when the backup was used.
    result.Format(u"Ok. Loaded %s.",
                  reading.source == CSettingsDocument::SOURCE_BACKUP ? path + u".bak" : path);
    return true;
}

void CRunItemList::KnowWhatWasRead(const CString& path, CSettingsDocument::SOURCE source) {
    // The guard starts over on each load, so only the file just read is marked Known; SOURCE_EMPTY
    // leaves none known.
    m_fileGuard.Forget();
    if (source == CSettingsDocument::SOURCE_FILE) m_fileGuard.Known(path);
    if (source == CSettingsDocument::SOURCE_BACKUP) m_fileGuard.Known(path + u".bak");
}

// Only files that are there and could not be read are news: a missing file is a first start.
CString CRunItemList::UnreadFilesText(const CString& path, const CSettingsDocument::READING& reading) {
    CString unread;
    // A missing main file adds nothing. For example, a broken file with no .bak gives one clause,
    // and no file and no .bak give an empty result.
    if (reading.source != CSettingsDocument::SOURCE_FILE && FileExists(path))
        unread.Format(u"its settings file %s: %s", path, reading.fileError);
    const CString backup = path + u".bak";
    // The backup clause is added only when both reads failed, joined by ", nor ". For example:
    // "could not read its settings file F: e1, nor F.bak: e2. It loaded no profiles."
    if (reading.source == CSettingsDocument::SOURCE_EMPTY && FileExists(backup))
        unread.AppendFormat(u"%s%s: %s", unread.IsEmpty() ? u"" : u", nor ", backup, reading.backupError);
    // Empty means there is nothing to tell, and LoadProfiles then clears any earlier trouble text.
    if (unread.IsEmpty()) return unread;
    CString text;
    text.Format(u"ZBEngine could not read %s.", unread);
    // For example, a broken F read from its backup gives "could not read its settings file F: e1.
    // It loaded F.bak instead."
    if (reading.source == CSettingsDocument::SOURCE_BACKUP)
        text.AppendFormat(u" It loaded %s instead.", backup);
    else
        text += u" It loaded no profiles.";
    return text;
}

// An engine started by hand in a terminal shows it there as well.
void CRunItemList::TellSettingsTrouble(const CString& text) {
    // Each trouble goes to the debug log and to the event log as an error.
    g_DebugPrintf.Print(u"%s", text);
    g_EventLog.WriteEventLog(EVENTLOG_ERROR_TYPE, text);
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a console handle, so a redirected or absent standard error
    // gets no copy.
    if (GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode)) {
        std::fprintf(stderr, "%s\n", zbw::ToUtf8(text).c_str());
        std::fflush(stderr);
    }
}

// Every item is in the list before the first is enabled, so a profile to run after is found.
// An item about to be enabled is not disabled first: Enable disables it on its way, and the
// first Disable would start watching the profile file only to have that watch replaced.
// A name met again is skipped; the names are kept in a set, since a search of the list for each
// would make a load of thousands of profiles quadratic.
void CRunItemList::ReplaceRunItems(const CArray<CLaunchItem>& items) {
    // The old items are stopped and deleted first, so the new list starts empty.
    RemoveAllRunItems();
    std::unordered_set<CString, zbw::CStringHashNoCase, zbw::CStringEqualNoCase> names;
    for (INT_PTR i = 0; i < items.GetSize(); ++i) {
        const CLaunchItem& launch = items[i];
        // Items without a profile name are skipped too. The set compares names without case, as
        // FindIndex does, so "Daily" and "DAILY" keep only the first.
        if (launch.m_strProfile.IsEmpty() || !names.insert(launch.m_strProfile).second) continue;
        CZBProjectRunItem* item = AppendRunItem(launch);
        // Disabled items are disabled at once; enabled ones wait for the second pass.
        if (!launch.m_nEnabled) item->Disable();
    }
    for (INT_PTR i = 0; i < m_items.GetSize(); ++i) {
        CZBProjectRunItem* item = m_items[i];
        // The launch item is read back from the run item, as SetInfo in AppendRunItem stored it.
        CLaunchItem launch = item->GetLaunchItem();
        if (launch.m_nEnabled) item->Enable(launch);
    }
}

// The list and the settings are copied under the lock and written without it, so neither the
// readers nor the main thread wait for the file. A file there that the engine could not read is
// first kept aside; one that cannot be kept is not written over.
bool CRunItemList::SaveSettings(LPCWSTR path, CString* result) {
    CLaunchArray items;
    CEngineSettings settings;
    {
        // Copied under m_csList, so the items and settings written all come from one moment.
        CSingleLock lock(&m_csList, TRUE);
        settings = m_settings;
        for (INT_PTR i = 0; i < m_items.GetSize(); ++i) {
            CLaunchItem launch = m_items[i]->GetLaunchItem();
            // The enabled flag saved is the item's live state, not the flag it was loaded with:
            // any state but RUNSTATE_DISABLED saves as 1.
            launch.m_nEnabled = m_items[i]->GetState() != RUNSTATE_DISABLED ? 1 : 0;
            items.Add(launch);
        }
    }
    // A null or empty path saves to the copied settings path. Saving elsewhere does not change the
    // settings path.
    CString file = path && *path ? CString(path) : settings.m_strSettingsPath;
    g_DebugPrintf.Print(u"Saving settings to XML file %s", file);
    CXMLFile document;
    CMarkup& xml = document.GetMarkup();
    // A fresh document with an empty SETTINGS. Stepping into it puts the server sections and then
    // the items inside SETTINGS, in that order.
    CSettingsDocument::MakeEmpty(xml);
    xml.IntoElement();
    WriteServerSettings(document, settings);
    CString error;
    CString text;
    bool saved = false;
    {
        std::lock_guard<std::mutex> files(m_fileLock);
        // MakeWayFor runs first, so an unreadable file already there is kept aside before being
        // written over; if it cannot be kept, nothing is written. Both steps and the backup copy
        // run under m_fileLock, which the loads also take.
        saved = MakeWayFor(file, error) && items.Save(document, file, error) == CLaunchArray::SAVE_OK;
        if (saved) {
            // After a good save the guard knows the file the engine has just written.
            m_fileGuard.Known(file);
            // The backup is refreshed only after a good save, so the .bak is only ever copied from
            // a file just saved.
            CopyToBackup(file);
        }
    }
    if (saved) {
        text.Format(u"Ok. Saved to %s.", file);
    } else {
        text.Format(u"Failed saving %s. %s.", file, error);
        g_DebugPrintf.Print(u"%s", text);
    }
    {
        CStateChange change(m_csList, this);
        // m_bSaved records the outcome of the last save, failed ones included.
        m_settings.m_bSaved = saved;
    }
    if (result) *result = text;
    return saved;
}

// The copy is left out when an unreadable ".bak" cannot be kept; the save itself stands.
void CRunItemList::CopyToBackup(const CString& file) {
    const CString backup = file + u".bak";
    CString error;
    // An unreadable .bak that cannot be kept aside is left in place; the copy is skipped and only
    // logged.
    if (!MakeWayFor(backup, error)) {
        g_DebugPrintf.Print(u"%s.", error);
        return;
    }
    // FALSE as the last argument lets the copy replace an existing .bak.
    CopyFileW(file, backup, FALSE);
    m_fileGuard.Known(backup);
}

bool CRunItemList::MakeWayFor(const CString& file, CString& error) {
    CSettingsFileGuard::WAY way;
    // MakeWay fails when a file there cannot be kept aside. A non-empty keptAs names where it was
    // moved.
    if (!m_fileGuard.MakeWay(file, way, error)) return false;
    // An empty keptAs means nothing needed moving, so there is nothing to tell.
    if (way.keptAs.IsEmpty()) return true;
    CString note;
    note.Format(
        u"The unreadable file %s (%s) is kept as %s. To get it back, mend %s and put it in the place of %s "
        u"while the engine is stopped, or put it there once mended and LOAD %s.",
        file, way.unreadable, way.keptAs, way.keptAs, file, file);
    TellSettingsTrouble(note);
    CStateChange change(m_csList, this);
    // One note per file: a new note for the same file replaces the older one, and GetEngineError
    // shows them all.
    std::erase_if(m_keptNotes, [&](const auto& kept) { return kept.first == file; });
    m_keptNotes.emplace_back(file, note);
    return true;
}

void CRunItemList::WriteServerSettings(CXMLFile& file, const CEngineSettings& s) {
    CMarkup& xml = file.GetMarkup();
    // A section is written only when the last server load found it (its marker is set). HTTP is
    // also written once a SetNewHttp call has changed it.
    if (!s.m_strTcpMarker.IsEmpty()) {
        xml.AddElement(u"TCPIP");
        xml.IntoElement();
        AddChild(xml, u"IP", s.m_strPendingTcpAddress);
        AddChild(xml, u"PORT", s.m_strPendingTcpPort);
        AddChild(xml, u"CLIENTS", s.m_strPendingTcpClients);
        AddChild(xml, u"PWD", s.m_strPendingTcpPassword);
        if (s.m_bNoTcpIp) xml.AddElement(u"NOTCPIP");
        xml.OutOfElement();
    }
    if (!s.m_strHttpMarker.IsEmpty() || s.m_bHttpChanged) {
        xml.AddElement(u"HTTP");
        xml.IntoElement();
        AddChild(xml, u"PORT", s.m_strPendingHttpPort);
        AddChild(xml, u"CLIENTS", s.m_strPendingHttpClients);
        // The HTTP password is saved as digest text. That text is 30 characters or more, so the
        // next ReadHttpSettings does not hash it again.
        AddChild(xml, u"PWD", s.m_strPendingHttpPasswordHash);
        AddChild(xml, u"REFRESH", s.m_strPendingRefresh);
        AddChild(xml, u"CHECKNEW", s.m_strPendingCheckNew);
        AddChild(xml, u"CHECKNEW_AFTERCHANGE", s.m_strPendingCheckNewAfterChange);
        if (s.m_bNoHttp) xml.AddElement(u"NOHTTP");
        xml.OutOfElement();
    }
}

bool CRunItemList::AreProfilesLoaded() {
    CSingleLock lock(&m_csList, TRUE);
    return m_bProfilesLoaded;
}

// Returns a copy, so callers read it without holding the lock.
CEngineSettings CRunItemList::GetSettings() {
    CSingleLock lock(&m_csList, TRUE);
    return m_settings;
}

// Only the descriptive fields are copied; the values read from the settings file are left as they
// are.
void CRunItemList::SetEngineInfo(const CEngineSettings& info) {
    CStateChange change(m_csList, this);
    CEngineSettings& s = m_settings;
    s.m_strVersion = info.m_strVersion;
    s.m_strCommandLine = info.m_strCommandLine;
    s.m_strSystem = info.m_strSystem;
    s.m_strAccount = info.m_strAccount;
    s.m_strComputerName = info.m_strComputerName;
    s.m_strSyncProgramPath = info.m_strSyncProgramPath;
    s.m_strLogPath = info.m_strLogPath;
    s.m_strDBPath = info.m_strDBPath;
    s.m_nSyncProgramMissing = info.m_nSyncProgramMissing;
    s.m_nSyncProgramBuild = info.m_nSyncProgramBuild;
    s.m_nService = info.m_nService;
}

void CRunItemList::SetEngineStartTime(const COleDateTime& time) {
    CStateChange change(m_csList, this);
    m_settings.m_dtEngineStart = time;
}

void CRunItemList::SetProgramFolder(const CString& folder) {
    CSingleLock lock(&m_csList, TRUE);
    m_strProgramFolder = folder;
}

CString CRunItemList::GetProgramFolder() {
    CSingleLock lock(&m_csList, TRUE);
    return m_strProgramFolder;
}

// m_strEngineError comes first, then the settings trouble, each kept note and the database's
// recovery text, joined by single blanks with empty parts left out. For example "", "A" and "B"
// give "A B".
CString CRunItemList::GetEngineError() {
    CSingleLock lock(&m_csList, TRUE);
    CString text = m_strEngineError;
    auto add = [&text](const CString& part) {
        if (part.IsEmpty()) return;
        if (!text.IsEmpty()) text += u' ';
        text += part;
    };
    add(m_strSettingsTrouble);
    for (const auto& kept : m_keptNotes) add(kept.second);
    // g_EngineDB is asked while m_csList is held.
    add(g_EngineDB.GetRecoveryText());
    return text;
}

void CRunItemList::SetEngineError(const CString& text) {
    CStateChange change(m_csList, this);
    m_strEngineError = text;
}

int CRunItemList::GetHttpPort() {
    CSingleLock lock(&m_csList, TRUE);
    return m_settings.m_nHttpPort;
}

CString CRunItemList::GetHttpFilter() {
    CSingleLock lock(&m_csList, TRUE);
    return m_settings.m_strHttpClients;
}

CString CRunItemList::GetHttpPasswordHash() {
    CSingleLock lock(&m_csList, TRUE);
    return m_settings.m_strHttpPasswordHash;
}

int CRunItemList::GetHttpCheckNew() {
    CSingleLock lock(&m_csList, TRUE);
    return m_settings.m_nCheckNew;
}

// The GetNew methods return the pending text a save would write; the plain getters return the live
// values in use now.
CString CRunItemList::GetNewHttpPort() {
    CSingleLock lock(&m_csList, TRUE);
    return m_settings.m_strPendingHttpPort;
}

CString CRunItemList::GetNewHttpFilter() {
    CSingleLock lock(&m_csList, TRUE);
    return m_settings.m_strPendingHttpClients;
}

CString CRunItemList::GetNewHttpPasswordHash() {
    CSingleLock lock(&m_csList, TRUE);
    return m_settings.m_strPendingHttpPasswordHash;
}

CString CRunItemList::GetNewHttpCheckNew() {
    CSingleLock lock(&m_csList, TRUE);
    return m_settings.m_strPendingCheckNew;
}

// Any pending HTTP change marks the section changed, so a save writes HTTP even if the file had
// none. The live values change only at the next server load.
void CRunItemList::SetNewHttpPort(const CString& text) {
    CStateChange change(m_csList, this);
    m_settings.m_strPendingHttpPort = text;
    m_settings.m_bHttpChanged = true;
}

void CRunItemList::SetNewHttpFilter(const CString& filter) {
    CStateChange change(m_csList, this);
    m_settings.m_strPendingHttpClients = filter;
    m_settings.m_bHttpChanged = true;
}

void CRunItemList::SetNewHttpPassword(const CString& password) {
    CStateChange change(m_csList, this);
    // An empty password clears the hash, which a save then leaves out. Any other text is stored
    // hashed.
    m_settings.m_strPendingHttpPasswordHash = password.IsEmpty() ? CString() : SHA1HashText(password);
    m_settings.m_bHttpChanged = true;
}

void CRunItemList::SetNewHttpCheckNew(int value) {
    CStateChange change(m_csList, this);
    // Stored as text like the other pending values; for example 5 becomes "5".
    m_settings.m_strPendingCheckNew.Format(u"%d", value);
    m_settings.m_bHttpChanged = true;
}

// ---- list operations

int CRunItemList::FindIndex(LPCWSTR name) {
    // Null matches nothing; names compare without case. There is no lock here: the callers in this
    // class either hold m_csList or run on the main thread.
    if (!name) return -1;
    for (INT_PTR i = 0; i < m_items.GetSize(); ++i)
        if (m_items[i]->GetName().CompareNoCase(name) == 0) return static_cast<int>(i);
    return -1;
}

CZBProjectRunItem* CRunItemList::Find(LPCWSTR name) {
    const int index = FindIndex(name);
    return index < 0 ? nullptr : m_items[index];
}

bool CRunItemList::InCategory(CZBProjectRunItem& item, LPCWSTR category) {
    // A null or empty category matches every item.
    return !category || !*category || item.GetCategory().CompareNoCase(category) == 0;
}

CSyncObject& CRunItemList::GetListMutex() {
    return m_csList;
}

// Both getters hand out the same lock, m_csList.
CSyncObject& CRunItemList::GetStateLock() {
    return m_csList;
}

void CRunItemList::AssertMainThread() const {
    // Checked only in builds where assert is active.
    assert(GetCurrentThreadId() == m_dwMainThread);
}

int CRunItemList::GetCount() {
    CSingleLock lock(&m_csList, TRUE);
    return static_cast<int>(m_items.GetSize());
}

bool CRunItemList::AddProfileFromXml(const CString& xml) {
    AssertMainThread();
    CLaunchItem item;
    // Text that does not parse, or an item with no profile name, is refused before anything is
    // added.
    if (!item.FromXmlText(xml) || item.m_strProfile.IsEmpty()) return false;
    // Passing false lets the item's own m_nEnabled decide.
    return AddRunItem(item, false);
}

CZBProjectRunItem* CRunItemList::AppendRunItem(const CLaunchItem& item) {
    // The run item is tied to its list before it enters it, and SetInfo runs after, outside the
    // lock.
    CZBProjectRunItem* runItem = new CZBProjectRunItem();
    runItem->SetOwnerList(this);
    {
        CStateChange change(m_csList, this);
        m_items.Add(runItem);
    }
    runItem->SetInfo(item);
    return runItem;
}

bool CRunItemList::AddRunItem(const CLaunchItem& item, bool disabled) {
    AssertMainThread();
    // A name already in the list, compared without case, refuses the add.
    if (item.m_strProfile.IsEmpty() || FindIndex(item.m_strProfile) >= 0) return false;
    CZBProjectRunItem* runItem = AppendRunItem(item);
    // A new item is enabled only when neither the caller nor its m_nEnabled says otherwise.
    if (disabled || item.m_nEnabled == 0)
        runItem->Disable();
    else
        runItem->Enable(item);
    return true;
}

// The item keeps its enabled or disabled state: an enabled item (whatever it is doing) is enabled
// again with the new settings, a disabled one stays disabled.
bool CRunItemList::UpdateProfileFromXml(const CString& xml) {
    AssertMainThread();
    CLaunchItem item;
    // The profile named in the XML is the one updated; a name not in the list gives false.
    if (!item.FromXmlText(xml)) return false;
    CZBProjectRunItem* runItem = Find(item.m_strProfile);
    if (!runItem) return false;
    // The state is read before SetInfo, so the new settings do not decide it.
    const bool enabled = runItem->GetState() != RUNSTATE_DISABLED;
    runItem->SetInfo(item);
    if (enabled)
        runItem->Enable(runItem->GetLaunchItem());
    else
        runItem->Disable();
    return true;
}

bool CRunItemList::RemoveProfile(LPCWSTR name) {
    AssertMainThread();
    CZBProjectRunItem* item = Find(name);
    if (!item) return false;
    const CString profile = item->GetName();
    // Disable stops the item while it is still in the list.
    item->Disable();
    {
        // Found again: the stop's pump may have let other items in or out.
        CStateChange change(m_csList, this);
        for (INT_PTR i = 0; i < m_items.GetSize(); ++i) {
            if (m_items[i] == item) {
                m_items.RemoveAt(i);
                break;
            }
        }
    }
    // Deleted only after it has left the list, outside the lock.
    delete item;
    // The history goes with the profile. The name was copied earlier because the item is already
    // deleted.
    DeleteRunHistory(profile);
    return true;
}

// The name is matched literally: its "*", "?" and "[" would otherwise be pattern characters and
// reach other profiles' keys.
void CRunItemList::DeleteRunHistory(const CString& name) {
    if (!g_EngineDB.BeginDBTransaction()) return;
    // Every key that begins with the escaped name and ">" is deleted in one transaction. A failed
    // delete rolls back and keeps them all.
    if (g_EngineDB.DeleteDBKeys(CEngineDB::EscapeGlob(name) + u">*"))
        g_EngineDB.CommitDBTransaction();
    else
        g_EngineDB.RollbackDBTransaction();
}

// The items leave the list first, so no reader and no chain finds one while it stops.
void CRunItemList::RemoveAllRunItems() {
    AssertMainThread();
    CArray<CZBProjectRunItem*> removed;
    {
        CStateChange change(m_csList, this);
        // The pointers move to removed, so they can be stopped and deleted after the lock is let
        // go.
        for (INT_PTR i = 0; i < m_items.GetSize(); ++i) removed.Add(m_items[i]);
        m_items.RemoveAll();
    }
    for (INT_PTR i = 0; i < removed.GetSize(); ++i) {
        removed[i]->Disable();
        delete removed[i];
    }
}

bool CRunItemList::EnableProfile(LPCWSTR name) {
    AssertMainThread();
    CZBProjectRunItem* item = Find(name);
    if (!item) return false;
    CLaunchItem launch = item->GetLaunchItem();
    // An item whose launch item has no profile name is left as it is, yet the call still reports
    // success because the item was found.
    if (!launch.m_strProfile.IsEmpty()) item->Enable(launch);
    return true;
}

void CRunItemList::EnableCategory(LPCWSTR category) {
    AssertMainThread();
    // These loops index m_items without the lock and depend on running on the main thread, which
    // is asserted.
    for (INT_PTR i = 0; i < m_items.GetSize(); ++i) {
        CZBProjectRunItem* item = m_items[i];
        if (!InCategory(*item, category)) continue;
        CLaunchItem launch = item->GetLaunchItem();
        if (!launch.m_strProfile.IsEmpty()) item->Enable(launch);
    }
}

bool CRunItemList::DisableProfile(LPCWSTR name) {
    AssertMainThread();
    CZBProjectRunItem* item = Find(name);
    if (!item) return false;
    item->Disable();
    return true;
}

void CRunItemList::DisableCategory(LPCWSTR category) {
    AssertMainThread();
    for (INT_PTR i = 0; i < m_items.GetSize(); ++i)
        if (InCategory(*m_items[i], category)) m_items[i]->Disable();
}

void CRunItemList::DisableIdleItems(LPCWSTR category) {
    AssertMainThread();
    for (INT_PTR i = 0; i < m_items.GetSize(); ++i) {
        CZBProjectRunItem* item = m_items[i];
        // Running items keep running; every other item in the category is disabled, already
        // disabled ones included.
        if (InCategory(*item, category) && item->GetState() != RUNSTATE_RUNNING) item->Disable();
    }
}

int CRunItemList::RunProfile(LPCWSTR name, int reason, const CProfileRunList* runList) {
    AssertMainThread();
    CZBProjectRunItem* item = Find(name);
    if (!item) return RUNPROFILE_NOT_FOUND;
    // Only an active item is started. For any other item the result tells a running one from one
    // that is not active.
    if (item->IsActive()) {
        item->Run(reason, runList);
        return RUNPROFILE_STARTED;
    }
    return item->GetState() == RUNSTATE_RUNNING ? RUNPROFILE_RUNNING : RUNPROFILE_NOT_ACTIVE;
}

void CRunItemList::RunCategory(LPCWSTR category) {
    AssertMainThread();
    for (INT_PTR i = 0; i < m_items.GetSize(); ++i) {
        CZBProjectRunItem* item = m_items[i];
        if (InCategory(*item, category) && item->IsActive()) item->Run(RUNREASON_MANUAL, nullptr);
    }
}

void CRunItemList::RunCategoryInSequence(LPCWSTR category) {
    AssertMainThread();
    CProfileRunList sequence;
    // The sequence holds every item of the category, in list order.
    for (INT_PTR i = 0; i < m_items.GetSize(); ++i)
        if (InCategory(*m_items[i], category)) AddProfileToRunList(sequence, m_items[i]->GetName());
    // The current index marks the entry that runs, so the item carries on with the ones after it.
    for (int i = 0; i < sequence.GetSize(); ++i) {
        sequence.SetCurrentIndex(i);
        // The first item that starts ends the loop; items that cannot start are passed over. For
        // example, with A not active and B active, index 1 becomes current and B runs, carrying on
        // with the entries after it.
        if (RunProfile(sequence[i].m_strName, RUNREASON_MANUAL, &sequence) == RUNPROFILE_STARTED) return;
    }
}

bool CRunItemList::StopProfile(LPCWSTR name) {
    AssertMainThread();
    CZBProjectRunItem* item = Find(name);
    if (!item) return false;
    item->Stop();
    return true;
}

void CRunItemList::StopCategory(LPCWSTR category) {
    AssertMainThread();
    for (INT_PTR i = 0; i < m_items.GetSize(); ++i)
        if (InCategory(*m_items[i], category)) m_items[i]->Stop();
}

bool CRunItemList::MoveProfileUp(LPCWSTR name, LPCWSTR category) {
    return MoveProfile(name, category, -1);
}

bool CRunItemList::MoveProfileDown(LPCWSTR name, LPCWSTR category) {
    return MoveProfile(name, category, 1);
}

bool CRunItemList::MoveProfile(LPCWSTR name, LPCWSTR category, int step) {
    AssertMainThread();
    // The lock is held for the whole search and swap.
    CStateChange change(m_csList, this);
    const int from = FindIndex(name);
    if (from < 0) return false;
    // Items of other categories are stepped over, and the item swaps with the nearest item of its
    // category in the step's direction. For example, with A(x) B(y) C(x), moving C up in category
    // x swaps it with A, giving C B A.
    for (int to = from + step; to >= 0 && to < m_items.GetSize(); to += step) {
        if (!InCategory(*m_items[to], category)) continue;
        CZBProjectRunItem* moved = m_items[from];
        m_items[from] = m_items[to];
        m_items[to] = moved;
        return true;
    }
    // False at the end of the list, or when no item of the category lies that way.
    return false;
}

bool CRunItemList::ResetProfileLastRuns(LPCWSTR name) {
    AssertMainThread();
    CZBProjectRunItem* item = Find(name);
    if (!item) return false;
    item->ResetLastRuns();
    return true;
}

CString CRunItemList::GetProfileNameList() {
    CSingleLock lock(&m_csList, TRUE);
    CString names;
    for (INT_PTR i = 0; i < m_items.GetSize(); ++i) {
        // Names are joined by "|" with none before the first or after the last; an empty list
        // gives an empty string.
        if (i > 0) names += u'|';
        names += m_items[i]->GetName();
    }
    return names;
}

CString CRunItemList::RUNITEM_RECORD(int index) {
    // GetProfileInfo and GetAllProfilesInfo call this while already holding m_csList, so the lock
    // must let the same thread in twice.
    CSingleLock lock(&m_csList, TRUE);
    // An index out of range, such as -1 from a failed FindIndex, gives an empty record.
    if (index < 0 || index >= m_items.GetSize()) return CString();
    CZBProjectRunItem& item = *m_items[index];
    CString record = item.GetName();
    record += kRecordSeparator;
    record.AppendFormat(u"%d", item.GetState());
    record += kRecordSeparator;
    record += item.GetStatusText();
    record += kRecordSeparator;
    record += item.GetSettingsText();
    record += kRecordSeparator;
    record += item.GetDetailsText();
    record += kRecordSeparator;
    const int percent = item.GetProgressPercent();
    // Progress shows only from 1 to 99. For 0 or 100 the field is empty, but its separator stays
    // so the fields keep their places.
    if (percent >= 1 && percent <= 99) record.AppendFormat(u"%d", percent);
    record += kRecordSeparator;
    record += item.GetLastRunHtml();
    record += kRecordSeparator;
    record += item.GetNextRunDisplayText(0, g_DateNone);
    return record;
}

CString CRunItemList::GetProfileInfo(LPCWSTR name) {
    CSingleLock lock(&m_csList, TRUE);
    return RUNITEM_RECORD(FindIndex(name));
}

CString CRunItemList::GetAllProfilesInfo() {
    CSingleLock lock(&m_csList, TRUE);
    CString records;
    for (int i = 0; i < m_items.GetSize(); ++i) {
        // Records use the same separator as their fields, so a reader splits every eight fields
        // into one record.
        if (i > 0) records += kRecordSeparator;
        records += RUNITEM_RECORD(i);
    }
    return records;
}

std::shared_ptr<const CString> CRunItemList::GetSharedLastRunsHtml(LPCWSTR name) {
    CSingleLock lock(&m_csList, TRUE);
    CZBProjectRunItem* item = Find(name);
    // The shared pointer lets the caller keep the text after the lock is let go.
    return item ? item->GetSharedLastRunsHtml() : nullptr;
}

CString CRunItemList::GetProfileRunList(LPCWSTR name, int kind, const COleDateTime& reference) {
    CSingleLock lock(&m_csList, TRUE);
    CZBProjectRunItem* item = Find(name);
    return item ? item->GetNextRunDisplayText(kind, reference) : CString();
}

bool CRunItemList::GetProfileItemXml(LPCWSTR name, CString& xml) {
    CSingleLock lock(&m_csList, TRUE);
    CZBProjectRunItem* item = Find(name);
    if (!item) return false;
    xml = item->GetLaunchItem().ToXmlText();
    return true;
}

bool CRunItemList::ProfileExists(LPCWSTR name) {
    CSingleLock lock(&m_csList, TRUE);
    return FindIndex(name) >= 0;
}

void CRunItemList::RunProfilesAtStartup() {
    AssertMainThread();
    for (INT_PTR i = 0; i < m_items.GetSize(); ++i) {
        CZBProjectRunItem* item = m_items[i];
        // Only items flagged to run at startup are started.
        if (!item->GetLaunchItem().m_nStartup) continue;
        g_DebugPrintf.Print(u"Run %s at startup.", item->GetName());
        item->RunAtStartup();
    }
}

bool CRunItemList::OpenProfileInSyncProgram(LPCWSTR name, int mode, CString& error) {
    CString program;
    // The program path comes from the registry through ReadRegStringLM; without it nothing is
    // started.
    if (!ReadRegStringLM(kSyncProgramKey, u"path", program)) {
        error = kSyncProgramMissing;
        return false;
    }
    CString profile;
    {
        CSingleLock lock(&m_csList, TRUE);
        // The name is copied under the lock in the list's own spelling, which the command line
        // then uses.
        if (CZBProjectRunItem* item = Find(name)) profile = item->GetName();
    }
    if (profile.IsEmpty()) {
        error.Format(u"Profile %s not found in ZBEngine list.", name ? name : u"");
        return false;
    }
    // For example, program P and profile Daily in OPENMODE_SETTINGS give "P" "Daily" /settings,
    // with both parts quoted so blanks in them survive.
    CString commandLine = u"\"" + program + u"\" \"" + profile + u"\"";
    switch (mode) {
        case OPENMODE_OPEN: commandLine += u" "; break;
        case OPENMODE_AUTOCOMPARE: commandLine += u" /autocompare"; break;
        case OPENMODE_SETTINGS: commandLine += u" /settings"; break;
        // An unknown mode starts nothing.
        default: error.Format(u"Unknown mode %d for opening profile %s.", mode, profile); return false;
    }
    PROCESS_INFORMATION info{};
    if (!LaunchProcess(nullptr, commandLine, nullptr, &info)) {
        error.Format(u"Unable to start Zebrodyne Pro (%s) for profile %s.", program, profile);
        return false;
    }
    // Both handles are closed at once; the engine does not wait for the program.
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    error.Empty();
    return true;
}

// The process handle is not needed: the shell start is all there is to it.
bool CRunItemList::RunProgram(LPCWSTR file) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = u"open";
    info.lpFile = file;
    info.lpParameters = u"";
    info.nShow = kShowDefault;
    if (!ShellExecuteExW(&info)) return false;
    // SEE_MASK_NOCLOSEPROCESS asks for a process handle; when the shell returns one it is closed
    // right away.
    if (info.hProcess) CloseHandle(info.hProcess);
    return true;
}

void CRunItemList::UpdateHttpItemData(CArray<CZBProjectRunItemData>& snapshots) {
    // One snapshot per item is appended under the lock, in list order, after any snapshots the
    // array already holds.
    CSingleLock lock(&m_csList, TRUE);
    for (INT_PTR i = 0; i < m_items.GetSize(); ++i) {
        const INT_PTR slot = snapshots.Add(CZBProjectRunItemData());
        snapshots[slot].Update(*m_items[i]);
    }
}
