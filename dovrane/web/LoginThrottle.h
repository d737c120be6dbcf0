// CLoginThrottle: slows password guessing, for both of the engine's servers. Each failure in a
// row doubles an address's delay (1 s, 2 s, 4 s ... at most 60 s): the command server makes its
// next challenge wait that long, the HTTP server judges no password from it until that long after
// the failure. A quarter of an hour without a try forgets an address; a successful login turns
// it into a good one (no failures).
//
// Guesses spread over many addresses are bounded together as well: a try from a suspect address
// also waits for the shared turn, which comes once every LOGIN_THROTTLE_SHARED_MS for all of them,
// so no spread of addresses is judged more than a few times a second. Suspect is an address that
// has failed lately, or any address the table does not know while it is full; so an address that
// has not failed (the owner's own) is judged at once however many others guess. At most
// LOGIN_THROTTLE_ADDRESSES addresses are remembered; a new one replaces the one that failed
// longest ago (good ones go last), so the table cannot grow.
//
// Only a wrong password counts: the caller notes a failure for an answer it judged, never for
// a client that went without trying. A caller that judges on many threads at once takes each
// try with TakeTry, which checks the delays and counts the try in one step, so parallel guesses
// get one judgement per delay, not one each. Any thread: a lock of its own guards the table,
// held only for the look-up, never while a caller waits. Tick counts are compared as differences.
#pragma once

#include <mutex>
#include <vector>

#include "platform/base/CString.h"
#include "platform/base/WinTypes.h"

#define LOGIN_THROTTLE_ADDRESSES 256
#define LOGIN_THROTTLE_FIRST_MS 1000
#define LOGIN_THROTTLE_MAX_MS 60000
#define LOGIN_THROTTLE_FORGET_MS (15 * 60 * 1000)
#define LOGIN_THROTTLE_SHARED_MS 250

class CLoginThrottle {
   public:
    // The delay the address's own failures in a row have earned; 0 when it has not failed lately.
    DWORD DelayFor(const CString& address, DWORD now);
    // Counts a wrong password; the number of failures in a row.
    int NoteFailure(const CString& address, DWORD now);
    // Takes the address's next try: when it is due (0 returned), counts it at once as a failure,
    // undone by NoteSuccess if the password proves right, and sets failures to the count;
    // otherwise returns the milliseconds until it is due and counts nothing.
    DWORD TakeTry(const CString& address, DWORD now, int& failures);
    // Whether the address may be challenged now (0 returned, the shared turn taken if it needs
    // one); otherwise the milliseconds until it may be asked again. Counts nothing.
    DWORD TakeChallenge(const CString& address, DWORD now);
    void NoteSuccess(const CString& address, DWORD now);

   private:
    struct ENTRY {
        CString address;
        int failures;  // in a row; 0 for an address that logged in
        DWORD last;
    };
    ENTRY* Find(const CString& address, DWORD now);
    // What the address must still wait, its own delay and the shared turn; takes the turn when
    // nothing is left. Under the lock.
    DWORD Take(const CString& address, DWORD now);
    DWORD SharedLeft(DWORD now) const;
    ENTRY& Remember(const CString& address, DWORD now);
    int Count(const CString& address, DWORD now);
    static DWORD DelayOf(const ENTRY* entry);

    std::mutex m_lock;
    std::vector<ENTRY> m_entries;
    bool m_bSharedTaken = false;
    DWORD m_dwSharedTaken = 0;
};
