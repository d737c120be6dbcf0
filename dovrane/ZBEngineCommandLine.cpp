/*
 * Parses the engine's command line through the base class's parser, marks a start by the service
 * or a request for the usage, and prints the usage with its exit code.
 */
#include "dovrane/ZBEngineCommandLine.h"

#include <cstdio>

#include "platform/base/TextConvert.h"

namespace {

const char kUsage[] =
    "Usage: zbengine [settings file] [/serv]\n"
    "  settings file  the engine's XML settings file; without it, ZBEngine.xml in the engine's\n"
    "                 data folder\n"
    "  /serv          the engine's Windows service started it (zbengineservice does)\n";

bool AsksForHelp(const CString& flag) {
    for (LPCWSTR help : {u"h", u"help", u"-help", u"?"})
        if (flag.CompareNoCase(help) == 0) return true;
    return false;
}

}  // namespace

void CZBEngineCommandLine::ParseParam(LPCWSTR pszParam, BOOL bFlag, BOOL bLast) {
    // The base class sees every argument first, so a bare "serv" still becomes the settings file
    // name.
    CCommandLineInfo::ParseParam(pszParam, bFlag, bLast);
    const CString param(pszParam);
    if (param.CompareNoCase(u"serv") == 0) {
        m_bService = true;
    } else if (bFlag && !m_bUsage) {
        m_bUsage = true;
        if (!AsksForHelp(param)) m_strUnknownFlag = param;
    }
}

int CZBEngineCommandLine::ShowUsage() const {
    if (!m_strUnknownFlag.IsEmpty())
        std::printf("Invalid command line flag: %s\n", zbw::ToUtf8(m_strUnknownFlag).c_str());
    std::fputs(kUsage, stdout);
    std::fflush(stdout);
    return m_strUnknownFlag.IsEmpty() ? 0 : 1;
}
