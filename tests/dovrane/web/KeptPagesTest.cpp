// The web server's kept pages: when a kept version still shows what the engine shows, and that
// each version is made once for the requests that wait for it, but never handed to a request
// that arrived at a newer state than it was made from.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "dovrane/web/KeptPages.h"

namespace {

using PAGE = CKeptPages::PAGE;

// 2024-03-05 09:07:30.250 UTC, a quarter second into a second and half a minute into a minute.
constexpr int64_t kNowMs = 1709629650250;

CKeptPages::MOMENT Moment(unsigned long long changes, int64_t wallMs = kNowMs) {
    CKeptPages::MOMENT moment;
    moment.changes = changes;
    moment.wallMs = wallMs;
    moment.outside = u"stamp";
    return moment;
}

std::shared_ptr<const PAGE> Page(unsigned long long changes, int64_t unitMs = CKeptPages::kMinuteMs,
                                 int64_t firstMs = kNowMs, int64_t lastMs = kNowMs) {
    auto page = std::make_shared<PAGE>();
    page->version.changes = changes;
    page->version.listTexts = {firstMs, lastMs, unitMs};
    page->version.outside = u"stamp";
    page->body = std::make_shared<const std::string>("version " + std::to_string(changes));
    return page;
}

// The list's texts read earlier in the minute, the page's own (the current time) this second.
std::shared_ptr<const PAGE> PageWithOwnTime(unsigned long long changes) {
    auto page =
        std::const_pointer_cast<PAGE>(Page(changes, CKeptPages::kMinuteMs, kNowMs - 20000, kNowMs - 20000));
    page->version.ownTexts = {kNowMs, kNowMs, CKeptPages::kSecondMs};
    return page;
}

// Waits (bounded) until done holds.
bool AwaitFlag(const std::atomic<bool>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done;
}

// A maker that holds on until it is let go.
class CGate {
   public:
    void Wait() {
        std::unique_lock<std::mutex> held(m_lock);
        m_changed.wait_for(held, std::chrono::seconds(20), [&] { return m_bOpen; });
    }
    void Open() {
        std::lock_guard<std::mutex> held(m_lock);
        m_bOpen = true;
        m_changed.notify_all();
    }

   private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_bOpen = false;
};

TEST(KeptPagesTest, AVersionIsCurrentWhileNothingItShowsHasMoved) {
    const int64_t second = CKeptPages::kSecondMs;
    const int64_t minute = CKeptPages::kMinuteMs;
    const struct {
        const char* name;
        std::shared_ptr<const PAGE> page;
        CKeptPages::MOMENT now;
        bool current;
    } kCases[] = {
        {"nothing moved", Page(7), Moment(7), true},
        {"a change since", Page(7), Moment(8), false},
        {"the same minute, a later second", Page(7), Moment(7, kNowMs + 20 * second), true},
        {"the next minute", Page(7), Moment(7, kNowMs + 30 * second), false},
        {"to the second, the same second", Page(7, second), Moment(7, kNowMs + 700), true},
        {"to the second, the next second", Page(7, second), Moment(7, kNowMs + 750), false},
        {"its own time, the same second", PageWithOwnTime(7), Moment(7, kNowMs + 100), true},
        {"its own time, the next second", PageWithOwnTime(7), Moment(7, kNowMs + 750), false},
        {"texts read across a turn of the minute", Page(7, minute, kNowMs, kNowMs + 30 * second),
         Moment(7, kNowMs + 30 * second), false},
        {"another settings stamp", Page(7),
         [] {
             CKeptPages::MOMENT now = Moment(7);
             now.outside = u"later stamp";
             return now;
         }(),
         false},
        {"another template", Page(7),
         [] {
             CKeptPages::MOMENT now = Moment(7);
             now.source = std::make_shared<const CString>(u"<html>");
             return now;
         }(),
         false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(CKeptPages::IsCurrent(c.page->version, c.now), c.current) << c.name;

    CKeptPages kept;
    EXPECT_FALSE(kept.FindCurrent(u"/status.htm", Moment(7))) << "nothing kept yet";
    kept.Get(u"/status.htm", Moment(7), [] { return Page(7); });
    ASSERT_TRUE(kept.FindCurrent(u"/status.htm", Moment(7)));
    EXPECT_EQ(*kept.FindCurrent(u"/status.htm", Moment(7))->body, "version 7");
    EXPECT_FALSE(kept.FindCurrent(u"/status.htm", Moment(8)));
    EXPECT_FALSE(kept.FindCurrent(u"/profile.htm", Moment(7))) << "another page";
}

// However the requests interleave with the making, the page is made once and all of them get it.
TEST(KeptPagesTest, RequestsThatArriveWhileAVersionIsMadeWaitForIt) {
    CKeptPages kept;
    const int kRequests = 16;
    std::atomic<int> makes{0};
    std::atomic<int> arrived{0};
    CGate gate;
    std::vector<std::shared_ptr<const PAGE>> answers(kRequests);
    std::vector<std::thread> requests;
    for (int i = 0; i < kRequests; ++i) {
        requests.emplace_back([&, i] {
            ++arrived;
            answers[i] = kept.Get(u"/status.htm", Moment(7), [&] {
                ++makes;
                gate.Wait();
                return Page(7);
            });
        });
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (arrived < kRequests && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gate.Open();
    for (std::thread& request : requests) request.join();
    EXPECT_EQ(makes, 1);
    for (const auto& answer : answers) EXPECT_EQ(answer.get(), answers[0].get());
}

// A request that arrived after a change must not get the version begun before it.
TEST(KeptPagesTest, ARequestNeverGetsAVersionOlderThanItsArrival) {
    CKeptPages kept;
    CGate gate;
    std::atomic<bool> making{false};
    std::shared_ptr<const PAGE> older;
    std::thread first([&] {
        older = kept.Get(u"/status.htm", Moment(7), [&] {
            making = true;
            gate.Wait();
            return Page(7);
        });
    });
    ASSERT_TRUE(AwaitFlag(making));
    std::atomic<bool> madeNewer{false};
    std::shared_ptr<const PAGE> newer;
    std::thread second([&] {
        newer = kept.Get(u"/status.htm", Moment(8), [&] {
            madeNewer = true;
            return Page(8);
        });
    });
    gate.Open();
    first.join();
    second.join();
    ASSERT_TRUE(older && newer);
    EXPECT_EQ(older->version.changes, 7u);
    EXPECT_TRUE(madeNewer);
    EXPECT_EQ(newer->version.changes, 8u);
    EXPECT_EQ(kept.Get(u"/status.htm", Moment(7), [] { return Page(99); }), newer)
        << "a newer version serves an earlier arrival";
}

}  // namespace
