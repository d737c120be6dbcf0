// CZBEngineCommandLine: the engine's command line. The first argument that is not a flag names
// the XML settings file (the base class's rule); any argument equal to "serv", whatever its case
// and whether it came as "/serv", "-serv" or bare, tells the engine its Windows service started
// it. A bare "serv" therefore also becomes the file name, as the base class takes it. Any other
// flag ("-h", "--help", "/?", a mistyped one) asks for the engine's usage instead of a start.
// One thread uses an object at a time.
#pragma once

#include "platform/classlib/CommandLineInfo.h"

class CZBEngineCommandLine : public CCommandLineInfo {
   public:
    void ParseParam(LPCWSTR pszParam, BOOL bFlag, BOOL bLast) override;

    // Prints how the engine is started; the exit code: 0 when help was asked for, 1 after a
    // flag the engine does not know.
    int ShowUsage() const;

    bool m_bService = false;   // started by the engine's Windows service
    bool m_bUsage = false;     // a flag other than "serv" came
    CString m_strUnknownFlag;  // the first such flag, unless it asked for help
};
