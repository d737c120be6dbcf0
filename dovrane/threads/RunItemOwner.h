// CRunItemOwner: what a run item asks of the run-item list that holds it: the lock under which
// the item changes what other threads read of it, the look-up and start of another profile by
// name (without regard to case), and the change count that every change of what the pages show
// moves. Implemented by the run-item list; the run item calls it on the main thread.
//
// The change count: whoever changes what the pages show of the list or of an item moves it before
// it releases the lock (CStateChange), or right after the write for the few values written
// without the lock; it never goes back. A reader that takes the count under the lock before it
// reads the texts, and later finds the count where it was, knows that nothing it read has changed
// since (the clock aside: texts that show relative dates and running times change with it).
// GetChangeCount takes no lock, so any thread may ask it at any time.
#pragma once

#include <atomic>

#include "dovrane/model/ProfileToRunInfo.h"
#include "platform/base/WinTypes.h"
#include "platform/classlib/SingleLock.h"
#include "platform/classlib/SyncObject.h"

// Answers of RunProfile.
enum RUNPROFILERESULT {
    RUNPROFILE_STARTED = 0,
    RUNPROFILE_NOT_FOUND = 1,
    RUNPROFILE_NOT_ACTIVE = 2,
    RUNPROFILE_RUNNING = 3,
};

class CRunItemOwner {
   public:
    virtual ~CRunItemOwner() = default;

    // The list's one lock (re-entrant): readers on other threads hold it while they copy, the
    // main thread while it writes.
    virtual CSyncObject& GetStateLock() = 0;
    virtual bool ProfileExists(LPCWSTR name) = 0;
    // Starts the profile with the reason and, when given, the run list it carries on.
    virtual int RunProfile(LPCWSTR name, int reason, const CProfileRunList* runList) = 0;

    void NoteChange() { m_nChanges.fetch_add(1); }
    unsigned long long GetChangeCount() const { return m_nChanges.load(); }

   private:
    std::atomic<unsigned long long> m_nChanges{0};
};

// The lock held for a change of what the pages show: the owner's change count moves before the
// lock goes (at Unlock or at the end of the scope). Without an owner it is a plain lock. One
// thread, one scope.
class CStateChange {
   public:
    CStateChange(CSyncObject& lock, CRunItemOwner* owner) : m_lock(&lock, TRUE), m_pOwner(owner) {}
    ~CStateChange() { Unlock(); }
    CStateChange(const CStateChange&) = delete;
    CStateChange& operator=(const CStateChange&) = delete;

    void Unlock() {
        if (!m_lock.IsLocked()) return;
        if (m_pOwner) m_pOwner->NoteChange();
        m_lock.Unlock();
    }

   private:
    CSingleLock m_lock;
    CRunItemOwner* m_pOwner;
};
