/*
 * Serves the engine's web interface over HTTP. A request is checked in turn for completeness, for
 * its client address and for its Basic password. It is then answered as a plain file, as a page
 * kept from an earlier answer, or, under the request lock, from a snapshot of the run-item list
 * after any form or query actions have been run through CHttpActions and a template has been
 * rendered. Snapshots and kept pages carry a version built from the list's change count,
 * wall-clock windows, the settings file's write stamp, the database state and the template text,
 * and lookups compare them with a moment built from the same inputs. Engine calls reach the main
 * window by posted messages or CEngineCall sends, and both stop once shutdown begins.
 */
#include "dovrane/web/HTTPServer.h"

#include <chrono>
#include <random>

#include "common/DebugPrintf.h"
#include "common/RegUtils.h"
#include "common/SHA1Text.h"
#include "common/TextUtils.h"
#include "common/UrlCodec.h"
#include "dovrane/model/EngineDB.h"
#include "dovrane/threads/RunItemMessages.h"
#include "dovrane/web/Base64DecodeTable.h"
#include "dovrane/web/BrowsePage.h"
#include "dovrane/web/HttpActions.h"
#include "dovrane/web/HttpAnswer.h"
#include "dovrane/web/HttpRequest.h"
#include "dovrane/web/LogFileParse.h"
#include "dovrane/web/PageRefresh.h"
#include "dovrane/web/RSSPage.h"
#include "platform/base/Clock.h"
#include "platform/base/TextConvert.h"
#include "platform/classlib/SingleLock.h"
#include "platform/win32/FileApi.h"
#include "platform/win32/Registry.h"
#include "platform/win32/Thread.h"
#include "platform/win32/WinUser.h"

namespace {

// Key under which RegistryValueExists looks for values and DecideNewInstall writes its marker,
// under both the machine and the user root.
const char16_t kEngineKey[] = u"software\\ZBEngine\\ZBEngine";
// Value name whose presence under either root means the new-install notice was already decided as
// seen.
const char16_t kNewInstallValue[] = u"11000007chk";
// Template pages: IsTemplatePage lists these, and they are rendered through CPageTemplate rather
// than sent as stored bytes.
const char16_t kStatusPage[] = u"/status.htm";
const char16_t kErrorPage[] = u"/error.htm";
const char16_t kProfilePage[] = u"/profile.htm";
const char16_t kStyleSheet[] = u"/style.css";
const char16_t kFormPage[] = u"/profileform.htm";
const char16_t kLogFilePage[] = u"/logfile.htm";
const char16_t kBrowsePage[] = u"/browse.htm";
// Answered by AnswerRefreshCheck with "0" or an AJAX section, and never kept or rendered as a
// whole page.
const char16_t kRefreshCheckPage[] = u"/checkrefresh.htm";
// Answer runs no query actions for this page, so its query string only selects a place in the
// help.
const char kHelpPage[] = "/help/help.htm";
// Served with status 501 for any method other than GET and POST.
const char kNotImplementedPage[] = "/mna.html";
// UpdateLink points here, with its query placed before kUpdateFragment.
const char kUpdatePage[] = "/help/help.htm";
const char kUpdateFragment[] = "#updates";
// Compared as exact text in ProcessRequest to set bLocalClient, so only this loopback form counts
// as local.
const char kLocalClient[] = "127.0.0.1";
// The feeds have extensions, but IsPlainFile excludes them, so they are answered by AnswerFeed
// from the snapshot.
const char kRunsFeed[] = "/rss.xml";
const char kErrorsFeed[] = "/errors.xml";

// Opens kEngineKey under root for query only. It returns false when the key cannot be opened or
// the value is absent. The value's type and data are not read, so any type counts, and the key is
// closed before returning.
bool RegistryValueExists(HKEY root, LPCWSTR value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, kEngineKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    bool exists = RegQueryValueExW(key, value, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return exists;
}

// "/help/Help.HTM" gives "htm". For "/a.b/c" the dot at 2 comes before the slash at 4, so the
// result is empty, as it is for a path with no dot. A trailing dot also gives an empty string.
std::string Extension(const std::string& path) {
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    std::string extension = path.substr(dot + 1);
    for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return extension;
}

// Milliseconds truncated from microseconds, so 1,234,567 µs gives 1234. Every snapshot, moment and
// page version uses this same clock.
int64_t WallMs() {
    return zbw::WallNowMicros() / 1000;
}

// Little-endian UTF-16 bytes, two per code unit, with no byte-order mark. For example, u"0"
// (0x0030) gives 0x30 0x00. Every body labelled charset=utf-16 is made this way.
std::string Utf16Bytes(std::u16string_view text) {
    std::string bytes(text.size() * 2, '\0');
    char* at = bytes.data();
    for (char16_t unit : text) {
        *at++ = static_cast<char>(unit & 0xFF);
        *at++ = static_cast<char>(unit >> 8);
    }
    return bytes;
}

// RFC 4648 Base64 up to the first "=" or other byte outside the alphabet.
std::string DecodeBase64(const std::string& text) {
    std::string bytes;
    // bits gathers 6-bit values, and count is how many of its low bits are not yet emitted. Four
    // characters run count through 6, 12→4, 10→2 and 8→0, emitting three bytes. Two characters
    // give one byte, and 4 bits are dropped.
    int bits = 0;
    int count = 0;
    for (unsigned char ch : text) {
        // A negative table entry ends decoding, so padding and anything after it are ignored
        // rather than rejected.
        int value = g_Base64DecodeTable[ch];
        if (value < 0) break;
        bits = (bits << 6) | value;
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return bytes;
}

// Four std::random_device values, each written as 8 hex digits, give a 32-character token. The
// constructor makes it once per server, and every request's context and every RunForm call gets
// the same token.
CString MakeFormToken() {
    std::random_device random;
    CString token;
    for (int i = 0; i < 4; ++i) token.AppendFormat(u"%08x", static_cast<unsigned>(random()));
    return token;
}

}  // namespace

// Logs to the global g_DebugPrintf.
CHTTPServer::CHTTPServer() : CHTTPServer(g_DebugPrintf) {}

CHTTPServer::CHTTPServer(CDebugPrintf& log)
    : CGenericServer(log), m_log(log), m_strFormToken(MakeFormToken()) {}

// m_bStopping is set before waiting, so requests still running see CallMainWindow fail at once
// instead of waiting on the window during the wait.
CHTTPServer::~CHTTPServer() {
    m_bStopping = true;
    ShutdownAndWait();
}

// Stores every setting and clears the kept pages and the snapshot before checking the port. A port
// below 1 therefore leaves the server configured but not listening. Pages are read as encrypted
// unless a "noenc" value exists under the machine key, and the result is true only when Start
// returns nonzero.
bool CHTTPServer::StartServer(int port, const std::string& folder, const std::string& defaultPage,
                              CHttpRunItemList* list, DWORD idleTimeoutMs, HWND window, UINT message,
                              const CString& filter, const CString& passwordHash, const CString& further) {
    bool encrypted = !RegistryValueExists(HKEY_LOCAL_MACHINE, u"noenc");
    m_pages.Configure(zbw::FromUtf8(folder), encrypted);
    m_strDefaultPage = zbw::FromUtf8(defaultPage);
    m_pList = list;
    m_hWindow = window;
    m_nMessage = message;
    m_filter.SetFilter(filter);
    m_strPasswordHash = passwordHash;
    m_strSettingsFile = further;
    m_bStopping = false;
    // A start of the engine may have opened the history database again: nothing kept from before
    // is served.
    m_kept.Clear();
    m_latestSnapshot.reset();
    if (port < 1) return false;
    m_log.Print(u"Starting HTTP server on this machine on port %d", port);
    m_log.Print(u"HTTP server allows clients from %s", filter);
    m_log.Print(encrypted ? u"Using encrypted HTML pages" : u"Not using encrypted HTML pages");
    SetRequestTimeLimit(kRequestTimeLimitMs);
    return Start(static_cast<WORD>(port), idleTimeoutMs) != 0;
}

// The flag comes first, so engine calls from requests already in flight fail rather than block the
// base shutdown.
int CHTTPServer::Shutdown() {
    m_bStopping = true;
    return CGenericServer::Shutdown();
}

// A client may be waiting for the main window's answer to a call: the stop carries the calls out
// rather than leave the client to its time-out.
void CHTTPServer::OnWaitForClients() {
    // Only WM_ENGINE_CALL messages for m_hWindow are removed and dispatched, and other messages
    // stay queued. Nothing is done without a window.
    MSG message;
    while (m_hWindow && PeekMessageW(&message, m_hWindow, WM_ENGINE_CALL, WM_ENGINE_CALL, PM_REMOVE))
        DispatchMessageW(&message);
}

// The pauses are handed to each new CHttpActions in Answer, so a change takes effect from the next
// request that reaches the actions.
void CHTTPServer::SetActionPauses(DWORD changedMs, DWORD openMs, DWORD formMs) {
    m_dwChangedPauseMs = changedMs;
    m_dwOpenPauseMs = openMs;
    m_dwFormPauseMs = formMs;
}

// Fails without sending when there is no window or the server is stopping, and result is then left
// untouched. Otherwise the send waits at most ENGINE_CALL_TIMEOUT_MS.
CEngineCall::OUTCOME CHTTPServer::CallMainWindow(WPARAM code, CString& text, LRESULT& result) {
    if (!m_hWindow || m_bStopping) return CEngineCall::CALL_FAILED;
    return CEngineCall::Send(m_hWindow, code, text, ENGINE_CALL_TIMEOUT_MS, result);
}

// Returns 1 only when the message was posted. A missing window, a message id of zero or a failed
// post gives 0. code travels in wParam and lParam is 0.
int CHTTPServer::PostToMainWindow(WPARAM code) {
    if (!m_hWindow || !m_nMessage) return 0;
    return PostMessageW(m_hWindow, m_nMessage, code, 0) ? 1 : 0;
}

// The port is ignored, and only ALLOWED lets the client in. An INVALID filter expression refuses
// every client and logs the expression each time.
bool CHTTPServer::IsClientAllowed(const char* address, int) {
    CString client(address);
    m_log.PrintDebug(u"HTTP connection requested by client %s", client);
    switch (m_filter.Check(client)) {
        case CClientFilter::ALLOWED: return true;
        case CClientFilter::INVALID:
            m_log.Print(u"Invalid client expression in XML file, <HTTP> <CLIENTS> : %s",
                        m_filter.GetFilter());
            return false;
        case CClientFilter::REFUSED: break;
    }
    m_log.Print(u"HTTP connection from client %s not allowed, client IPs restricted to %s", client,
                m_filter.GetFilter());
    return false;
}

// A refused request is complete too (all of the bytes): nothing more is read, and ProcessRequest
// says why.
int CHTTPServer::IsRequestComplete(const std::string& bytes) {
    // Returns 0 while more bytes are needed. Otherwise it returns the length CheckComplete
    // reports, which the caller takes as the size of this request.
    size_t length = 0;
    if (CHttpRequest::CheckComplete(bytes, &length) == CHttpRequest::INCOMPLETE) return 0;
    return static_cast<int>(length);
}

// Gives a one-line copy for the debug log. "Authorization: Basic abc" becomes "Basic *****", and a
// value without a blank is hidden whole. Each CRLF pair is shown as the four characters \r\n.
std::string CHTTPServer::LoggedRequest(const std::string& request) {
    std::string text = request;
    // From the last, so the places of the others stay; the scheme stays readable.
    const std::vector<std::string_view> values = CHttpRequest::HeaderValues(request, "Authorization");
    for (auto value = values.rbegin(); value != values.rend(); ++value) {
        const size_t blank = value->find(' ');
        const std::string_view secret = blank == std::string_view::npos ? *value : value->substr(blank + 1);
        // The views point into request, not text, so the offset is found by pointer difference
        // against request.data().
        text.replace(static_cast<size_t>(secret.data() - request.data()), secret.size(), "*****");
    }
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\r\n") == 0) {
            shown += "\\r\\n";
            ++i;
        } else {
            shown += text[i];
        }
    }
    return shown;
}

// Returns 1 for every request. Refused or unparsable bytes get a refusal and close the connection.
// A method other than GET or POST gets 501, and a failed password gets Authorize's refusal. Plain
// files and current kept pages are answered without the request lock. Only the rest wait for the
// lock and get a snapshot and Answer.
int CHTTPServer::ProcessRequest(const std::string& bytes, std::string& response, bool& keepAlive,
                                const char* address) {
    using namespace std::chrono;
    CHttpRequest::COMPLETENESS completeness = CHttpRequest::CheckComplete(bytes);
    if (CHttpRequest::IsRefusal(completeness)) {
        LogTrace("Request refused", "ProcessRequest", static_cast<int>(bytes.size()));
        response = CHttpAnswer::Refused(CHttpRequest::RefusalStatus(completeness));
        keepAlive = false;
        return 1;
    }
    if (m_log.m_bDebug) m_log.Print(u"HTTP Request: %s", zbw::FromAnsi(LoggedRequest(bytes)));
    CHttpRequest request;
    if (!request.Parse(bytes)) {
        LogTrace("No 'space' found in Request String #2", "ParseRequest", 0);
        response = CHttpAnswer::Refused(CHttpRequest::RefusalStatus(CHttpRequest::MALFORMED));
        keepAlive = false;
        return 1;
    }
    keepAlive = request.m_bKeepAlive;
    // The count first: what the request is answered with must be at least as new as this.
    CKeptPages::MOMENT arrival;
    // Without a run-item list the change count stays 0 in every moment.
    arrival.changes = m_pList ? m_pList->GetChangeCount() : 0;
    arrival.wallMs = WallMs();
    if (!request.IsGet() && !request.IsPost()) {
        keepAlive = false;
        response = ServeFile("501 Not Implemented", kNotImplementedPage, false);
    } else if (!Authorize(request, CString(address), response)) {
        keepAlive = false;
    } else if (IsPlainFile(request)) {
        response = ServeFile("200 OK", request.m_strPath, keepAlive);
    } else if (!AnswerKept(request, address, response, keepAlive)) {
        REQUESTLOCK lock(m_requestLock, std::defer_lock);
        // Waits at most kLockPauseMs × (kLockTries + 1) ms. On a time-out the busy answer uses
        // m_nBusyCode, which the actions of the request holding the lock may have set through
        // their reference to it.
        if (!lock.try_lock_for(milliseconds(kLockPauseMs * (kLockTries + 1)))) {
            response = CHttpAnswer::Busy(m_nBusyCode);
            keepAlive = false;
            return 1;
        }
        // Cleared once the lock is held, so a busy code set during an earlier request does not
        // outlive it.
        m_nBusyCode = CHttpAnswer::BUSY_NONE;
        REQUESTSTATE state;
        state.context.bLocalClient = std::string(address) == kLocalClient;
        state.context.strClientIp = CString(address);
        state.key = PageKeyOf(request, address);
        state.arrival = arrival;
        TakeSnapshot(state);
        // While m_nActing is above zero, AnswerKept sends even shareable requests the long way, so
        // no kept page is served while actions may be changing the list.
        const bool acting = !IsShareable(request);
        if (acting) ++m_nActing;
        Answer(request, state, lock, keepAlive, response);
        if (acting) --m_nActing;
    }
    if (m_log.m_bDebug) {
        // Only the header block, up to the blank line, is logged.
        size_t headerEnd = response.find("\r\n\r\n");
        m_log.Print(u"HTTP Response: %s", zbw::FromAnsi(LoggedRequest(response.substr(0, headerEnd + 4))));
    }
    return 1;
}

// For example, "/style.css" is a plain file, while "/style.css?x=1", "/status.htm", "/" and the
// feeds are not. A POST never is.
bool CHTTPServer::IsPlainFile(const CHttpRequest& request) const {
    if (!request.IsGet() || !request.m_strQuery.empty() || request.m_strPath == "/") return false;
    CString page = zbw::FromUtf8(request.m_strPath);
    return !IsTemplatePage(page) && request.m_strPath != kRunsFeed && request.m_strPath != kErrorsFeed;
}

// Shareable requests change nothing: GET requests for the refresh check, and those whose query
// CHttpActions::OnlySelects accepts.
bool CHTTPServer::IsShareable(const CHttpRequest& request) const {
    return request.IsGet() && (zbw::FromUtf8(request.m_strPath) == kRefreshCheckPage ||
                               CHttpActions::OnlySelects(request.m_strQuery));
}

// Joins path, query and client address with U+0001, giving for example
// "/status.htm\x1sel=2\x1127.0.0.1", so each client and each query keeps its own pages. For the
// refresh check only the rpg value counts, so checks that differ only in rid share one key.
CString CHTTPServer::PageKeyOf(const CHttpRequest& request, const char* address) const {
    const CString path = zbw::FromUtf8(request.m_strPath);
    const CString query =
        path == kRefreshCheckPage ? CheckQueryOf(request).named : zbw::FromUtf8(request.m_strQuery);
    return path + u'\x1' + query + u'\x1' + CString(address);
}

// The AJAX section is kept beside the refresh identifier, under the check's key with a suffix.
CString CHTTPServer::SectionKeyOf(const CString& checkKey) {
    return checkKey + u"\x1section";
}

// Only requests that carry nothing out and find their page kept: a new-install notice still to be
// cleared, a page never kept, or a query being carried out by another request send them the
// long way.
bool CHTTPServer::AnswerKept(const CHttpRequest& request, const char* address, std::string& response,
                             bool keepAlive) {
    // A shown new-install notice must reach Answer, which cuts it on a later request, so no kept
    // page may bypass that.
    if (!IsShareable(request) || m_nActing > 0 || m_nNewInstall == NEWINSTALL_SHOWN) return false;
    const CString path = request.m_strPath == "/" ? m_strDefaultPage : zbw::FromUtf8(request.m_strPath);
    const bool check = path == kRefreshCheckPage;
    const CHECKQUERY checked = check ? CheckQueryOf(request) : CHECKQUERY{path, CString(), CString()};
    const CString& page = checked.page;
    // The browse page gets BuildBrowsePage after rendering, and the check is not a whole page, so
    // neither is looked up as one.
    if (!IsTemplatePage(page) || page == kBrowsePage || page == kRefreshCheckPage) return false;
    CKeptPages::MOMENT now = Now(page);
    // Without template text there is no moment to compare, and the long way reports the missing
    // page.
    if (!now.source) return false;
    const CString key = PageKeyOf(request, address);
    if (!check) {
        std::shared_ptr<const CKeptPages::PAGE> kept = m_kept.FindCurrent(key, now);
        if (!kept) return false;
        const std::string extension = Extension(zbw::ToUtf8(path));
        CHttpAnswer::PageTo(response, "200 OK", extension, zbw::ToUtf8(ContentTypeOf(path, extension)),
                            *kept->body, keepAlive);
        return true;
    }
    // The refresh identifier is kept without a template, so its lookup moment must have no source
    // either.
    CKeptPages::MOMENT anyTemplate = now;
    anyTemplate.source = nullptr;
    std::shared_ptr<const CKeptPages::PAGE> id = m_kept.FindCurrent(key, anyTemplate);
    if (!id) return false;
    std::shared_ptr<const CKeptPages::PAGE> section;
    // The section is only needed when the client's rid differs. If the identifiers match, "0" is
    // sent without it.
    if (id->refreshId != checked.rid && !(section = m_kept.FindCurrent(SectionKeyOf(key), now))) return false;
    response = CheckAnswer(*id, section.get(), checked.rid, keepAlive);
    return true;
}

// Gives "0" as UTF-16 when the identifiers match or there is no section, otherwise the section's
// bytes. In either case the content type is UTF-16 HTML.
std::string CHTTPServer::CheckAnswer(const CKeptPages::PAGE& id, const CKeptPages::PAGE* section,
                                     const CString& rid, bool keepAlive) {
    const std::string contentType = "text/html; charset=utf-16";
    if (id.refreshId == rid || !section)
        return CHttpAnswer::Page("200 OK", "htm", contentType, Utf16Bytes(u"0"), keepAlive);
    return CHttpAnswer::Page("200 OK", "htm", contentType, *section->body, keepAlive);
}

// An empty page leaves the source empty, as TakeSnapshot needs. The outside part always says "no
// notice", matching VersionOf for a snapshot.
CKeptPages::MOMENT CHTTPServer::Now(const CString& page) {
    CKeptPages::MOMENT now;
    now.changes = m_pList ? m_pList->GetChangeCount() : 0;
    now.wallMs = WallMs();
    if (!page.IsEmpty()) now.source = m_pages.LoadText(zbw::ToUtf8(page));
    now.outside = OutsideOf(SettingsStamp(), !g_EngineDB.IsDBOpen(), false);
    return now;
}

// Gives for example "12.34\x11.0" for stamp "12.34" with the database missing and no notice. An
// unreadable settings file gives "\x10.0".
CString CHTTPServer::OutsideOf(const CString& settingsStamp, bool databaseMissing, bool newInstall) {
    CString outside = settingsStamp;
    outside.AppendFormat(u"\x1%d.%d", databaseMissing, newInstall);
    return outside;
}

// Uses this request's own notice decision, so a page made with the notice has a version apart from
// one made without it.
CString CHTTPServer::OutsideOf(const REQUESTSTATE& state) {
    return OutsideOf(state.snapshot->settingsStamp, state.snapshot->databaseMissing,
                     state.context.bShowNewInstall);
}

// The last-write time as "high.low". It is empty when the attributes cannot be read, for example
// when the settings file is missing.
CString CHTTPServer::SettingsStamp() const {
    CString stamp;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(m_strSettingsFile, GetFileExInfoStandard, &data))
        stamp.Format(u"%u.%u", data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime);
    return stamp;
}

// The latest snapshot serves every request that finds it current, whatever it asks: it shows
// exactly what a new one would.
void CHTTPServer::TakeSnapshot(REQUESTSTATE& state) {
    // The snapshot is rebuilt only when IsCurrent rejects it against a page-less Now. Requests
    // share it by shared_ptr, and the context points into it, so state.snapshot must stay held
    // while the context is used.
    if (!m_latestSnapshot || !CKeptPages::IsCurrent(VersionOf(*m_latestSnapshot), Now(CString())))
        m_latestSnapshot = MakeSnapshot();
    state.snapshot = m_latestSnapshot;
    PAGECONTEXT& context = state.context;
    context.settings = state.snapshot->settings;
    context.pSnapshot = &state.snapshot->items;
    context.pCategories = &state.snapshot->categories;
    context.bDatabaseMissing = state.snapshot->databaseMissing;
    context.strEngineError = state.snapshot->engineError;
    context.strFormToken = m_strFormToken;
}

std::shared_ptr<const CHTTPServer::SNAPSHOT> CHTTPServer::MakeSnapshot() {
    auto snapshot = std::make_shared<SNAPSHOT>();
    // Before the texts: a later write of the file or a closed database shows as a change.
    snapshot->settingsStamp = SettingsStamp();
    snapshot->databaseMissing = !g_EngineDB.IsDBOpen();
    if (m_pList) {
        // The thread runs at the highest priority while the list mutex is held, and at the lowest
        // after the lock is released.
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
        CSingleLock lock(&m_pList->GetListMutex(), TRUE);
        // firstMs and lastMs bracket the copying of the list's texts, and VersionOf turns them
        // into a window with a tolerance of a second or a minute.
        snapshot->changes = m_pList->GetChangeCount();
        snapshot->firstMs = WallMs();
        snapshot->settings = m_pList->GetSettings();
        snapshot->engineError = m_pList->GetEngineError();
        m_pList->UpdateHttpItemData(snapshot->items);
        snapshot->lastMs = WallMs();
        lock.Unlock();
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
    } else {
        snapshot->firstMs = snapshot->lastMs = WallMs();
    }
    std::vector<CString>& categories = snapshot->categories;
    // Categories stay sorted and unique by inserting at lower_bound, so items in "B", "A", "B"
    // give ["A", "B"]. running becomes true if any item is RUNSTATE_RUNNING.
    for (INT_PTR i = 0; i < snapshot->items.GetSize(); ++i) {
        const CString& category = snapshot->items[i].GetLaunchItem().m_strCategory;
        auto at = std::lower_bound(categories.begin(), categories.end(), category);
        if (at == categories.end() || *at != category) categories.insert(at, category);
        if (snapshot->items[i].GetRunState() == RUNSTATE_RUNNING) snapshot->running = true;
    }
    // When the list gives no settings path, the file given to StartServer is used.
    if (snapshot->settings.m_strSettingsPath.IsEmpty())
        snapshot->settings.m_strSettingsPath = m_strSettingsFile;
    return snapshot;
}

CKeptPages::PAGEVERSION CHTTPServer::VersionOf(const SNAPSHOT& snapshot) {
    CKeptPages::PAGEVERSION version;
    version.changes = snapshot.changes;
    // While any item runs, the list texts carry second resolution, otherwise minute resolution.
    version.listTexts = {snapshot.firstMs, snapshot.lastMs,
                         snapshot.running ? CKeptPages::kSecondMs : CKeptPages::kMinuteMs};
    version.outside = OutsideOf(snapshot.settingsStamp, snapshot.databaseMissing, false);
    return version;
}

// Called once the page is made: its own texts of the clock (the current time, the form's start
// time), read from FillPageContext on, were read by then.
CKeptPages::PAGEVERSION CHTTPServer::VersionOf(const REQUESTSTATE& state, const CString& text) const {
    // Pages that show #CURRENT_TIME# need second resolution for their own texts, and others need
    // only minute resolution.
    const bool showsSeconds = text.Find(u"#CURRENT_TIME#") >= 0;
    CKeptPages::PAGEVERSION version = VersionOf(*state.snapshot);
    // The window for the page's own texts runs from FillPageContext's clock reading to now.
    version.ownTexts = {state.pageClockMs, WallMs(),
                        showsSeconds ? CKeptPages::kSecondMs : CKeptPages::kMinuteMs};
    version.source = state.source;
    version.outside = OutsideOf(state);
    return version;
}

// Starts from the moment taken before the lock was waited for, so the page is judged against what
// the request saw when it arrived.
CKeptPages::MOMENT CHTTPServer::ArrivalOf(const REQUESTSTATE& state) const {
    CKeptPages::MOMENT arrival = state.arrival;
    arrival.source = state.source;
    arrival.outside = OutsideOf(state);
    return arrival;
}

// With no password hash, every request passes. Otherwise the header must begin with exactly "Basic
// ". Only the text after the first colon of the decoded credentials is hashed, so "admin:secret"
// checks "secret" and the user name is ignored. Credentials without a colon are wrong.
bool CHTTPServer::Authorize(const CHttpRequest& request, const CString& address, std::string& refusal) {
    if (m_strPasswordHash.IsEmpty()) return true;
    m_log.PrintDebug(u"Password required for HTTP access...");
    std::string header = request.GetHeader("Authorization");
    if (header.rfind("Basic ", 0) != 0) {
        m_log.PrintDebug(u"Authorization not sent by browser");
        refusal = CHttpAnswer::Unauthorized();
        return false;
    }
    // A guess that comes before its delay has passed is refused unjudged, so guessing keeps the
    // throttle's pace while no thread waits for it. The throttle judges and notes in one step, so
    // guesses in parallel cannot all pass before one is noted, and a browser's parallel requests
    // with the right password are all served.
    const std::string credentials = DecodeBase64(header.substr(6));
    const size_t colon = credentials.find(':');
    auto right = [&] {
        return colon != std::string::npos &&
               SHA1HashText(zbw::FromUtf8(credentials.substr(colon + 1))) == m_strPasswordHash;
    };
    int failures = 0;
    // Judge reports a wait above zero when the guess came too early, and it gives failures as the
    // run of consecutive failures from this address. A failure count of 0 means the password was
    // right.
    const DWORD wait = m_loginThrottle.Judge(address, GetTickCount(), right, failures);
    if (wait > 0) {
        m_log.PrintDebug(u"HTTP password from %s not checked: its next try is due in %d ms", address,
                         static_cast<int>(wait));
        refusal = CHttpAnswer::TooManyTries(wait);
        return false;
    }
    if (failures == 0) {
        m_log.PrintDebug(u"HTTP password validated");
        return true;
    }
    m_log.PrintDebug(u"Invalid HTTP password");
    m_log.PrintDebug(u"HTTP login failure %d in a row from %s", failures, address);
    refusal = CHttpAnswer::Unauthorized();
    return false;
}

// The root path maps to the default page, and the feeds are answered before any action runs.
// Without a list the page is served with no actions. Otherwise a POST runs RunForm with the site
// headers and the form token, and a GET with a query runs RunQuery, except on the help page and
// the refresh check.
void CHTTPServer::Answer(CHttpRequest& request, REQUESTSTATE& state, REQUESTLOCK& lock, bool& keepAlive,
                         std::string& response) {
    PAGECONTEXT& context = state.context;
    std::string path = request.m_strPath == "/" ? zbw::ToUtf8(m_strDefaultPage) : request.m_strPath;
    if (request.IsPost() && request.m_strQuery.empty())
        LogTrace("No data found in POST request", "ParseRequest", 0);
    context.strPage = zbw::FromUtf8(path);
    if (path == kRunsFeed || path == kErrorsFeed) {
        response = AnswerFeed(request, state, keepAlive);
        return;
    }
    bool refreshCheck = context.strPage == kRefreshCheckPage;
    // A notice shown once is cut by the next request that is not a refresh check, so it appears on
    // one page view only.
    if (!refreshCheck && m_nNewInstall == NEWINSTALL_SHOWN && m_bNewInstallShownOnce)
        m_nNewInstall = NEWINSTALL_CUT;
    context.strCurrentLink = HtmlEscape(zbw::FromUtf8(
        request.m_strPath + (request.m_strUrlQuery.empty() ? "" : "?" + request.m_strUrlQuery)));
    if (!m_pList) {
        ServePage("200 OK", path, state, lock, request.IsGet(), keepAlive, response);
        return;
    }
    CHttpActions::REQUESTSITE site{request.GetHeader("Origin"), request.GetHeader("Referer"),
                                   request.m_strHost, request.GetHeader("Sec-Fetch-Site")};
    CHttpActions actions(
        *m_pList,
        {[this](WPARAM code) { return PostToMainWindow(code); },
         [this](WPARAM code, CString& text, LRESULT& result) { return CallMainWindow(code, text, result); }},
        context, m_nBusyCode);
    actions.SetPauses(m_dwChangedPauseMs, m_dwOpenPauseMs, m_dwFormPauseMs);
    CHttpActions::ANSWER answer = CHttpActions::ANSWER_PAGE;
    if (request.IsPost()) {
        answer = actions.RunForm(path, request.m_strQuery, request.m_strUrlQuery, site, m_strFormToken);
    } else if (!request.m_strQuery.empty() && path != kHelpPage && !refreshCheck) {
        answer = actions.RunQuery(request.m_strQuery, site);
    }
    // Both redirects send the browser to the location the actions chose, and no page is rendered.
    if (answer == CHttpActions::ANSWER_NO_CONTENT) {
        response = CHttpAnswer::Redirect("204 No Content", actions.Location(), keepAlive);
        return;
    }
    if (answer == CHttpActions::ANSWER_SEE_OTHER) {
        response = CHttpAnswer::Redirect("303 See Other", actions.Location(), keepAlive);
        return;
    }
    if (refreshCheck) {
        response = AnswerRefreshCheck(request, actions, state, keepAlive);
        return;
    }
    // A requested log file is rendered into the context here, before the page that shows it.
    if (!context.strFileName.IsEmpty())
        context.strFileContent =
            RenderFileContent(context.strFileName, context.strFileRunId, context.nFilePage);
    // Actions that changed nothing (selections) leave a page that may be kept.
    bool cacheable = request.IsGet() && context.strErrorText.IsEmpty() && context.strFileName.IsEmpty() &&
                     context.strPage != kBrowsePage;
    ServePage("200 OK", zbw::ToUtf8(context.strPage), state, lock, cacheable, keepAlive, response);
}

std::string CHTTPServer::AnswerFeed(const CHttpRequest& request, const REQUESTSTATE& state, bool keepAlive) {
    const int kind = request.m_strPath == kErrorsFeed ? CRSSPage::FEED_ERRORS : CRSSPage::FEED_RUNS;
    CString feed =
        CRSSPage().BuildFeed(state.snapshot->items, u"http://" + zbw::FromUtf8(request.m_strHost), kind);
    return CHttpAnswer::Page("200 OK", "xml", "text/xml;", Utf16Bytes(feed.GetStdString()), keepAlive);
}

// "0" while the page named by rpg shows what it showed when it got the identifier rid, else its
// AJAX section as it is now. rpg is the page's path and query; only its selections count.
std::string CHTTPServer::AnswerRefreshCheck(const CHttpRequest& request, CHttpActions& actions,
                                            REQUESTSTATE& state, bool keepAlive) {
    const CHECKQUERY check = CheckQueryOf(request);
    const CString& page = check.page;
    // Pages that are not refreshable, not templates, or the check itself get 404.
    if (!IsRefreshablePage(page) || !IsTemplatePage(page) || page == kRefreshCheckPage)
        return CHttpAnswer::NotFound(zbw::ToUtf8(page));
    const int queryAt = check.named.Find(u'?');
    // The selections in rpg's query are run so the selected profile matches the page the client
    // shows.
    if (queryAt >= 0) actions.RunSelections(zbw::ToUtf8(check.named.Mid(queryAt + 1)));
    state.context.strPage = page;
    state.context.strCurrentLink = HtmlEscape(check.named);
    std::shared_ptr<const CKeptPages::PAGE> id = KeptRefreshId(state);
    // A matching identifier answers "0" without loading the template.
    if (id->refreshId == check.rid) return CheckAnswer(*id, nullptr, check.rid, keepAlive);
    std::shared_ptr<const CString> text = LoadTemplate(zbw::ToUtf8(page), state);
    if (!text) return CHttpAnswer::NotFound(zbw::ToUtf8(page));
    return CheckAnswer(*id, KeptSection(*text, state).get(), check.rid, keepAlive);
}

// Takes rpg and rid from the query, and a later repeat of either wins. rpg "/status.htm?sel=3"
// gives page "/status.htm", and an empty or "/" page becomes the default page.
CHTTPServer::CHECKQUERY CHTTPServer::CheckQueryOf(const CHttpRequest& request) const {
    CHECKQUERY check;
    for (const auto& [key, value] : CHttpActions::SplitQuery(request.m_strQuery)) {
        if (key == u"rpg") check.named = value;
        if (key == u"rid") check.rid = value;
    }
    const int queryAt = check.named.Find(u'?');
    check.page = queryAt < 0 ? check.named : check.named.Left(queryAt);
    if (check.page.IsEmpty() || check.page == u"/") check.page = m_strDefaultPage;
    return check;
}

// The identifier depends on the snapshot alone: it is kept without a template.
std::shared_ptr<const CKeptPages::PAGE> CHTTPServer::KeptRefreshId(REQUESTSTATE& state) {
    CKeptPages::MOMENT arrival = state.arrival;
    // The snapshot's outside part, with no notice, matches the page-less moment AnswerKept looks
    // up with.
    arrival.outside = VersionOf(*state.snapshot).outside;
    return m_kept.Get(state.key, arrival, [&] {
        auto id = std::make_shared<CKeptPages::PAGE>();
        id->refreshId = CurrentRefreshId(state);
        id->version = VersionOf(*state.snapshot);
        return id;
    });
}

std::shared_ptr<const CKeptPages::PAGE> CHTTPServer::KeptSection(const CString& text, REQUESTSTATE& state) {
    // The whole template is rendered with refresh tags off, then the AJAX section is cut out, and
    // the refresh identifier and AJAX tags are filled into that section alone.
    return m_kept.Get(SectionKeyOf(state.key), ArrivalOf(state), [&] {
        auto section = std::make_shared<CKeptPages::PAGE>();
        FillPageContext(state, state.context.strPage, text);
        state.context.bRefreshTags = false;
        std::u16string expanded;
        Render(text, state.context, expanded);
        CString part = ExtractAjaxSection(CString(std::move(expanded)));
        section->refreshId = CurrentRefreshId(state);
        ReplaceRefreshId(part, section->refreshId);
        ReplaceAjaxTags(part, state.context.strCurrentLink);
        section->body = std::make_shared<const std::string>(Utf16Bytes(part.GetStdString()));
        section->version = VersionOf(state, text);
        return section;
    });
}
// Built from the items, the selected profile, the settings stamp and the engine start text. The
// start text is empty when the start time is not valid.
CString CHTTPServer::CurrentRefreshId(const REQUESTSTATE& state) const {
    const COleDateTime& started = state.context.settings.m_dtEngineStart;
    return ComputeRefreshId(state.snapshot->items, state.context.nSelectedProfile,
                            state.snapshot->settingsStamp,
                            started.GetStatus() == COleDateTime::valid ? started.Format() : CString());
}

bool CHTTPServer::IsTemplatePage(const CString& path) const {
    for (const char16_t* page :
         {kStatusPage, kErrorPage, kProfilePage, kFormPage, kLogFilePage, kBrowsePage, kRefreshCheckPage}) {
        if (path == page) return true;
    }
    return false;
}

// Template pages and the refresh check are UTF-16 HTML, and the style sheet is CSS. Anything else
// takes its MIME type from the extension.
CString CHTTPServer::ContentTypeOf(const CString& path, const std::string& extension) const {
    if (IsTemplatePage(path) && path != kRefreshCheckPage) return u"text/html; charset=utf-16";
    if (path == kStyleSheet) return u"text/css;";
    if (path == kRefreshCheckPage) return u"text/html; charset=utf-16";
    return zbw::FromUtf8(m_mime.Lookup(extension));
}

std::string CHTTPServer::ServeFile(const std::string& status, const std::string& path, bool keepAlive) {
    std::string extension = Extension(path);
    std::string contentType = zbw::ToUtf8(ContentTypeOf(zbw::FromUtf8(path), extension));
    std::shared_ptr<const std::string> bytes = LoadPage(path);
    // A missing or unreadable file gives 404 with status ignored.
    if (!bytes) return CHttpAnswer::NotFound(path);
    return CHttpAnswer::Page(status, extension, contentType, *bytes, keepAlive);
}

// The request lock is released once the page no longer needs the engine: a cacheable page is
// rendered (or taken from the kept pages) beside other requests.
void CHTTPServer::ServePage(const std::string& status, const std::string& path, REQUESTSTATE& state,
                            REQUESTLOCK& lock, bool cacheable, bool keepAlive, std::string& response) {
    CString page = zbw::FromUtf8(path);
    // A page that is not a template needs no snapshot, so the lock is released before the file is
    // read.
    if (!IsTemplatePage(page)) {
        lock.unlock();
        response = ServeFile(status, path, keepAlive);
        return;
    }
    std::string extension = Extension(path);
    std::string contentType = zbw::ToUtf8(ContentTypeOf(page, extension));
    std::shared_ptr<const CString> text = LoadTemplate(path, state);
    if (!text) {
        response = CHttpAnswer::NotFound(path);
        return;
    }
    FillPageContext(state, page, *text);
    // Refresh tags are on only when the template contains an AJAX section start.
    state.context.bRefreshTags = text->Find(kAjaxSectionStart) >= 0;
    if (cacheable) {
        lock.unlock();
        CHttpAnswer::PageTo(response, status, extension, contentType, *KeptPage(*text, state)->body,
                            keepAlive);
        return;
    }
    // A page that is not cacheable is rendered under the lock, with its identifier taken from the
    // current snapshot.
    if (state.context.bRefreshTags) state.context.strRefreshId = CurrentRefreshId(state);
    std::u16string expanded;
    Render(*text, state.context, expanded);
    if (page == kBrowsePage) {
        CString browse(std::move(expanded));
        // The browse page lists the folder from the context, and the local-client flag is passed
        // along.
        BuildBrowsePage(browse, state.context.strBrowseFolder, state.context.bLocalClient);
        response =
            CHttpAnswer::Page(status, extension, contentType, Utf16Bytes(browse.GetStdString()), keepAlive);
        return;
    }
    response = CHttpAnswer::Page(status, extension, contentType, Utf16Bytes(expanded), keepAlive);
}

std::shared_ptr<const std::string> CHTTPServer::LoadPage(const std::string& path) {
    bool cached = false;
    std::shared_ptr<const std::string> bytes = m_pages.Load(path, &cached);
    LogLoad(path, bytes != nullptr, cached);
    return bytes;
}

// The template text is stored in state for the page version, and the new-install decision is made
// afresh for each template.
std::shared_ptr<const CString> CHTTPServer::LoadTemplate(const std::string& path, REQUESTSTATE& state) {
    bool cached = false;
    state.source = m_pages.LoadText(path, &cached);
    LogLoad(path, state.source != nullptr, cached);
    if (state.source) state.context.bShowNewInstall = DecideNewInstall(*state.source);
    return state.source;
}

// Logs only in debug mode, with the mapped file name for a found file and the request path for a
// missing one.
void CHTTPServer::LogLoad(const std::string& path, bool found, bool cached) {
    if (!m_log.m_bDebug) return;
    CString fileName;
    m_pages.MapPath(path, fileName);
    if (!found)
        m_log.Print(u"HTTP File %s not found", zbw::FromUtf8(path));
    else
        m_log.Print(cached ? u"HTTP Caching file %s" : u"HTTP Loading file %s", fileName);
}

void CHTTPServer::FillPageContext(REQUESTSTATE& state, const CString& page, const CString& text) const {
    const int selected = state.context.nSelectedProfile;
    // Last-runs HTML is fetched only when the template uses it and the selected index lies within
    // the snapshot's items.
    if (m_pList && selected >= 0 && selected < state.snapshot->items.GetSize() &&
        text.Find(u"#PROFILE_LASTRUNS#") >= 0)
        state.context.pSelectedLastRuns =
            m_pList->GetSharedLastRunsHtml(state.snapshot->items[selected].GetName());
    state.context.strPage = page;
    state.context.strUpdateLink = UpdateLink(state.context.settings);
    // The clock is read before the time text is made, so the version's own-text window starts no
    // later than the time shown.
    state.pageClockMs = WallMs();
    state.context.strCurrentTime = RefreshTimeText();
}

// The query goes before the fragment, so the browser lands on the section.
CString CHTTPServer::UpdateLink(const CEngineSettings& settings) const {
    CString link;
    // The version is URL-encoded, zbengvert is always "1", and the build number is given in
    // decimal.
    link.Format(u"&nbsp;<a href='%hs?zbengvern=%s&zbengvert=%s&zbvern=%d%hs'>Check for Updates</a>",
                kUpdatePage, CString(UrlEncode(settings.m_strVersion).c_str()), u"1",
                settings.m_nSyncProgramBuild, kUpdateFragment);
    return link;
}

void CHTTPServer::Render(const CString& text, const PAGECONTEXT& context, std::u16string& out) const {
    // A fresh CPageTemplate expands the text against this context into out.
    CPageTemplate(context).Expand(text, out);
}

// Made once per version: the requests that find this version being made wait for it. The kept
// pages hold one version of each page with the snapshot it was made from, so what they keep stays
// within a few snapshots and pages.
std::shared_ptr<const CKeptPages::PAGE> CHTTPServer::KeptPage(const CString& text, REQUESTSTATE& state) {
    return m_kept.Get(state.key, ArrivalOf(state), [&] {
        auto page = std::make_shared<CKeptPages::PAGE>();
        // The identifier is computed inside the maker, so it matches the snapshot this version
        // renders.
        if (state.context.bRefreshTags) state.context.strRefreshId = CurrentRefreshId(state);
        std::u16string expanded;
        Render(text, state.context, expanded);
        page->body = std::make_shared<const std::string>(Utf16Bytes(expanded));
        page->refreshId = state.context.strRefreshId;
        page->version = VersionOf(state, text);
        return page;
    });
}

// Templates without #IF_NEWINSTALL# only report whether the notice is currently shown. The first
// template with the tag decides once. A value under either root means seen, so the notice is cut.
// Otherwise "1" is written under both roots and the notice is shown. Answer then cuts it on the
// next request that is not a check.
bool CHTTPServer::DecideNewInstall(const CString& page) {
    if (page.Find(u"#IF_NEWINSTALL#") < 0) return m_nNewInstall == NEWINSTALL_SHOWN;
    if (m_nNewInstall == NEWINSTALL_UNDECIDED) {
        bool seen = RegistryValueExists(HKEY_LOCAL_MACHINE, kNewInstallValue) ||
                    RegistryValueExists(HKEY_CURRENT_USER, kNewInstallValue);
        if (!seen) {
            WriteRegStringLM(kEngineKey, kNewInstallValue, u"1");
            WriteRegStringCU(kEngineKey, kNewInstallValue, u"1");
        }
        m_nNewInstall = seen ? NEWINSTALL_CUT : NEWINSTALL_SHOWN;
    }
    if (m_nNewInstall == NEWINSTALL_SHOWN) m_bNewInstallShownOnce = true;
    return m_nNewInstall == NEWINSTALL_SHOWN;
}
