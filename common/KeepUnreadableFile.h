// Keeping a file the engine could not read before anything writes over it (a settings file, its
// ".bak", the run-history database): the file goes, or is copied, to a name of its own beside
// it, "<name>.unreadable-<n>" with the lowest n not taken, so an earlier kept copy is never
// replaced. Any thread may call it.
#pragma once

#include "platform/base/CString.h"

enum KEEPHOW {
    KEEP_MOVE,  // the file leaves its name
    KEEP_COPY,  // the file stays, for a caller that still holds it open
};

// True with keptAs set when the file is kept; false when it could not be (it is then as it was).
bool KeepUnreadableFile(const CString& path, KEEPHOW how, CString& keptAs);
