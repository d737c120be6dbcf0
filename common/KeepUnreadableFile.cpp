#include "common/KeepUnreadableFile.h"

#include "platform/base/WinError.h"
#include "platform/win32/FileApi.h"

namespace {

// More kept copies of one name than anyone keeps by hand: give up rather than search on.
const int kMostKeptCopies = 999;

}  // namespace

bool KeepUnreadableFile(const CString& path, KEEPHOW how, CString& keptAs) {
    for (int n = 1; n <= kMostKeptCopies; ++n) {
        keptAs.Format(u"%s.unreadable-%d", path, n);
        if (how == KEEP_MOVE ? MoveFileExW(path, keptAs, 0) : CopyFileW(path, keptAs, TRUE)) return true;
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
    }
    keptAs.Empty();
    return false;
}
