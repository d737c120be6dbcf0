// CKeptPages: the web server's rendered pages, kept for the requests that follow. Each page
// (its path, query and client: the key) is kept in one version, served again while it shows what
// the engine shows now, and made once per version: a request that arrives while the page is being
// made waits for it and takes it, unless it was begun from an older state than the one the
// request arrived at.
//
// What a version shows is told by its PAGEVERSION: the run-item list's change count when its texts
// were read (HttpRunItemList.h), the clock as its texts read it (the list's texts and the page's
// own, such as the current time, each to its unit: the second or the minute; texts read across a
// turn of their unit are never current), the page's template (kept alive, so its address names
// it) and everything else the server folds into one text (the settings file's time stamp and
// such). A MOMENT is the same seen by a request.
//
// Threads: any. A small lock guards the table, and each page has a lock of its own that its maker
// holds while it makes it, so different pages are made beside each other. At most kPages pages
// are kept; the one used longest ago gives way. Nothing fails; a maker that returns null keeps
// nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/CString.h"

class CKeptPages {
   public:
    static constexpr size_t kPages = 16;
    static constexpr int64_t kSecondMs = 1000;
    static constexpr int64_t kMinuteMs = 60000;

    // The engine as a request sees it.
    struct MOMENT {
        unsigned long long changes = 0;
        int64_t wallMs = 0;  // the wall clock, UTC milliseconds
        std::shared_ptr<const CString> source;
        CString outside;
    };
    // Texts that show the clock, read from firstMs to lastMs, to the unit (0: no such texts).
    struct CLOCKREAD {
        int64_t firstMs = 0;
        int64_t lastMs = 0;
        int64_t unitMs = 0;
    };
    // What a version was made from.
    struct PAGEVERSION {
        unsigned long long changes = 0;
        CLOCKREAD listTexts;
        CLOCKREAD ownTexts;
        std::shared_ptr<const CString> source;
        CString outside;
    };
    struct PAGE {
        PAGEVERSION version;
        CString refreshId;  // the page-refresh identifier of what it shows
        std::shared_ptr<const std::string> body;
    };
    using MAKER = std::function<std::shared_ptr<const PAGE>()>;

    // Whether a version shows what the engine shows at now.
    static bool IsCurrent(const PAGEVERSION& version, const MOMENT& now);
    // Whether a version shows a state no older than the one a request arrived at.
    static bool Covers(const PAGEVERSION& version, const MOMENT& arrival);

    // The kept page of key when it is current at now; null otherwise.
    std::shared_ptr<const PAGE> FindCurrent(const CString& key, const MOMENT& now);
    // The page of key for a request that arrived at arrival: the kept one when it covers the
    // arrival, else the one being made when it does (waited for), else make's, which is kept.
    std::shared_ptr<const PAGE> Get(const CString& key, const MOMENT& arrival, const MAKER& make);
    // Forgets every kept page (a page being made is not kept).
    void Clear();

   private:
    struct ENTRY {
        CString key;
        std::shared_ptr<std::mutex> making = std::make_shared<std::mutex>();
        std::shared_ptr<const PAGE> page;
        unsigned long long lastUse = 0;
    };

    // Under m_lock: the entry of key, made (in the place of the one used longest ago) when absent.
    ENTRY& EntryOf(const CString& key);
    // The page of key when it covers arrival; null otherwise.
    std::shared_ptr<const PAGE> Covering(const CString& key, const MOMENT& arrival);

    std::mutex m_lock;
    std::vector<ENTRY> m_entries;
    unsigned long long m_nUses = 0;
};
