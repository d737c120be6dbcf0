/*
 * Maps request paths to files under a configured folder and serves their bytes from a cache keyed
 * by file name. The bytes are decrypted when encryption is on, except for .gif files. A cached
 * entry counts only while the file's last-write time and size still match. Current does the
 * mapping, the file check, the cache lookup and, on a miss, the read, taking m_lock only around
 * the cache map. Load returns the bytes; LoadText converts them from UTF-8 once and shares that
 * text through the cache entry.
 */
#include "dovrane/web/PageFiles.h"

#include <vector>

#include "common/EncryptString.h"
#include "common/UrlCodec.h"
#include "platform/base/TextConvert.h"
#include "platform/win32/FileApi.h"

namespace {

bool SameTime(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

bool IsSafeSegment(const CString& segment) {
    // Only whole "." and ".." segments are refused; names like "..." or ".a" pass.
    return segment != u"." && segment != u"..";
}

bool ReadWhole(HANDLE file, ULONGLONG size, std::string& bytes) {
    bytes.assign(static_cast<size_t>(size), '\0');
    DWORD done = 0;
    if (size && !ReadFile(file, bytes.data(), static_cast<DWORD>(size), &done, nullptr)) return false;
    // A single read of the whole size; trimming to what was read means a file that shrank after
    // its size was taken yields only the bytes that came.
    bytes.resize(done);
    return true;
}

}  // namespace

void CPageFiles::Configure(const CString& folder, bool encrypted) {
    m_strFolder = folder;
    m_bEncrypted = encrypted;
    std::lock_guard<std::mutex> held(m_lock);
    m_cache.clear();
}

bool CPageFiles::MapPath(const std::string& requestPath, CString& fileName) const {
    // The decoding would end the text at a NUL, so a path holding one is refused whole.
    if (requestPath.find("%00") != std::string::npos) return false;
    // "+" is a plus in a path, so it must not become a blank in the decoding.
    std::string escaped;
    // Example: "/a+b.htm" becomes "/a%2Bb.htm", which decodes back to "/a+b.htm".
    for (char ch : requestPath) escaped += ch == '+' ? std::string("%2B") : std::string(1, ch);
    CString path = UrlDecode(escaped);
    // A leading "/" is required, and backslashes and colons are refused, so no other separator or
    // drive prefix can reach the file name.
    if (path.IsEmpty() || path[0] != u'/' || path.FindOneOf(u"\\:") >= 0) return false;
    for (int i = 0; i < path.GetLength(); ++i) {
        if (path[i] < 0x20 || path[i] == 0x7F) return false;
    }
    int start = 1;
    // The bound is "<=", so a trailing slash yields a final empty segment: "/a/" checks "a" and
    // "", both of which pass, while "/a/../b" fails on "..".
    while (start <= path.GetLength()) {
        int slash = path.Find(u'/', start);
        int end = slash < 0 ? path.GetLength() : slash;
        if (!IsSafeSegment(path.Mid(start, end - start))) return false;
        start = end + 1;
    }
    // The path keeps its leading "/", which separates the folder from the rest.
    fileName = m_strFolder + path;
    return true;
}

bool CPageFiles::Current(const std::string& requestPath, CACHED& entry, CString& fileName, bool* fromCache) {
    if (fromCache) *fromCache = false;
    if (!MapPath(requestPath, fileName)) return false;
    bool gif = fileName.GetLength() > 4 && fileName.Right(4).CompareNoCase(u".gif") == 0;
    bool decrypt = m_bEncrypted && !gif;
    // The suffix becomes part of the cache key, so encrypted and plain settings never share
    // entries.
    if (decrypt) fileName += CString(kEncryptedSuffix);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(fileName, GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    const ULONGLONG size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    {
        std::lock_guard<std::mutex> held(m_lock);
        auto cached = m_cache.find(fileName);
        // A hit needs both the write time and the size to match the check just made; either one
        // changing forces a new read.
        if (cached != m_cache.end() && SameTime(cached->second.lastWrite, data.ftLastWriteTime) &&
            cached->second.size == size) {
            entry = cached->second;
            if (fromCache) *fromCache = true;
            return true;
        }
    }
    HANDLE file = CreateFileW(fileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // The time and size of what is read, so a write between the look and the read is seen next time.
    FILETIME lastWrite{};
    LARGE_INTEGER length{};
    std::string bytes;
    bool ok = GetFileTime(file, nullptr, nullptr, &lastWrite) && GetFileSizeEx(file, &length) &&
              ReadWhole(file, static_cast<ULONGLONG>(length.QuadPart), bytes);
    CloseHandle(file);
    if (!ok) return false;
    // The cache holds the decrypted bytes, but with the stored file's size, which is what the next
    // check compares against.
    if (decrypt) bytes = DecryptPage(bytes);
    entry = CACHED{std::make_shared<const std::string>(std::move(bytes)), nullptr, lastWrite,
                   static_cast<ULONGLONG>(length.QuadPart)};
    std::lock_guard<std::mutex> held(m_lock);
    // Replaces any older entry for that name, along with its converted text.
    m_cache[fileName] = entry;
    return true;
}

std::shared_ptr<const std::string> CPageFiles::Load(const std::string& requestPath, bool* fromCache) {
    CACHED entry;
    CString fileName;
    return Current(requestPath, entry, fileName, fromCache) ? entry.bytes : nullptr;
}

std::shared_ptr<const CString> CPageFiles::LoadText(const std::string& requestPath, bool* fromCache) {
    CACHED entry;
    CString fileName;
    if (!Current(requestPath, entry, fileName, fromCache)) return nullptr;
    if (entry.text) return entry.text;
    // The conversion runs outside the lock; two threads may each convert, but only one text is
    // kept.
    auto text = std::make_shared<const CString>(zbw::FromUtf8(*entry.bytes));
    std::lock_guard<std::mutex> held(m_lock);
    auto cached = m_cache.find(fileName);
    // Kept only while the entry is still of the same bytes; the first conversion stays.
    if (cached != m_cache.end() && cached->second.bytes == entry.bytes) {
        if (!cached->second.text) cached->second.text = text;
        return cached->second.text;
    }
    // The entry was replaced or cleared meanwhile, so this text is returned but not kept.
    return text;
}

std::string CPageFiles::DecryptPage(const std::string& stored) {
    CString decrypted = DecryptStringWithMarker(zbw::FromAnsi(stored));
    // An empty result from non-empty input means the stored bytes are served unchanged.
    if (decrypted.IsEmpty() && !stored.empty()) return stored;
    return zbw::ToUtf8(decrypted);
}
