/*
 * Keeps the command block's four values and moves commands and answers through them under a second
 * cross-process semaphore. The constructor opens the shared memory and, only when that succeeded,
 * the semaphore named after the block; every command write and read needs that semaphore.
 * AddValues must run after opening and before the other calls. WriteCommand and WriteReply both go
 * through Write. ReadCommand records the count that WriteReply later checks. The heartbeat calls
 * use the value store alone, without the second semaphore.
 */
#include "common/CommStatusMem.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/base/Clock.h"
#include "platform/classlib/Semaphore.h"
#include "platform/classlib/SingleLock.h"

namespace {

constexpr const char16_t kType[] = u"type";
constexpr const char16_t kCount[] = u"count";
constexpr const char16_t kTime[] = u"time";
constexpr const char16_t kCommand[] = u"command";

}  // namespace

CCommStatusMem::CCommStatusMem(LPCWSTR name, LPSECURITY_ATTRIBUTES attributes)
    : CSharedMemory(name, COMMSTATUS_BLOCK_SIZE, attributes) {
    if (IsOpen())
        m_pSync2 = std::make_unique<CSemaphore>(1, 1, GetName() + u"_Sync2", GetSecurityAttributes());
}

CCommStatusMem::~CCommStatusMem() = default;

void CCommStatusMem::AddValues() {
    const LONG zero = 0;
    for (LPCWSTR name : {kType, kCount, kTime}) {
        if (!ValueExists(name)) AddValue(name, sizeof zero, &zero);
    }
    if (!ValueExists(kCommand)) AddValue(kCommand, COMMSTATUS_COMMAND_BYTES);
    // Only the maker writes the first idle command, raising the count from 0 to 1; a block that is
    // only joined keeps its current command and count.
    if (IsCreated()) WriteCommand(COMMSTATUS_IDLE, u" ");
}

BOOL CCommStatusMem::WriteCommand(int type, LPCWSTR text, LONG* written) {
    if (!m_pSync2) return FALSE;
    CSingleLock lock(m_pSync2.get());
    if (!lock.Lock()) return FALSE;
    // Any process may have written the count.
    const LONG count = NextCount(ReadInt(kCount));
    Write(count, type, text);
    if (written) *written = count;
    return TRUE;
}

BOOL CCommStatusMem::WriteReply(int type, LPCWSTR text) {
    if (!m_pSync2) return FALSE;
    CSingleLock lock(m_pSync2.get());
    // Example: ReadCommand saw count 7, and a client has since written 8. The counts differ, so
    // the answer is dropped and the new command stays for the next read.
    if (!lock.Lock() || ReadInt(kCount) != m_nCountRead) return FALSE;
    Write(NextCount(m_nCountRead), type, text);
    return TRUE;
}

void CCommStatusMem::Write(LONG count, int type, LPCWSTR text) {
    SetValue(kType, &type, sizeof type);
    SetValue(kCount, &count, sizeof count);
    const size_t length = text ? std::char_traits<char16_t>::length(text) : 0;
    // The value store refuses 0 bytes, which would leave the previous text under the new count.
    const char16_t empty = 0;
    // Example: 20000 characters make 40000 bytes, which are cut to 31998 bytes, that is 15999
    // characters.
    const DWORD bytes = static_cast<DWORD>(std::min<size_t>(2 * length, COMMSTATUS_TEXT_BYTES));
    SetValue(kCommand, length ? text : &empty, length ? bytes : sizeof empty);
}

BOOL CCommStatusMem::ReadCommand(int& type, CString& text) {
    type = COMMSTATUS_IDLE;
    text.Empty();
    if (!m_pSync2) return FALSE;
    CSingleLock lock(m_pSync2.get());
    if (!lock.Lock()) return FALSE;
    type = ReadInt(kType);
    m_nCountRead = ReadInt(kCount);
    GetText(kCommand, COMMSTATUS_COMMAND_BYTES / 2, text);
    // The semaphore is released before the change test, which uses only this object's own counts.
    lock.Unlock();
    // m_nCountSeen starts at -1, so the first read reports a change unless the block's count is
    // itself -1.
    const BOOL changed = m_nCountRead != m_nCountSeen;
    m_nCountSeen = m_nCountRead;
    return changed;
}

BOOL CCommStatusMem::WriteTime(DWORD tick) {
    return SetValue(kTime, &tick, sizeof tick);
}

BOOL CCommStatusMem::IsAlive(DWORD timeoutMs) {
    DWORD time = 0;
    DWORD size = sizeof time;
    // A time of 0 was never written and is never alive.
    if (!GetValue(kTime, &time, &size) || time == 0) return FALSE;
    // Signed: a heartbeat written just after this reader took its tick lies a little ahead.
    const int64_t age = static_cast<int32_t>(GetTickCount() - time);
    // Example: tick 1000 and time 4294967000, written just before the tick count wrapped.
    // GetTickCount() - time wraps to 1296, which lies within a 5000 ms time-out.
    return age <= static_cast<int64_t>(timeoutMs) && -age <= static_cast<int64_t>(timeoutMs) ? TRUE : FALSE;
}

LONG CCommStatusMem::ReadInt(LPCWSTR name) {
    LONG value = 0;
    DWORD size = sizeof value;
    // A missing or unreadable value reads as 0.
    return GetValue(name, &value, &size) ? value : 0;
}
