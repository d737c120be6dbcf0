// The slowing of repeated login failures: the delay doubles per failure in a row up to its cap,
// a try waits what is left of it since the last failure and counts as soon as it is taken, one
// address does not slow another, and success or a quiet quarter of an hour forgets it; guesses
// spread over many addresses share one turn every 250 ms (4 a second), handed out in the order
// asked and told in advance, while an address that has not failed is judged at once, or, behind
// a table full of guessers, before every address that has failed. Fakes: tick counts are given
// by the test.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <optional>
#include <thread>
#include <vector>

#include "dovrane/web/LoginThrottle.h"

namespace {

bool Wrong() {
    return false;
}
bool Right() {
    return true;
}

TEST(LoginThrottleTest, DelayGrowsPerFailureUpToItsCap) {
    CLoginThrottle throttle;
    const CString a(u"10.0.0.1");
    EXPECT_EQ(throttle.DelayFor(a, 0), 0u);
    const DWORD expected[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
    for (DWORD delay : expected) {
        throttle.NoteFailure(a, 100);
        EXPECT_EQ(throttle.DelayFor(a, 100), delay);
    }
    EXPECT_EQ(throttle.DelayFor(CString(u"10.0.0.2"), 100), 0u);
    throttle.NoteSuccess(a, 100);
    EXPECT_EQ(throttle.DelayFor(a, 100), 0u);
}

TEST(LoginThrottleTest, ATryWaitsWhatIsLeftOfTheDelayAndATakenTryCountsAtOnce) {
    CLoginThrottle throttle;
    const CString a(u"10.0.0.1");
    throttle.NoteFailure(a, 100);
    throttle.NoteFailure(a, 500);
    const struct {
        DWORD now;
        DWORD left;
        int failures;  // after the try
    } cases[] = {{500, 2000, 2},  {1500, 1000, 2}, {2499, 1, 2}, {2500, 0, 3},
                 {2500, 4000, 3}, {6499, 1, 3},    {6500, 0, 4}};
    for (const auto& c : cases) {
        int failures = 0;
        const DWORD left = throttle.Judge(a, c.now, Wrong, failures);
        EXPECT_EQ(left, c.left) << c.now;
        if (left == 0) {
            EXPECT_EQ(failures, c.failures) << c.now;
        }
        EXPECT_EQ(throttle.DelayFor(a, c.now), DWORD{1000} << (c.failures - 1)) << c.now;
    }
    int failures = 0;
    EXPECT_EQ(throttle.Judge(CString(u"10.0.0.2"), 500, Wrong, failures), 0u);
    EXPECT_EQ(failures, 1);
}

// Wrong passwords in parallel get one judgement per delay; right ones (a browser's connections)
// each find the success of the one before and are all judged.
TEST(LoginThrottleTest, TriesTakenInParallelFromOneAddress) {
    constexpr int kThreads = 16;
    const struct {
        bool (*password)();
        int judged;
        DWORD delay;
    } cases[] = {{Wrong, 1, 1000}, {Right, kThreads, 0}};
    for (const auto& c : cases) {
        CLoginThrottle throttle;
        const CString a(u"10.0.0.1");
        std::atomic<int> judged{0};
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                int failures = 0;
                if (throttle.Judge(a, 100, c.password, failures) == 0) ++judged;
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(judged.load(), c.judged);
        EXPECT_EQ(throttle.DelayFor(a, 100), c.delay);
    }
}

CString SpreadAddress(int i) {
    CString address;
    address.Format(u"10.2.%d.%d", i / 250, i % 250);
    return address;
}

// Two hundred addresses guess in turn: each first guess is judged, as none has failed yet, but once
// they have failed, one guess of all of them together is judged every 250 ms, whatever their own
// delays allow, in the order they asked; each is told when its turn comes. The owner's address,
// which has not failed, is judged at once all the same.
TEST(LoginThrottleTest, GuessesSpreadOverAddressesShareOneTurnInTheOrderAsked) {
    CLoginThrottle throttle;
    const int kSpread = 200;
    const DWORD start = 1000;
    int failures = 0;
    for (int i = 0; i < kSpread; ++i)
        EXPECT_EQ(throttle.Judge(SpreadAddress(i), start, Wrong, failures), 0u) << i;
    const DWORD due = start + 1000;
    std::vector<int> judged;
    for (DWORD now = due; now < due + 1000; now += 10) {
        for (int i = 0; i < kSpread; ++i) {
            if (throttle.Judge(SpreadAddress(i), now, Wrong, failures) == 0) judged.push_back(i);
        }
    }
    EXPECT_EQ(judged, (std::vector<int>{0, 1, 2, 3}));
    // The fifth asked fifth: its turn is at 3000; the eleventh's at 4500.
    EXPECT_EQ(throttle.TakeChallenge(SpreadAddress(4), due + 990), 10u);
    EXPECT_EQ(throttle.TakeChallenge(SpreadAddress(10), due + 990), 1510u);
    EXPECT_EQ(throttle.TakeChallenge(SpreadAddress(10), due + 1000), 1500u);
    EXPECT_EQ(throttle.TakeChallenge(SpreadAddress(4), due + 1000), 0u);
    const CString owner(u"10.9.9.9");
    EXPECT_EQ(throttle.Judge(owner, due + 1000, Right, failures), 0u);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(throttle.TakeChallenge(owner, due + 1000), 0u);
}

// A table full of failing addresses can tell a new address from a guesser no more: it waits for
// a shared turn, while an address that has logged in is still judged at once. A new address goes
// before those that have failed, which move on a turn each; a turn given up moves them back.
TEST(LoginThrottleTest, AFullTableMakesNewAddressesWaitForATurnBeforeTheFailedOnes) {
    CLoginThrottle throttle;
    for (int i = 0; i < LOGIN_THROTTLE_ADDRESSES; ++i) throttle.NoteFailure(SpreadAddress(i), 0);
    const CString good(u"10.9.9.8");
    throttle.NoteSuccess(good, 0);
    int failures = 0;
    EXPECT_EQ(throttle.Judge(CString(u"10.9.9.9"), 100, Wrong, failures), 0u);
    EXPECT_EQ(throttle.Judge(CString(u"10.9.9.7"), 100, Wrong, failures), 250u);
    EXPECT_EQ(throttle.TakeChallenge(CString(u"10.9.9.7"), 100), 250u);
    EXPECT_EQ(throttle.Judge(good, 100, Wrong, failures), 0u);

    const DWORD due = 1000;  // the failed addresses' own delays have passed
    EXPECT_EQ(throttle.Judge(SpreadAddress(10), due, Wrong, failures), 0u);
    EXPECT_EQ(throttle.Judge(SpreadAddress(11), due, Wrong, failures), 250u);
    EXPECT_EQ(throttle.Judge(SpreadAddress(12), due, Wrong, failures), 500u);
    EXPECT_EQ(throttle.TakeChallenge(CString(u"10.9.9.6"), due), 250u);
    EXPECT_EQ(throttle.TakeChallenge(SpreadAddress(11), due), 500u);
    EXPECT_EQ(throttle.TakeChallenge(SpreadAddress(12), due), 750u);
    // A turn its address does not come for holds no one up; one given up lets those after it move
    // up.
    EXPECT_EQ(throttle.TakeChallenge(SpreadAddress(12), due + 750), 0u);
    EXPECT_EQ(throttle.TakeChallenge(SpreadAddress(13), due + 750), 250u);
    EXPECT_EQ(throttle.TakeChallenge(SpreadAddress(14), due + 750), 500u);
    throttle.Withdraw(SpreadAddress(13));
    EXPECT_EQ(throttle.TakeChallenge(SpreadAddress(14), due + 750), 250u);
    EXPECT_EQ(throttle.TakeChallenge(SpreadAddress(13), due + 750), 500u);
}

// 262 addresses guess without pause, more than the table holds; the owner comes from an address
// new to it and asks again exactly when told. It is judged within 15 s, and the guesses of all
// addresses together are still judged 4 a second. (Asking first in each moment, the guessers
// would take every turn that came free.)
TEST(LoginThrottleTest, ANewAddressIsJudgedWithinSecondsHoweverFastGuessersAsk) {
    CLoginThrottle throttle;
    const int kGuessers = 262;
    const DWORD kStepMs = 125;
    const DWORD ownerComes = 5000;
    const DWORD end = 25000;
    const CString owner(u"10.9.9.9");
    DWORD ownerAsks = ownerComes;
    std::optional<DWORD> ownerJudged;
    int judged = 0;  // from the owner's coming on
    int failures = 0;
    for (DWORD now = 0; now < end; now += kStepMs) {
        for (int i = 0; i < kGuessers; ++i) {
            if (throttle.Judge(SpreadAddress(i), now, Wrong, failures) == 0 && now >= ownerComes) ++judged;
        }
        if (ownerJudged || now < ownerAsks) continue;
        const DWORD wait = throttle.Judge(owner, now, Wrong, failures);
        if (wait == 0) {
            ownerJudged = now;
            ++judged;
        }
        ownerAsks = now + wait;
    }
    ASSERT_TRUE(ownerJudged);
    EXPECT_LE(*ownerJudged - ownerComes, 15000u);
    EXPECT_NEAR(judged, (end - ownerComes) / 250, 2);
}

TEST(LoginThrottleTest, QuietAddressesAreForgottenAndTheTableIsBounded) {
    CLoginThrottle throttle;
    const CString a(u"10.0.0.1");
    EXPECT_EQ(throttle.NoteFailure(a, 0xFFFFFF00u), 1);  // across the wrap of the tick count
    EXPECT_EQ(throttle.NoteFailure(a, 0x10u), 2);
    EXPECT_EQ(throttle.DelayFor(a, 0x10u + LOGIN_THROTTLE_FORGET_MS), 2000u);
    EXPECT_EQ(throttle.DelayFor(a, 0x10u + LOGIN_THROTTLE_FORGET_MS + 1), 0u);

    const int kAddresses = LOGIN_THROTTLE_ADDRESSES + 10;
    for (int i = 0; i < kAddresses; ++i) throttle.NoteFailure(SpreadAddress(i), static_cast<DWORD>(i));
    EXPECT_EQ(throttle.DelayFor(SpreadAddress(0), kAddresses), 0u);  // the oldest made room
    EXPECT_EQ(throttle.DelayFor(SpreadAddress(kAddresses - 1), kAddresses), 1000u);
}

}  // namespace
