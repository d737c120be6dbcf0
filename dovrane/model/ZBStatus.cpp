/*
 * Holds the percent block. MakeBlock opens it and, only when absent, adds "%" as a zero LONG and
 * "st" as a zeroed text. Adopt swaps it in, and the two getters read through the StatusBlockValue
 * helpers.
 */
#include "dovrane/model/ZBStatus.h"

#include <cstring>

#include "dovrane/model/StatusBlockValue.h"

namespace {

const int kStatusTextChars = 100;

}  // namespace

CString CZBStatus::BlockName(DWORD processId) {
    return PercentBlockName(processId);
}

bool CZBStatus::Open(DWORD processId) {
    m_pBlock.reset();
    Adopt(MakeBlock(processId));
    return m_pBlock != nullptr;
}

std::unique_ptr<CSharedMemory> CZBStatus::MakeBlock(DWORD processId) {
    auto block = std::make_unique<CSharedMemory>(BlockName(processId), kPercentBlockSize);
    // An unusable block is returned without values, and the getters then give an empty text and
    // -1.
    if (block->IsOpen()) {
        const LONG zero = 0;
        const BYTE zeros[kPercentTextBytes] = {};
        if (!block->ValueExists(SYNCSTATUS_PERCENT)) block->AddValue(SYNCSTATUS_PERCENT, sizeof zero, &zero);
        if (!block->ValueExists(SYNCSTATUS_STATUS_TEXT))
            block->AddValue(SYNCSTATUS_STATUS_TEXT, sizeof zeros, zeros);
    }
    return block;
}

std::unique_ptr<CSharedMemory> CZBStatus::Adopt(std::unique_ptr<CSharedMemory> block) {
    m_pBlock.swap(block);
    return block;
}

CString CZBStatus::GetStatusText() {
    return m_pBlock ? ReadStatusText(*m_pBlock, SYNCSTATUS_STATUS_TEXT, kStatusTextChars) : CString();
}

LONG CZBStatus::GetPercent() {
    LONG percent = -1;
    // A missing block and a failed read both give -1.
    if (!m_pBlock || !ReadStatusRecord(*m_pBlock, SYNCSTATUS_PERCENT, &percent, sizeof percent)) return -1;
    return percent;
}
