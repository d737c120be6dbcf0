// CSettingsFileGuard: keeps the engine from writing over a settings file (or its ".bak") that it
// could not read. It remembers each file as the engine last read or wrote it (size and last
// write time). Before a save writes over a file, one that is neither that file nor readable now
// (a broken hand edit, a file cut short) is moved aside to a name of its own beside it,
// "<name>.unreadable-<n>", which never replaces an earlier kept copy.
// One thread at a time: the run-item list calls it under its settings-file lock.
#pragma once

#include <utility>
#include <vector>

#include "platform/base/CString.h"
#include "platform/base/WinTypes.h"

class CSettingsFileGuard {
   public:
    // What MakeWay did about the file there.
    struct WAY {
        CString keptAs;      // the kept copy's name; empty when nothing was kept
        CString unreadable;  // why the kept file could not be read
    };

    // The file at path, as it is now, is one the engine read or wrote.
    void Known(const CString& path);
    // Forgets every file: another settings file is loaded.
    void Forget();
    // Makes way for writing path; false with error set when a file there had to be kept and
    // could not be moved aside (it is then left as it is).
    bool MakeWay(const CString& path, WAY& way, CString& error);

   private:
    struct SIGNATURE {
        DWORD sizeHigh = 0;
        DWORD sizeLow = 0;
        DWORD timeHigh = 0;
        DWORD timeLow = 0;
        bool operator==(const SIGNATURE&) const = default;
    };

    // False when there is no file at path (a folder is no file either).
    static bool SignatureOf(const CString& path, SIGNATURE& signature);
    bool IsKnown(const CString& path, const SIGNATURE& signature) const;
    // Whether a load would take the file: its XML, its SETTINGS element and every ITEM.
    static bool IsReadable(const CString& path, CString& error);

    std::vector<std::pair<CString, SIGNATURE>> m_known;  // the settings file and its ".bak"
};
