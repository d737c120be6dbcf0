/*
 * Connects the engine to the progress block. MakeBlock opens it and adds only the values that are
 * absent, leaving the program's own contents alone. Adopt swaps the block in and restarts the "ID"
 * count, and PollID spends one read per call until the text appears or the count reaches kIdReads.
 * Text and record reads go through the StatusBlockValue helpers and give empty texts or false when
 * no block is held.
 */
#include "dovrane/model/ZBEngStatus.h"

#include "common/DebugPrintf.h"
#include "dovrane/model/StatusBlockValue.h"
#include "platform/base/Clock.h"

namespace {

const int kIdChars = 512;
const DWORD kIdPauseMs = 1000;

}  // namespace

CString CZBEngStatus::BlockName(DWORD processId) {
    return ProgressBlockName(processId);
}

bool CZBEngStatus::Open(DWORD processId) {
    Attach(processId);
    while (!PollID()) Sleep(kIdPauseMs);
    return m_pBlock != nullptr;
}

bool CZBEngStatus::Attach(DWORD processId) {
    // The previous block object is released before the new one is made.
    m_pBlock.reset();
    Adopt(MakeBlock(processId));
    return m_pBlock != nullptr;
}

std::unique_ptr<CSharedMemory> CZBEngStatus::MakeBlock(DWORD processId) {
    const CString name = BlockName(processId);
    auto block = std::make_unique<CSharedMemory>(name, kProgressBlockSize);
    // An unusable block is still returned, unseeded, so the caller can test IsOpen itself.
    if (!block->IsOpen())
        g_DebugPrintf.Print(u"SharedMem %s creation failed.", name);
    else
        AddMissingValues(*block);
    return block;
}

std::unique_ptr<CSharedMemory> CZBEngStatus::Adopt(std::unique_ptr<CSharedMemory> block) {
    m_strID.Empty();
    // A new block starts its own count of "ID" reads.
    m_nIdReads = 0;
    m_pBlock.swap(block);
    return block;
}

bool CZBEngStatus::PollID() {
    if (m_nIdReads >= kIdReads) return true;
    m_strID = GetString(SYNCSTATUS_ID, kIdChars);
    // A non-empty text jumps the count straight to kIdReads, so later calls return true without
    // reading again; an empty text adds one read.
    m_nIdReads = m_strID.IsEmpty() ? m_nIdReads + 1 : kIdReads;
    if (m_nIdReads < kIdReads) return false;
    // Reached both when the text was found and when the 61st read came back empty.
    SetString(SYNCSTATUS_CAPTION, u"1", kIdChars);
    return true;
}

void CZBEngStatus::AddMissingValues(CSharedMemory& block) {
    const BYTE zeros[kStatusTextBytes] = {};
    const SYNCCOUNTS noSync = NoSyncCounts();
    const COMPARECOUNTS noCompare = NoCompareCounts();
    const struct {
        LPCWSTR name;
        DWORD size;
        const void* initial;
    } values[] = {
        {SYNCSTATUS_ID, kStatusTextBytes, zeros},
        {SYNCSTATUS_CAPTION, kStatusTextBytes, zeros},
        {SYNCSTATUS_LAST_ERROR, kStatusTextBytes, zeros},
        {SYNCSTATUS_FILE, kStatusTextBytes, zeros},
        {SYNCSTATUS_LINE1, kStatusLineBytes, zeros},
        {SYNCSTATUS_LINE2, kStatusLineBytes, zeros},
        {SYNCSTATUS_LINE3, kStatusLineBytes, zeros},
        {SYNCSTATUS_TODO, sizeof noSync, &noSync},
        {SYNCSTATUS_DONE, sizeof noSync, &noSync},
        {SYNCSTATUS_COMPARE_SOURCE, sizeof noCompare, &noCompare},
        {SYNCSTATUS_COMPARE_TARGET, sizeof noCompare, &noCompare},
    };
    for (const auto& value : values) {
        if (!block.ValueExists(value.name)) block.AddValue(value.name, value.size, value.initial);
    }
}

bool CZBEngStatus::GetRecord(LPCWSTR name, void* buffer, DWORD size) {
    // False and buffer untouched without a block.
    return m_pBlock && ReadStatusRecord(*m_pBlock, name, buffer, size);
}

CString CZBEngStatus::GetString(LPCWSTR name, int maxChars) {
    return m_pBlock ? ReadStatusText(*m_pBlock, name, maxChars) : CString();
}

void CZBEngStatus::SetString(LPCWSTR name, const CString& text, int maxChars) {
    if (m_pBlock) WriteStatusText(*m_pBlock, name, text, maxChars);
}
