// CCommandHeartbeat: keeps the engine command block's heartbeat beating while the command
// server's thread carries out one command. The server's loop writes the heartbeat on every pass,
// but a command may wait for the main window for seconds, and clients take a heartbeat older than
// 500 ms for an engine that is gone. While a command runs, this job's thread writes it every
// COMMAND_HEARTBEAT_MS; between commands the thread sleeps without waking.
//
// Threads: every function belongs to the command server's thread (the owner of this job and of the
// block). The job's thread writes the block only between CommandStarted and CommandEnded, under a
// lock that CommandEnded takes, so it never uses the block while the server's thread does. The
// block must outlive the job.
#pragma once

#include <mutex>

#include "common/CommStatus.h"
#include "common/ThreadJob.h"

#define COMMAND_HEARTBEAT_MS 100

class CCommandHeartbeat : public CThreadJob {
   public:
    explicit CCommandHeartbeat(CCommStatus& block);
    ~CCommandHeartbeat() override;

    // False when the thread cannot be started (commands then go without the beat).
    bool StartBeating() { return Start(); }
    // Ends the thread; it writes the heartbeat no more.
    void StopBeating() { StopAndWait(); }
    void CommandStarted();
    void CommandEnded();

   protected:
    void Run() override;

   private:
    // Beats until the command ends or the job stops.
    void BeatWhileBusy();

    CCommStatus& m_block;
    std::mutex m_lock;
    bool m_bBusy = false;  // under the lock
    HANDLE m_hBusy;        // set while a command runs
};
