// CLoginThrottle: slows password guessing, for both of the engine's servers. Each failure in a
// row doubles an address's delay (1 s, 2 s, 4 s ... at most 60 s): the command server makes its
// next challenge wait that long, the HTTP server judges no password from it until that long after
// the failure. A quarter of an hour without a try forgets an address; a successful login turns
// it into a good one (no failures).
//
// Guesses spread over many addresses are bounded together as well: a try from a suspect address
// also waits for a shared turn, and turns come LOGIN_THROTTLE_SHARED_MS apart for all of them, so
// no spread of addresses is judged more than a few times a second. Suspect is an address that has
// failed lately, or any address the table does not know while it is full. The turns go in order,
// not to whoever asks fastest: a suspect address that finds the next turn taken is given the
// first one free after those promised, and is told when it comes (a promise it does not take up
// within LOGIN_THROTTLE_TURN_KEPT_MS lapses, and one given up lets those after it move up). An
// address that has not failed goes before those
// that have, so a new address behind a table full of guessers (the owner's own) waits only for
// the few like it. At most LOGIN_THROTTLE_ADDRESSES addresses are remembered and as many turns
// promised; a new address replaces the one that failed longest ago (good ones go last).
//
// Only a wrong password counts: the caller notes a failure for an answer it judged, never for
// a client that went without trying. A caller that judges on many threads at once judges each
// try with Judge, which checks the delays, judges and counts in one step under the lock, so
// parallel guesses get one judgement per delay, not one each, while parallel right passwords
// (a browser's connections) each find the success of the one before. Any thread: a lock of its
// own guards the table, held for the look-up and a judgement, never while a caller waits. Tick
// counts are compared as differences.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "platform/base/CString.h"
#include "platform/base/WinTypes.h"

#define LOGIN_THROTTLE_ADDRESSES 256
#define LOGIN_THROTTLE_FIRST_MS 1000
#define LOGIN_THROTTLE_MAX_MS 60000
#define LOGIN_THROTTLE_FORGET_MS (15 * 60 * 1000)
#define LOGIN_THROTTLE_SHARED_MS 250
// How long a promised turn waits for its address once it is due.
#define LOGIN_THROTTLE_TURN_KEPT_MS 10000

class CLoginThrottle {
   public:
    // The delay the address's own failures in a row have earned; 0 when it has not failed lately.
    DWORD DelayFor(const CString& address, DWORD now);
    // Counts a wrong password; the number of failures in a row.
    int NoteFailure(const CString& address, DWORD now);
    // Takes the address's next try: when it is due (0 returned), judges it with right, notes the
    // success or the failure and sets failures to the failures in a row (0 for a right one);
    // otherwise returns the milliseconds until it is due, judges and counts nothing. right runs
    // under the throttle's lock: a quick check that calls nothing of the throttle.
    DWORD Judge(const CString& address, DWORD now, const std::function<bool()>& right, int& failures);
    // Whether the address may be challenged now (0 returned, the shared turn taken if it needs
    // one); otherwise the milliseconds until its turn. Counts nothing.
    DWORD TakeChallenge(const CString& address, DWORD now);
    void NoteSuccess(const CString& address, DWORD now);
    // Gives up the address's promised turn (its client went without it); those after it move up
    // a turn each.
    void Withdraw(const CString& address);

   private:
    struct ENTRY {
        CString address;
        int failures;  // in a row; 0 for an address that logged in
        DWORD last;
    };
    // A turn promised to an address; notFailed: it had not failed when it asked.
    struct TURN {
        CString address;
        DWORD due;
        bool notFailed;
    };
    ENTRY* Find(const CString& address, DWORD now);
    // What the address must still wait, its own delay and its shared turn; takes the turn when
    // nothing is left. Under the lock.
    DWORD Take(const CString& address, DWORD now);
    DWORD TakeTurn(const CString& address, bool notFailed, DWORD now);
    std::vector<TURN>::iterator TurnOf(const CString& address);
    void Promise(const CString& address, bool notFailed, DWORD now);
    ENTRY& Remember(const CString& address, DWORD now);
    void Succeed(const CString& address, DWORD now);
    int Count(const CString& address, DWORD now);
    static DWORD DelayOf(const ENTRY* entry);

    std::mutex m_lock;
    std::vector<ENTRY> m_entries;
    std::vector<TURN> m_turns;  // in the order they come, each due at least a turn after the last
    bool m_bTurnGiven = false;
    DWORD m_dwNextTurn = 0;  // the first turn neither given nor promised
};
