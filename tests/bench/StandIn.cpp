#include "tests/bench/StandIn.h"

#include <filesystem>
#include <sstream>

#include "common/RegUtils.h"
#include "dovrane/model/SyncProgramKey.h"
#include "platform/base/TextConvert.h"
#include "platform/host/PathMap.h"
#include "tests/support/TestRoot.h"

namespace zbbench {

bool RegisterStandIn() {
    return WriteRegStringLM(kSyncProgramKey, u"path", zbw::ToWindowsPath(BinDir() + "/zbsync") + u".exe");
}

std::string WindowsPath(const std::string& hostPath) {
    return zbw::ToUtf8(zbw::ToWindowsPath(hostPath));
}

std::string Utf16File(const std::string& utf8) {
    // Byte-order mark, then each UTF-16 unit low byte first: u'A' (0x0041) becomes 0x41 0x00.
    std::string bytes = "\xFF\xFE";
    const CString text = zbw::FromUtf8(utf8);
    for (char16_t unit : text.GetStdString()) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

bool WriteStandInProfile(const std::string& hostPath, const std::string& source, const std::string& target,
                         double seconds) {
    std::ostringstream text;
    // Sections and keys are separated by CRLF; seconds is printed with the stream's default
    // format, so 0 is written as "0".
    text << "[Zebrodyne Profile - File Version 4.0.0]\r\n[Settings]\r\nSource Folder=" << WindowsPath(source)
         << "\r\nTarget Folder=" << WindowsPath(target)
         << "\r\nExecution Method=1\r\n[StandIn]\r\nSeconds=" << seconds << "\r\n";
    return WriteHostFile(hostPath, Utf16File(text.str()));
}

std::string WriteDailyStandInSettings(const std::string& folder, int count) {
    std::filesystem::create_directories(folder + "/src");
    std::filesystem::create_directories(folder + "/dst");
    std::string items;
    for (int n = 0; n < count; ++n) {
        const std::string profile = folder + "/profile" + std::to_string(n) + ".fsf";
        WriteStandInProfile(profile, folder + "/src", folder + "/dst", 0);
        // One item per profile, naming it in Windows form and due every day at 03:00.
        items += "<ITEM><PROFILE>" + WindowsPath(profile) +
                 "</PROFILE><EVERYDAY>1</EVERYDAY><STARTTIME>2024-01-01 03:00</STARTTIME></ITEM>\r\n";
    }
    const std::string settings = folder + "/settings.xml";
    WriteHostFile(settings, Utf16File("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<SETTINGS>\r\n" +
                                      items + "</SETTINGS>\r\n"));
    // The engine gets the settings path in Windows form, not the host path it was written to.
    return WindowsPath(settings);
}

}  // namespace zbbench
