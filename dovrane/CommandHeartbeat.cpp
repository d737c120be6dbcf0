/*
 * Keeps the engine's heartbeat fresh during long commands: CommandStarted sets a busy flag and the
 * manual-reset event, which wakes Run, and BeatWhileBusy then writes the tick count to the block
 * every COMMAND_HEARTBEAT_MS. This goes on until CommandEnded clears the flag under the same lock
 * or the job's stop event fires.
 */
#include "dovrane/CommandHeartbeat.h"

#include "platform/base/Clock.h"
#include "platform/win32/SyncApi.h"
#include "platform/win32/Wait.h"

CCommandHeartbeat::CCommandHeartbeat(CCommStatus& block)
    : m_block(block), m_hBusy(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CCommandHeartbeat::~CCommandHeartbeat() {
    StopAndWait();
    CloseHandle(m_hBusy);
}

void CCommandHeartbeat::CommandStarted() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bBusy = true;
    }
    SetEvent(m_hBusy);
}

void CCommandHeartbeat::CommandEnded() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bBusy = false;
    ResetEvent(m_hBusy);
}

void CCommandHeartbeat::Run() {
    const HANDLE waits[2] = {m_hStopEvent, m_hBusy};
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) BeatWhileBusy();
}

void CCommandHeartbeat::BeatWhileBusy() {
    while (WaitForSingleObject(m_hStopEvent, COMMAND_HEARTBEAT_MS) == WAIT_TIMEOUT) {
        std::lock_guard<std::mutex> guard(m_lock);
        // The flag is read under the lock that CommandEnded takes, so no beat writes the block
        // once the command has ended.
        if (!m_bBusy) return;
        m_block.SetTime(GetTickCount());
    }
}
