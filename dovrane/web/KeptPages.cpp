/*
 * Decides whether a kept version is still current or covers a request's arrival, and keeps at most
 * kPages entries under m_lock, replacing the least recently used. Get looks for a covering page
 * first, then takes the entry's own making mutex so that one maker runs per key while the others
 * wait, and checks again once it holds it. A made page is stored only while the entry still holds
 * the same making mutex, so a page whose entry was cleared or replaced during its making is
 * returned but not kept.
 */
#include "dovrane/web/KeptPages.h"

namespace {

int64_t UnitOf(int64_t ms, int64_t unitMs) {
    // Rounds down toward minus infinity rather than toward zero: with unitMs 1000, -1 ms gives (-1
    // - 999) / 1000 = -1, while plain division would put -1 ms and 1 ms in the same unit 0.
    return ms >= 0 ? ms / unitMs : (ms - unitMs + 1) / unitMs;
}

bool SameSource(const CKeptPages::PAGEVERSION& version, const CKeptPages::MOMENT& moment) {
    return version.source == moment.source && version.outside == moment.outside;
}

// Texts read within one unit that is the unit of nowMs.
bool ReadsNow(const CKeptPages::CLOCKREAD& read, int64_t nowMs) {
    // A unit of 0 means the page has no clock texts, so the clock never makes it stale.
    if (read.unitMs == 0) return true;
    const int64_t unit = UnitOf(read.firstMs, read.unitMs);
    // Example with unit 1000: texts read from 59500 to 60200 fall in units 59 and 60, so the
    // version is not current even at nowMs 59900.
    return UnitOf(read.lastMs, read.unitMs) == unit && UnitOf(nowMs, read.unitMs) == unit;
}

// Texts read no earlier than the unit of arrivalMs.
bool ReadsSince(const CKeptPages::CLOCKREAD& read, int64_t arrivalMs) {
    // Only the first read is compared: arrival 12300 and firstMs 12900 share unit 12, so the
    // version covers that arrival.
    return read.unitMs == 0 || UnitOf(read.firstMs, read.unitMs) >= UnitOf(arrivalMs, read.unitMs);
}

}  // namespace

bool CKeptPages::IsCurrent(const PAGEVERSION& version, const MOMENT& now) {
    // Needs the exact change count, whereas Covers accepts a later one, because a version made
    // from a newer state still serves a request that arrived earlier.
    return version.changes == now.changes && ReadsNow(version.listTexts, now.wallMs) &&
           ReadsNow(version.ownTexts, now.wallMs) && SameSource(version, now);
}

bool CKeptPages::Covers(const PAGEVERSION& version, const MOMENT& arrival) {
    return version.changes >= arrival.changes && ReadsSince(version.listTexts, arrival.wallMs) &&
           ReadsSince(version.ownTexts, arrival.wallMs) && SameSource(version, arrival);
}

CKeptPages::ENTRY& CKeptPages::EntryOf(const CString& key) {
    ENTRY* oldest = nullptr;
    for (ENTRY& entry : m_entries) {
        if (entry.key == key) {
            entry.lastUse = ++m_nUses;
            return entry;
        }
        // The oldest entry is only recorded during the scan; it is used only when the key is not
        // found.
        if (!oldest || entry.lastUse < oldest->lastUse) oldest = &entry;
    }
    if (m_entries.size() < kPages) {
        m_entries.emplace_back();
        oldest = &m_entries.back();
    }
    *oldest = ENTRY();
    oldest->key = key;
    oldest->lastUse = ++m_nUses;
    return *oldest;
}

std::shared_ptr<const CKeptPages::PAGE> CKeptPages::FindCurrent(const CString& key, const MOMENT& now) {
    std::lock_guard<std::mutex> held(m_lock);
    for (ENTRY& entry : m_entries) {
        if (entry.key != key) continue;
        // Unlike Covering, this never adds an entry, so a lookup alone evicts nothing.
        if (!entry.page || !IsCurrent(entry.page->version, now)) return nullptr;
        entry.lastUse = ++m_nUses;
        return entry.page;
    }
    return nullptr;
}

std::shared_ptr<const CKeptPages::PAGE> CKeptPages::Covering(const CString& key, const MOMENT& arrival) {
    std::lock_guard<std::mutex> held(m_lock);
    // Adds the key's entry, possibly evicting another, even when no page is kept yet.
    ENTRY& entry = EntryOf(key);
    return entry.page && Covers(entry.page->version, arrival) ? entry.page : nullptr;
}

// The maker holds the page's own lock, so the requests behind it wait for its version rather
// than each making the same one.
std::shared_ptr<const CKeptPages::PAGE> CKeptPages::Get(const CString& key, const MOMENT& arrival,
                                                        const MAKER& make) {
    if (auto page = Covering(key, arrival)) return page;
    std::shared_ptr<std::mutex> making;
    {
        std::lock_guard<std::mutex> held(m_lock);
        // The shared_ptr copy keeps the mutex alive even if the entry is reset or cleared while
        // this thread waits on it.
        making = EntryOf(key).making;
    }
    std::lock_guard<std::mutex> makingHeld(*making);
    // A maker that finished while this thread waited has stored its page, which covers this
    // arrival unless it began from an older state.
    if (auto page = Covering(key, arrival)) return page;
    std::shared_ptr<const PAGE> page = make();
    if (!page) return page;
    std::lock_guard<std::mutex> held(m_lock);
    ENTRY& entry = EntryOf(key);
    if (entry.making == making) entry.page = page;
    return page;
}

void CKeptPages::Clear() {
    std::lock_guard<std::mutex> held(m_lock);
    m_entries.clear();
}
