// CHTTPServer: the engine's HTTP/1.1 server on the socket server base. For each request it
// takes a snapshot of the engine settings and of every run item's display texts, checks the
// Basic password, carries out the query's actions, loads the page from the page folder (through
// the cache, decrypted when pages are kept encrypted), expands its templates and answers.
//
// A rendered page is kept (as the bytes of its answer, converted once) and served again while
// it shows what the engine shows: the run-item list's change count is where it was when the
// page's texts were read (every change a page can show moves it, HttpRunItemList.h), the clock
// has not turned the second or minute its texts show (the second while a profile runs or where
// the page shows the time), and the page's template, the settings file's time stamp and the
// engine's flags are the same. Such a request is answered from the kept bytes without a snapshot
// and without the request lock: it costs the look-ups of the kept page, the template and the
// settings file's time stamp. A page whose state changed is rendered again, so no page is served
// stale; each version is rendered once, and the requests that arrive meanwhile wait for it
// (KeptPages.h) unless it began from an older state than theirs. A snapshot is taken again only
// when the one taken last is no longer current in the same sense. The refresh check keeps the
// page-refresh identifier the same way, and the AJAX section it answers once it differs.
//
// Threads: StartServer, Shutdown and the destructor belong to the owner (the main thread of
// the application object). The client threads take the request lock only for what must be
// serialised: the snapshot of the engine's state and the query's actions (a request with
// actions keeps it to its answer, and while one carries out its query no kept page is served:
// the others wait for it). Files, kept pages and the rendering of a page without actions run in
// parallel; the page files and the kept pages have small locks of their own. A request that
// waits for the request lock longer than about 10 s gets the busy page. Engine commands go to the
// main window as calls with a bounded wait (EngineCall.h). While Shutdown waits for client
// threads, the owner thread carries out the calls they made, so a request that waits for one
// cannot hold the stop up; calls made once the stop has begun fail at once.
//
// Bounds: a request line of at most 8 KiB, headers of at most 16 KiB, bodies of at most 1 MiB
// (beyond them, or unreadable: 414, 431, 413 or 400, then the connection closes), a request
// complete within 30 s of its first byte, idle connections closed after the idle time-out. The
// Basic credentials never reach the log. Failures are answers (400, 401, 404, 413, 414, 431,
// 501, the busy page) or a closed connection; nothing throws.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dovrane/model/EngineSettings.h"
#include "dovrane/threads/ZBProjectRunItemData.h"
#include "dovrane/web/ClientFilter.h"
#include "dovrane/web/EngineCall.h"
#include "dovrane/web/GenericServer.h"
#include "dovrane/web/HttpRunItemList.h"
#include "dovrane/web/KeptPages.h"
#include "dovrane/web/LoginThrottle.h"
#include "dovrane/web/MimeTable.h"
#include "dovrane/web/PageFiles.h"
#include "dovrane/web/PageTemplate.h"
#include "platform/base/CString.h"
#include "platform/classlib/Array.h"

class CDebugPrintf;
class CHttpActions;
class CHttpRequest;

class CHTTPServer : public CGenericServer {
   public:
    static constexpr DWORD kRequestTimeLimitMs = 30000;
    static constexpr int kLockTries = 1000;
    static constexpr DWORD kLockPauseMs = 10;

    CHTTPServer();
    // Traces and debug lines go to log; it must outlive the server.
    explicit CHTTPServer(CDebugPrintf& log);
    ~CHTTPServer() override;

    // False when the port is below 1 or the socket server does not start. folder is the page
    // folder, defaultPage the page of "/"; further is the settings file path (kept for the pages).
    bool StartServer(int port, const std::string& folder, const std::string& defaultPage,
                     CHttpRunItemList* list, DWORD idleTimeoutMs, HWND window, UINT message,
                     const CString& filter, const CString& passwordHash, const CString& further);
    int Shutdown();

    // The engine command to the main window with the bounded wait (EngineCall.h); CALL_FAILED
    // without window or once the stop has begun.
    CEngineCall::OUTCOME CallMainWindow(WPARAM code, CString& text, LRESULT& result);
    // 1 when posted.
    int PostToMainWindow(WPARAM code);

    bool IsClientAllowed(const char* address, int port);
    // The request text as the debug log shows it: CR LF as "\r\n", credentials masked.
    static std::string LoggedRequest(const std::string& request);

    // Test hooks: the pauses of the actions and the per-run form token.
    void SetActionPauses(DWORD changedMs, DWORD openMs, DWORD formMs);
    const CString& GetFormToken() const { return m_strFormToken; }

   protected:
    int OnAccept(const char* address, int port) override { return IsClientAllowed(address, port) ? 1 : 0; }
    int OnDataSent(DWORD) override { return 0; }
    int IsRequestComplete(const std::string& bytes) override;
    int ProcessRequest(const std::string& request, std::string& response, bool& keepAlive,
                       const char* address) override;
    void OnWaitForClients() override;

   private:
    // The engine's state as a request saw it, shared by every request that finds it still current.
    struct SNAPSHOT {
        CArray<CZBProjectRunItemData> items;
        std::vector<CString> categories;  // sorted, distinct
        CEngineSettings settings;
        CString settingsStamp;  // the settings file's last write time
        CString engineError;
        bool databaseMissing = false;
        unsigned long long changes = 0;  // the list's change count as the texts were read
        int64_t firstMs = 0;             // the clock as they were read, from first to last
        int64_t lastMs = 0;
        bool running = false;  // a profile runs: its status shows the seconds it has run
    };
    // What one request works on: its snapshot, the selection and the page's texts, the page it
    // asks for (path, query and client) and the engine as it arrived.
    struct REQUESTSTATE {
        std::shared_ptr<const SNAPSHOT> snapshot;
        PAGECONTEXT context;
        CString key;
        CKeptPages::MOMENT arrival;
        std::shared_ptr<const CString> source;  // the page's template
        int64_t pageClockMs = 0;                // the clock as the page's own texts began to read it
    };
    using REQUESTLOCK = std::unique_lock<std::timed_mutex>;
    // Values of m_nNewInstall.
    enum { NEWINSTALL_UNDECIDED = 0, NEWINSTALL_SHOWN = 1, NEWINSTALL_CUT = 2 };

    void TakeSnapshot(REQUESTSTATE& state);
    std::shared_ptr<const SNAPSHOT> MakeSnapshot();
    // address: the client's, whose wrong passwords the throttle counts. False with the answer in
    // refusal: 401 for a missing or judged wrong password, 429 for one not judged yet.
    bool Authorize(const CHttpRequest& request, const CString& address, std::string& refusal);
    // A file answered without the request lock: no actions, no snapshot.
    bool IsPlainFile(const CHttpRequest& request) const;
    // A page, refresh check or feed whose query carries nothing out.
    bool IsShareable(const CHttpRequest& request) const;
    // A kept page or refresh check still current, answered into response; false when there is
    // none and the request goes the way of the others.
    bool AnswerKept(const CHttpRequest& request, const char* address, std::string& response, bool keepAlive);
    // The answer goes into response, whose buffer a kept page reuses.
    void Answer(CHttpRequest& request, REQUESTSTATE& state, REQUESTLOCK& lock, bool& keepAlive,
                std::string& response);
    std::string ServeFile(const std::string& status, const std::string& path, bool keepAlive);
    void ServePage(const std::string& status, const std::string& path, REQUESTSTATE& state, REQUESTLOCK& lock,
                   bool cacheable, bool keepAlive, std::string& response);
    std::string AnswerFeed(const CHttpRequest& request, const REQUESTSTATE& state, bool keepAlive);
    std::string AnswerRefreshCheck(const CHttpRequest& request, CHttpActions& actions, REQUESTSTATE& state,
                                   bool keepAlive);
    // "0" while rid is the kept identifier, else the kept section.
    static std::string CheckAnswer(const CKeptPages::PAGE& id, const CKeptPages::PAGE* section,
                                   const CString& rid, bool keepAlive);
    // A page file's bytes, through the cache; null when there is none.
    std::shared_ptr<const std::string> LoadPage(const std::string& path);
    void LogLoad(const std::string& path, bool found, bool cached);
    // A template page's text, converted once per version of its file; the new-install decision is
    // made from it (under the request lock).
    std::shared_ptr<const CString> LoadTemplate(const std::string& path, REQUESTSTATE& state);
    // The template with its loops and tags filled in, appended to out.
    void Render(const CString& text, const PAGECONTEXT& context, std::u16string& out) const;
    // The page the request asks for, from the kept pages while current, else rendered once for it
    // and the requests that wait for it.
    std::shared_ptr<const CKeptPages::PAGE> KeptPage(const CString& text, REQUESTSTATE& state);
    // The refresh check's identifier and section, the same way.
    std::shared_ptr<const CKeptPages::PAGE> KeptRefreshId(REQUESTSTATE& state);
    std::shared_ptr<const CKeptPages::PAGE> KeptSection(const CString& text, REQUESTSTATE& state);
    // The engine now, as a kept version of page (a template page; empty: a snapshot) is compared
    // with.
    CKeptPages::MOMENT Now(const CString& page);
    // What a snapshot shows, and what a page made from the request's snapshot and template text
    // shows (to the second where the text shows the current time).
    static CKeptPages::PAGEVERSION VersionOf(const SNAPSHOT& snapshot);
    CKeptPages::PAGEVERSION VersionOf(const REQUESTSTATE& state, const CString& text) const;
    // The request's arrival with what its own page was made from.
    CKeptPages::MOMENT ArrivalOf(const REQUESTSTATE& state) const;
    // Which page a request asks for: its path, the query (the refresh check: the page it names)
    // and the client.
    CString PageKeyOf(const CHttpRequest& request, const char* address) const;
    // What a refresh check asks: the page it names (its path; "/" or none: the default page),
    // that page's path and query as named (rpg), and the identifier the browser has (rid).
    struct CHECKQUERY {
        CString page;
        CString named;
        CString rid;
    };
    CHECKQUERY CheckQueryOf(const CHttpRequest& request) const;
    static CString SectionKeyOf(const CString& checkKey);
    // The settings file's time stamp, the database and the new-install mark, as one text.
    static CString OutsideOf(const CString& settingsStamp, bool databaseMissing, bool newInstall);
    // The same, as the request's own page shows it.
    static CString OutsideOf(const REQUESTSTATE& state);
    CString SettingsStamp() const;
    // text is the page's template: the selected profile's history is taken only when it shows it.
    void FillPageContext(REQUESTSTATE& state, const CString& page, const CString& text) const;
    CString UpdateLink(const CEngineSettings& settings) const;
    // The page-refresh identifier of what the request's page shows.
    CString CurrentRefreshId(const REQUESTSTATE& state) const;
    bool IsTemplatePage(const CString& path) const;
    CString ContentTypeOf(const CString& path, const std::string& extension) const;
    bool DecideNewInstall(const CString& page);

    CDebugPrintf& m_log;
    CMimeTable m_mime;
    CPageFiles m_pages;
    CClientFilter m_filter;
    CString m_strDefaultPage;
    CString m_strPasswordHash;
    CString m_strSettingsFile;
    CString m_strFormToken;
    CHttpRunItemList* m_pList = nullptr;
    HWND m_hWindow = nullptr;
    UINT m_nMessage = 0;
    std::atomic<bool> m_bStopping{false};
    DWORD m_dwChangedPauseMs = 100;
    DWORD m_dwOpenPauseMs = 2000;
    DWORD m_dwFormPauseMs = 300;
    // Wrong passwords per client address; takes its own small lock.
    CLoginThrottle m_loginThrottle;
    // Read by requests that wait for the lock, to say what the engine is busy with.
    std::atomic<int> m_nBusyCode{0};

    // The request lock serialises the snapshots and the actions; what follows it is its.
    std::timed_mutex m_requestLock;
    std::shared_ptr<const SNAPSHOT> m_latestSnapshot;
    bool m_bNewInstallShownOnce = false;
    // Written under the request lock, read by the requests that answer kept pages.
    std::atomic<int> m_nNewInstall{NEWINSTALL_UNDECIDED};
    // Requests carrying out their query now: kept pages wait for them.
    std::atomic<int> m_nActing{0};

    CKeptPages m_kept;
};
