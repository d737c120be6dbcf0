// CPageFiles: the web server's page folder. It maps a request path onto a file inside the
// folder and never outside it, reads the file through a cache keyed on its last-write time and
// size, and decrypts it when the pages are kept encrypted (the stored name then ends
// ".zbengine", except for gif images). Cached texts are bytes: an encrypted text is decrypted
// once and kept as UTF-8, a plain file as it is on disk; a template page's wide text is
// converted once per version of its file too.
//
// What Load and LoadText hand out is shared and never changes: the same pointer again means the
// same file, a new one that the file changed. Each call looks at the file's last-write time and
// size, so a file changed on disk is read again at the next call.
//
// Threads: Load and LoadText may run on any number of threads at once; a small lock guards the
// cache only while it is looked up or filled, never while a file is read. Configure belongs to
// the owner while no request runs. Failures: null for a path it refuses and for a file it
// cannot open or read; nothing is cached then.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/CString.h"
#include "platform/base/WinTypes.h"

class CPageFiles {
   public:
    static constexpr const char* kEncryptedSuffix = ".zbengine";

    void Configure(const CString& folder, bool encrypted);
    bool IsEncrypted() const { return m_bEncrypted; }

    // The file name of a request path ("/status.htm"), or false when the path could leave the
    // folder: after percent-decoding it must start with "/", hold no backslash, colon or control
    // character, and no segment may be "." or "..".
    bool MapPath(const std::string& requestPath, CString& fileName) const;

    // The bytes of the file of a request path; fromCache tells whether the cache served them.
    std::shared_ptr<const std::string> Load(const std::string& requestPath, bool* fromCache = nullptr);
    // The same file's UTF-8 text as wide text.
    std::shared_ptr<const CString> LoadText(const std::string& requestPath, bool* fromCache = nullptr);

    // How encrypted page bytes become the page's UTF-8 text; a text that is not encrypted data
    // stays as it is.
    static std::string DecryptPage(const std::string& stored);

   private:
    struct CACHED {
        std::shared_ptr<const std::string> bytes;
        std::shared_ptr<const CString> text;  // made at the first LoadText
        FILETIME lastWrite;
        ULONGLONG size;
    };

    // The cache entry of the file as it is on disk, read again when it changed.
    bool Current(const std::string& requestPath, CACHED& entry, CString& fileName, bool* fromCache);

    CString m_strFolder;
    bool m_bEncrypted = true;
    std::mutex m_lock;  // m_cache
    std::map<CString, CACHED> m_cache;
};
