/*
 * Decides whether a save may write over a settings file. A file whose size and last write time
 * match what the engine last read or wrote is left for the save, and so is a file that a load
 * would accept now. Any other file is moved aside through KeepUnreadableFile. Known records a file
 * after a read or write, Forget drops every entry, and MakeWay comes before each write.
 */
#include "dovrane/SettingsFileGuard.h"

#include <algorithm>

#include "common/KeepUnreadableFile.h"
#include "common/XMLFile.h"
#include "dovrane/LaunchArray.h"
#include "dovrane/SettingsDocument.h"
#include "platform/win32/FileApi.h"

void CSettingsFileGuard::Known(const CString& path) {
    // Drops the old entry first, so a path has at most one signature; a path with no file ends up
    // unknown.
    std::erase_if(m_known, [&](const auto& entry) { return entry.first == path; });
    SIGNATURE signature;
    if (SignatureOf(path, signature)) m_known.emplace_back(path, signature);
}

void CSettingsFileGuard::Forget() {
    m_known.clear();
}

bool CSettingsFileGuard::MakeWay(const CString& path, WAY& way, CString& error) {
    way = WAY{};
    error.Empty();
    SIGNATURE signature;
    // When there is no file, a known file that is unchanged, or a readable file, nothing needs
    // keeping; the read error is cleared so way says nothing was kept.
    if (!SignatureOf(path, signature) || IsKnown(path, signature) || IsReadable(path, way.unreadable)) {
        way.unreadable.Empty();
        return true;
    }
    if (KeepUnreadableFile(path, KEEP_MOVE, way.keptAs)) return true;
    error.Format(u"%s could not be read (%s) nor moved aside", path, way.unreadable);
    way = WAY{};
    return false;
}

bool CSettingsFileGuard::SignatureOf(const CString& path, SIGNATURE& signature) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    signature = SIGNATURE{data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime.dwHighDateTime,
                          data.ftLastWriteTime.dwLowDateTime};
    return true;
}

bool CSettingsFileGuard::IsKnown(const CString& path, const SIGNATURE& signature) const {
    return std::any_of(m_known.begin(), m_known.end(),
                       [&](const auto& entry) { return entry.first == path && entry.second == signature; });
}

bool CSettingsFileGuard::IsReadable(const CString& path, CString& error) {
    CXMLFile file;
    CLaunchArray items;
    return CSettingsDocument::Read(path, file, error) &&
           items.ReadItems(file.GetMarkup(), error) == CLaunchArray::LOAD_OK;
}
