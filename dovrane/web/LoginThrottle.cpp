#include "dovrane/web/LoginThrottle.h"

#include <algorithm>

namespace {

DWORD Left(DWORD since, DWORD delay, DWORD now) {
    const DWORD passed = now - since;
    return passed >= delay ? 0 : delay - passed;
}

// Whether the tick count has reached the time (signed, across the wrap).
bool Reached(DWORD now, DWORD time) {
    return static_cast<int32_t>(now - time) >= 0;
}

}  // namespace

DWORD CLoginThrottle::DelayFor(const CString& address, DWORD now) {
    std::lock_guard<std::mutex> guard(m_lock);
    return DelayOf(Find(address, now));
}

int CLoginThrottle::NoteFailure(const CString& address, DWORD now) {
    std::lock_guard<std::mutex> guard(m_lock);
    return Count(address, now);
}

DWORD CLoginThrottle::Judge(const CString& address, DWORD now, const std::function<bool()>& right,
                            int& failures) {
    std::lock_guard<std::mutex> guard(m_lock);
    const DWORD left = Take(address, now);
    if (left > 0) return left;
    if (right()) {
        Succeed(address, now);
        failures = 0;
    } else {
        failures = Count(address, now);
    }
    return 0;
}

DWORD CLoginThrottle::TakeChallenge(const CString& address, DWORD now) {
    std::lock_guard<std::mutex> guard(m_lock);
    return Take(address, now);
}

void CLoginThrottle::NoteSuccess(const CString& address, DWORD now) {
    std::lock_guard<std::mutex> guard(m_lock);
    Succeed(address, now);
}

// Under the lock.
void CLoginThrottle::Succeed(const CString& address, DWORD now) {
    ENTRY& entry = Remember(address, now);
    entry.failures = 0;
    entry.last = now;
}

void CLoginThrottle::Withdraw(const CString& address) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto turn = TurnOf(address);
    if (turn == m_turns.end()) return;
    DWORD freed = turn->due;
    for (auto later = turn + 1; later != m_turns.end(); ++later) std::swap(freed, later->due);
    m_dwNextTurn = freed;
    m_turns.erase(turn);
}

DWORD CLoginThrottle::Take(const CString& address, DWORD now) {
    const ENTRY* entry = Find(address, now);
    const bool suspect = entry ? entry->failures > 0 : m_entries.size() >= LOGIN_THROTTLE_ADDRESSES;
    const DWORD own = entry ? Left(entry->last, DelayOf(entry), now) : 0;
    if (own > 0 || !suspect) return own;
    return TakeTurn(address, entry == nullptr, now);
}

// The address's promised turn once it is due; an address without one is promised the next turn
// free, which may be now. Under the lock.
DWORD CLoginThrottle::TakeTurn(const CString& address, bool notFailed, DWORD now) {
    std::erase_if(m_turns, [now](const TURN& turn) {
        return static_cast<int32_t>(now - turn.due) > LOGIN_THROTTLE_TURN_KEPT_MS;
    });
    auto turn = TurnOf(address);
    if (turn == m_turns.end()) {
        Promise(address, notFailed, now);
        turn = TurnOf(address);
    }
    // Every turn promised already: ask again once they have come.
    if (turn == m_turns.end()) {
        const DWORD untilFree = Reached(now, m_dwNextTurn) ? 0 : m_dwNextTurn - now;
        return std::max<DWORD>(untilFree, LOGIN_THROTTLE_SHARED_MS);
    }
    if (!Reached(now, turn->due)) return turn->due - now;
    m_turns.erase(turn);
    return 0;
}

// Under the lock.
std::vector<CLoginThrottle::TURN>::iterator CLoginThrottle::TurnOf(const CString& address) {
    return std::find_if(m_turns.begin(), m_turns.end(),
                        [&address](const TURN& t) { return t.address == address; });
}

// Appends the address's turn, or puts an address that has not failed before the first that has:
// it takes that turn, and those from there on move on by one. Over the bound the last promise
// lapses. Under the lock.
void CLoginThrottle::Promise(const CString& address, bool notFailed, DWORD now) {
    auto at = m_turns.end();
    if (notFailed)
        at = std::find_if(m_turns.begin(), m_turns.end(), [](const TURN& t) { return !t.notFailed; });
    if (at != m_turns.end()) {
        const DWORD due = at->due;
        for (auto later = at; later != m_turns.end(); ++later) later->due += LOGIN_THROTTLE_SHARED_MS;
        m_turns.insert(at, TURN{address, due, notFailed});
        m_dwNextTurn += LOGIN_THROTTLE_SHARED_MS;
        if (m_turns.size() > LOGIN_THROTTLE_ADDRESSES) m_turns.pop_back();
        return;
    }
    if (m_turns.size() >= LOGIN_THROTTLE_ADDRESSES) return;
    const DWORD due = m_bTurnGiven && !Reached(now, m_dwNextTurn) ? m_dwNextTurn : now;
    m_turns.push_back(TURN{address, due, notFailed});
    m_bTurnGiven = true;
    m_dwNextTurn = due + LOGIN_THROTTLE_SHARED_MS;
}

// The address's entry, made if it is new: a full table gives up the entry that failed longest
// ago, or the oldest good one when none has failed. Under the lock.
CLoginThrottle::ENTRY& CLoginThrottle::Remember(const CString& address, DWORD now) {
    if (ENTRY* entry = Find(address, now)) return *entry;
    if (m_entries.size() >= LOGIN_THROTTLE_ADDRESSES) {
        auto goesFirst = [now](const ENTRY& a, const ENTRY& b) {
            if ((a.failures > 0) != (b.failures > 0)) return a.failures > 0;
            return now - a.last > now - b.last;
        };
        m_entries.erase(std::min_element(m_entries.begin(), m_entries.end(), goesFirst));
    }
    m_entries.push_back(ENTRY{address, 0, now});
    return m_entries.back();
}

// Counts one failure for the address. Under the lock.
int CLoginThrottle::Count(const CString& address, DWORD now) {
    ENTRY& entry = Remember(address, now);
    entry.last = now;
    return ++entry.failures;
}

// The address's entry, unless it has been quiet long enough to be forgotten. Under the lock.
CLoginThrottle::ENTRY* CLoginThrottle::Find(const CString& address, DWORD now) {
    std::erase_if(m_entries, [now](const ENTRY& e) { return now - e.last > LOGIN_THROTTLE_FORGET_MS; });
    for (ENTRY& e : m_entries) {
        if (e.address == address) return &e;
    }
    return nullptr;
}

DWORD CLoginThrottle::DelayOf(const ENTRY* entry) {
    if (!entry || entry->failures == 0) return 0;
    DWORD delay = LOGIN_THROTTLE_FIRST_MS;
    for (int i = 1; i < entry->failures && delay < LOGIN_THROTTLE_MAX_MS; ++i) delay *= 2;
    return std::min<DWORD>(delay, LOGIN_THROTTLE_MAX_MS);
}
