#include "dovrane/web/LoginThrottle.h"

#include <algorithm>

namespace {

DWORD Left(DWORD since, DWORD delay, DWORD now) {
    const DWORD passed = now - since;
    return passed >= delay ? 0 : delay - passed;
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

DWORD CLoginThrottle::TakeTry(const CString& address, DWORD now, int& failures) {
    std::lock_guard<std::mutex> guard(m_lock);
    const DWORD left = Take(address, now);
    if (left == 0) failures = Count(address, now);
    return left;
}

DWORD CLoginThrottle::TakeChallenge(const CString& address, DWORD now) {
    std::lock_guard<std::mutex> guard(m_lock);
    return Take(address, now);
}

void CLoginThrottle::NoteSuccess(const CString& address, DWORD now) {
    std::lock_guard<std::mutex> guard(m_lock);
    ENTRY& entry = Remember(address, now);
    entry.failures = 0;
    entry.last = now;
}

DWORD CLoginThrottle::Take(const CString& address, DWORD now) {
    const ENTRY* entry = Find(address, now);
    const bool suspect = entry ? entry->failures > 0 : m_entries.size() >= LOGIN_THROTTLE_ADDRESSES;
    const DWORD own = entry ? Left(entry->last, DelayOf(entry), now) : 0;
    const DWORD left = std::max(own, suspect ? SharedLeft(now) : 0);
    if (left == 0 && suspect) {
        m_bSharedTaken = true;
        m_dwSharedTaken = now;
    }
    return left;
}

DWORD CLoginThrottle::SharedLeft(DWORD now) const {
    return m_bSharedTaken ? Left(m_dwSharedTaken, LOGIN_THROTTLE_SHARED_MS, now) : 0;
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
