// Both servers of the engine beside crowds, with the client filters widened to 127.0.*.* as a LAN
// range would widen them: the owner's TCP/IP login (connect to greeting) while 5, 12 and 21
// silent connections from the owner's own address, or one from each of 40 addresses, reconnect as
// soon as they are closed; the owner's status page requests (each on a connection of its own)
// beside one reconnecting connection from each of 200 addresses that asks for the page each time,
// beside 64 keep-alive connections (32 from the owner's address) that each ask for it 20 times at
// once and take the answers a byte a second, and beside one silent reconnecting connection from
// each of 200 addresses while every core is busy; the wrong password guesses the throttle judges
// a second when they come from 200 addresses in turn, over HTTP and over TCP/IP, with the owner's
// own login meanwhile (each address's first guess is judged at once, since it has not failed yet,
// so the figure is taken over the run's second half). Last, 16 guessers ask without pause from
// 262 addresses (more than the throttle's table holds) over each server: the guesses judged a
// second over all addresses, and how long the owner's password from an address new to the
// throttle takes to be judged, asking again as Retry-After says (HTTP) or waiting for its
// challenge (TCP/IP). Prints each figure beside its target.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/SHA1Text.h"
#include "common/csc.h"
#include "dovrane/IPFrameBuffer.h"
#include "platform/base/Clock.h"
#include "platform/base/TextConvert.h"
#include "tests/bench/BenchReport.h"
#include "tests/bench/StandIn.h"
#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/LogFiles.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TestRoot.h"

namespace {

using Clock = std::chrono::steady_clock;
const char kPassword[] = "bench";
const char kOwner[] = "127.0.0.1";
// "x:bench" and "x:guess" in Base64.
const char kRightAuthorization[] = "Authorization: Basic eDpiZW5jaA==\r\n";
const char kWrongAuthorization[] = "Authorization: Basic eDpndWVzcw==\r\n";
// How long the owner waits for each answer, as a console waits for its challenge.
const int kOwnerWaitMs = 10000;
const int kOwnerLogins = 10;
const int kOwnerPages = 20;
const int kCrowdAddresses = 200;
// The web server's places.
const int kWebPlaces = 64;
// Guesses over HTTP come from this many threads at once; over TCP/IP one at a time, each waiting
// for its answer, as the login does.
const int kHttpGuessers = 8;
const int kOwnerTriesWhileGuessing = 5;
const auto kGuessRun = std::chrono::seconds(10);
// A guess whose challenge or answer takes longer is left unjudged by the guesser.
const int kGuessWaitMs = 2000;

// 127.0.0.2 and up.
std::string CrowdAddress(int i) {
    return "127.0.0." + std::to_string(2 + i % kCrowdAddresses);
}

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Whether data or the peer's close arrives within timeoutMs.
bool Readable(int fd, int timeoutMs) {
    pollfd wait{fd, POLLIN, 0};
    return poll(&wait, 1, timeoutMs) == 1;
}

// One TCP/IP connection to the command server, frames as the engine sends them.
class CTcpClient {
   public:
    ~CTcpClient() {
        if (m_fd >= 0) close(m_fd);
    }
    bool Connect(const std::string& source, int port) {
        m_fd = ConnectFromLoopback(source, port, false);
        return m_fd >= 0;
    }
    void Send(const CString& text) {
        const std::string bytes = CIPFrameBuffer::FrameBytes(text);
        send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // The next frame; none once the server closed or nothing came within timeoutMs.
    std::optional<CString> Read(int timeoutMs) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            CString text;
            if (m_frames.TakeFrame(text) == CIPFrameBuffer::FRAME_OK) return text;
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if (left <= 0 || !Readable(m_fd, left)) return std::nullopt;
            char piece[4096];
            const ssize_t got = recv(m_fd, piece, sizeof piece, 0);
            if (got <= 0) return std::nullopt;
            m_frames.Append(piece, static_cast<int>(got), GetTickCount());
        }
    }
    // The reply to the challenge with the password.
    void Answer(const CString& challenge, const char* password) {
        char response[CSC_CHALLENGE_LEN + 1] = {};
        cscResponse(zbw::ToUtf8(challenge).c_str(), response);
        Send(zbw::FromUtf8(response) + SHA1HashText(zbw::FromUtf8(password)));
    }
    // Says goodbye and waits (bounded) for the server's close, so the slot is free again.
    void Leave() {
        Send(u"BYE");
        while (Read(kOwnerWaitMs)) {
        }
    }

   private:
    int m_fd = -1;
    CIPFrameBuffer m_frames;
};

// Connections that are opened again as soon as the server closes them, one from each of the given
// addresses, each sending ask (if any) once it is open; closed with the object.
class CReconnectingCrowd {
   public:
    CReconnectingCrowd(int port, std::vector<std::string> sources, std::string ask = "")
        : m_nPort(port),
          m_sources(std::move(sources)),
          m_strAsk(std::move(ask)),
          m_fds(m_sources.size(), -1) {
        m_thread = std::thread([this] { Run(); });
    }
    ~CReconnectingCrowd() {
        m_bStop = true;
        m_thread.join();
        for (int fd : m_fds)
            if (fd >= 0) close(fd);
    }
    long Connects() const { return m_nConnects; }

   private:
    // A loopback connect completes before the server accepts it, so the ask goes out at once.
    int Open(size_t i) {
        const int fd = ConnectFromLoopback(m_sources[i], m_nPort, false);
        if (fd < 0) return -1;
        if (!m_strAsk.empty()) send(fd, m_strAsk.data(), m_strAsk.size(), MSG_NOSIGNAL);
        ++m_nConnects;
        return fd;
    }

    void Run() {
        while (!m_bStop) {
            std::vector<pollfd> polls;
            for (size_t i = 0; i < m_fds.size(); ++i) {
                if (m_fds[i] < 0) m_fds[i] = Open(i);
                polls.push_back({m_fds[i], POLLIN, 0});
            }
            poll(polls.data(), polls.size(), 50);
            for (size_t i = 0; i < m_fds.size(); ++i) {
                char sink[4096];
                const bool closed =
                    (polls[i].revents & (POLLHUP | POLLERR)) ||
                    ((polls[i].revents & POLLIN) && recv(m_fds[i], sink, sizeof sink, MSG_DONTWAIT) <= 0);
                if (!closed) continue;
                close(m_fds[i]);
                m_fds[i] = -1;
            }
        }
    }

    int m_nPort;
    std::vector<std::string> m_sources;
    std::string m_strAsk;
    std::vector<int> m_fds;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<long> m_nConnects{0};
};

// The owner's login, connect to greeting, in ms; none when a step got no answer in time.
std::optional<double> OwnerLogin(int port) {
    const auto start = Clock::now();
    CTcpClient owner;
    if (!owner.Connect(kOwner, port)) return std::nullopt;
    const std::optional<CString> challenge = owner.Read(kOwnerWaitMs);
    if (!challenge) return std::nullopt;
    owner.Answer(*challenge, kPassword);
    const std::optional<CString> greeting = owner.Read(kOwnerWaitMs);
    if (!greeting || greeting->Left(7) != u"Welcome") return std::nullopt;
    const double took = MsSince(start);
    owner.Leave();
    return took;
}

// One request on a connection of its own from source: the status code, 0 when no answer came.
// sendAfterMs: the request goes that long after the connection is made, as from a client that a
// busy machine is slow to run, or a browser that opens its connection before it knows the request.
int HttpStatus(int port, const std::string& source, const std::string& header, int timeoutMs,
               int sendAfterMs = 0) {
    const int fd = ConnectFromLoopback(source, port, false);
    if (fd < 0) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(sendAfterMs));
    const std::string request =
        "GET /status.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + header + "\r\n";
    int status = 0;
    char head[16] = {};
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
        Readable(fd, timeoutMs) && recv(fd, head, 12, MSG_WAITALL) == 12)
        status = std::atoi(head + 9);
    close(fd);
    return status;
}

void PrintTimes(const char* name, std::vector<double> ms, int tries) {
    std::printf("  %s: %zu of %d answered", name, ms.size(), tries);
    if (!ms.empty()) {
        std::sort(ms.begin(), ms.end());
        std::printf(", median %.0f ms, worst %.0f ms", ms[ms.size() / 2], ms.back());
    }
    std::printf("   (target: every one, in well under %d s)\n", kOwnerWaitMs / 1000);
    std::fflush(stdout);
}

// kOwnerLogins logins of the owner beside the crowd, printed under the name.
void OwnerLogins(int port, const std::string& name, const CReconnectingCrowd& crowd) {
    std::vector<double> ms;
    for (int i = 0; i < kOwnerLogins; ++i) {
        if (const std::optional<double> took = OwnerLogin(port)) ms.push_back(*took);
    }
    PrintTimes(("owner's login, " + name).c_str(), ms, kOwnerLogins);
    std::printf("  (the crowd connected %ld times)\n", crowd.Connects());
}

// The owner's kOwnerPages status page requests, each on a connection of its own.
void PrintOwnerPages(int port, const char* name, int sendAfterMs = 0) {
    std::vector<double> ms;
    for (int i = 0; i < kOwnerPages; ++i) {
        const auto start = Clock::now();
        if (HttpStatus(port, kOwner, kRightAuthorization, kOwnerWaitMs, sendAfterMs) == 200)
            ms.push_back(MsSince(start));
    }
    PrintTimes(name, ms, kOwnerPages);
}

void OwnerPagesBesideACrowd(int port) {
    std::vector<std::string> sources;
    for (int i = 0; i < kCrowdAddresses; ++i) sources.push_back(CrowdAddress(i));
    // Each asks for the page, as a browser that reloads it would, and comes back once answered.
    CReconnectingCrowd crowd(port, sources,
                             std::string("GET /status.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
                                 kRightAuthorization + "Connection: close\r\n\r\n");
    zbtest::WaitForText([&] { return crowd.Connects() >= 2 * kCrowdAddresses ? "busy" : ""; }, "busy", 30000);
    PrintOwnerPages(port, "owner's status page beside 200 addresses reconnecting");
    std::printf("  (the crowd connected %ld times)\n", crowd.Connects());
}

const int kSlowAsks = 20;

// A keep-alive connection from source that asks for the page kSlowAsks times at once; -1 when it
// cannot be made. Returns once the first answer is coming: the throttle refuses tries of the
// password from one address that overlap.
int OpenSlowReader(int port, const std::string& source) {
    const int fd = ConnectSlowReader(source, port);
    if (fd < 0) return -1;
    const std::string ask = std::string("GET /status.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
                            kRightAuthorization + "Connection: keep-alive\r\n\r\n";
    std::string asks;
    for (int n = 0; n < kSlowAsks; ++n) asks += ask;
    send(fd, asks.data(), asks.size(), MSG_NOSIGNAL);
    Readable(fd, kOwnerWaitMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fd;
}

// Whether the server closed fd, after taking one byte if one has come.
bool TakeAByte(int fd) {
    char byte;
    const ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN);
}

// Until stop: one slow reader from each source, each taking a byte of its answers a second and
// opened again when the server closes it.
void RunSlowReaders(int port, const std::vector<std::string>& sources, const std::atomic<bool>& stop,
                    std::atomic<long>& opened) {
    std::vector<int> fds(sources.size(), -1);
    while (!stop) {
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i] < 0 && (fds[i] = OpenSlowReader(port, sources[i])) >= 0) ++opened;
            if (fds[i] < 0 || !TakeAByte(fds[i])) continue;
            close(fds[i]);
            fds[i] = -1;
        }
        for (int tenth = 0; tenth < 10 && !stop; ++tenth)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (int fd : fds)
        if (fd >= 0) close(fd);
}

// 32 slow readers from the owner's address and 32 from another hold every place.
void OwnerPagesBesideSlowReaders(int port) {
    std::vector<std::string> sources(kWebPlaces / 2, kOwner);
    sources.resize(kWebPlaces, CrowdAddress(0));
    std::atomic<bool> stop{false};
    std::atomic<long> opened{0};
    std::thread readers([&] { RunSlowReaders(port, sources, stop, opened); });
    zbtest::WaitForText([&] { return opened >= kWebPlaces ? "busy" : ""; }, "busy", 30000);
    // Long enough for every answer to back up.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    PrintOwnerPages(port, "owner's status page beside 64 slow readers");
    stop = true;
    readers.join();
    std::printf("  (the slow readers connected %ld times)\n", opened.load());
}

// One silent connection from each of 200 addresses, opened again as soon as closed, while every
// core is busy with another process.
void OwnerPagesBesideASilentCrowdUnderLoad(int port) {
    std::vector<std::string> sources;
    for (int i = 0; i < kCrowdAddresses; ++i) sources.push_back(CrowdAddress(i));
    zbbench::CBusyCores load;
    CReconnectingCrowd crowd(port, sources);
    zbtest::WaitForText([&] { return crowd.Connects() >= 2 * kCrowdAddresses ? "busy" : ""; }, "busy", 30000);
    PrintOwnerPages(port, "owner's status page beside 200 silent addresses, every core busy");
    PrintOwnerPages(port, "the same, each request 100 ms after its connect", 100);
    std::printf("  (the crowd connected %ld times; load average %.1f)\n", crowd.Connects(),
                zbbench::LoadAverage());
}

// What the guessers saw: every guess, those judged (answered as a wrong password), and those
// judged in the run's second half, once each address has had its first guess.
struct GUESSES {
    std::atomic<long> tries{0};
    std::atomic<long> judged{0};
    std::atomic<long> judgedLate{0};
};

// guessers threads guess wrong passwords until the run ends, each guess from the next address of
// the 200; guess says whether the server judged it.
void Guess(int guessers, GUESSES& counts, const std::function<bool(int)>& guess) {
    std::atomic<int> next{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < guessers; ++t) {
        threads.emplace_back([&] {
            while (Clock::now() < start + kGuessRun) {
                ++counts.tries;
                if (!guess(next++)) continue;
                ++counts.judged;
                if (Clock::now() >= start + kGuessRun / 2) ++counts.judgedLate;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
}

void PrintGuesses(const char* server, const GUESSES& counts, const std::vector<double>& owner,
                  int ownerTries) {
    const double seconds = std::chrono::duration<double>(kGuessRun).count();
    std::printf("  %s: %ld wrong guesses from %d addresses in %.0f s, %ld of them judged\n", server,
                counts.tries.load(), kCrowdAddresses, seconds, counts.judged.load());
    zbbench::PrintFigure((std::string("  ") + server + " guesses judged, second half").c_str(),
                         static_cast<double>(counts.judgedLate) / (seconds / 2), "per second",
                         "a few per second");
    PrintTimes((std::string(server) + ": the owner's login meanwhile").c_str(), owner, ownerTries);
}

// The owner's own tries, one a second while the guessing goes on.
std::thread OwnerTries(std::vector<double>& ms, const std::function<std::optional<double>()>& login) {
    return std::thread([&ms, login] {
        for (int i = 0; i < kOwnerTriesWhileGuessing; ++i) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (const std::optional<double> took = login()) ms.push_back(*took);
        }
    });
}

// A wrong password is answered 401; one the throttle does not judge yet, 429.
void GuessOverHttp(int port) {
    GUESSES counts;
    std::vector<double> owner;
    std::thread ownerThread = OwnerTries(owner, [port]() -> std::optional<double> {
        const auto start = Clock::now();
        if (HttpStatus(port, kOwner, kRightAuthorization, kOwnerWaitMs) != 200) return std::nullopt;
        return MsSince(start);
    });
    Guess(kHttpGuessers, counts, [port](int n) {
        return HttpStatus(port, CrowdAddress(n), kWrongAuthorization, kGuessWaitMs) == 401;
    });
    ownerThread.join();
    PrintGuesses("HTTP", counts, owner, kOwnerTriesWhileGuessing);
}

// A wrong password is answered with its refusal; an address the throttle holds back waits for its
// challenge, which the guesser does not wait for beyond kGuessWaitMs.
void GuessOverTcp(int port) {
    GUESSES counts;
    std::vector<double> owner;
    std::thread ownerThread = OwnerTries(owner, [port] { return OwnerLogin(port); });
    Guess(1, counts, [port](int n) {
        CTcpClient guesser;
        if (!guesser.Connect(CrowdAddress(n), port)) return false;
        const std::optional<CString> challenge = guesser.Read(kGuessWaitMs);
        if (!challenge) return false;
        guesser.Answer(*challenge, "guess");
        const std::optional<CString> answer = guesser.Read(kGuessWaitMs);
        return answer && answer->Find(u"incorrect password") >= 0;
    });
    ownerThread.join();
    PrintGuesses("TCP/IP", counts, owner, kOwnerTriesWhileGuessing);
}

// The owner's login while silent connections from the given addresses keep reconnecting; the
// crowd has settled (every member in, past its first moments) before the owner comes.
void OwnerLoginBesideSilentCrowd(int port, const std::vector<std::string>& sources, const std::string& name) {
    CReconnectingCrowd crowd(port, sources);
    const long size = static_cast<long>(sources.size());
    zbtest::WaitForText([&] { return crowd.Connects() >= size ? "in" : ""; }, "in", 30000);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    OwnerLogins(port, name, crowd);
}

// 262 guessing addresses: 127.0.0.2-254 and 127.0.1.1-9, more than the throttle's table holds.
const int kGuessAddresses = 262;
const int kFastGuessers = 16;
// The owner comes from addresses no guesser uses, each new to the throttle.
const int kOwnerNewAddresses = 3;
const int kOwnerJudgedBoundMs = 40000;
const int kOwnerJudgedTargetMs = 15000;
const auto kGuessWarmUp = std::chrono::seconds(5);
// The guesses judged a second are counted over the owner's tries, and at least this long.
const auto kJudgedAtLeast = std::chrono::seconds(10);

std::string GuessAddress(int n) {
    const int i = n % kGuessAddresses;
    return i < 253 ? "127.0.0." + std::to_string(2 + i) : "127.0.1." + std::to_string(1 + i - 253);
}

std::string OwnerNewAddress(int i) {
    return "127.0.9." + std::to_string(1 + i);
}

// Guessers that ask without pause, each guess from the next of the 262 addresses, until stopped;
// guess says whether the server judged it.
class CFastGuessers {
   public:
    CFastGuessers(int guessers, std::function<bool(int)> guess) : m_guess(std::move(guess)) {
        for (int t = 0; t < guessers; ++t) {
            m_threads.emplace_back([this] {
                while (!m_bStop) {
                    if (m_guess(m_nNext++)) ++m_nJudged;
                }
            });
        }
    }
    ~CFastGuessers() { Stop(); }
    void Stop() {
        m_bStop = true;
        for (std::thread& thread : m_threads)
            if (thread.joinable()) thread.join();
    }
    long Judged() const { return m_nJudged; }
    long Tries() const { return m_nNext; }

   private:
    std::function<bool(int)> m_guess;
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nNext{0};
    std::atomic<long> m_nJudged{0};
};

// The owner's try from a new address: the ms until its password was judged (and right), none
// within the bound.
using OWNERTRY = std::function<std::optional<double>(const std::string&)>;

void OwnerJudgedWhileGuessing(const char* server, CFastGuessers& guessers, const OWNERTRY& ownerTry) {
    std::this_thread::sleep_for(kGuessWarmUp);  // the throttle's table fills
    const long judgedBefore = guessers.Judged();
    const auto start = Clock::now();
    std::vector<double> ms;
    for (int i = 0; i < kOwnerNewAddresses; ++i) {
        if (const std::optional<double> took = ownerTry(OwnerNewAddress(i))) ms.push_back(*took);
    }
    std::this_thread::sleep_until(start + kJudgedAtLeast);
    const double seconds = MsSince(start) / 1000;
    const long judged = guessers.Judged() - judgedBefore;
    guessers.Stop();
    std::printf("  %s: %d guessers, %ld wrong guesses from %d addresses, %ld judged\n", server, kFastGuessers,
                guessers.Tries(), kGuessAddresses, guessers.Judged());
    zbbench::PrintFigure((std::string("  ") + server + " guesses judged over all addresses").c_str(),
                         judged / seconds, "per second", "about 4 per second");
    std::printf("  %s: the owner's password from a new address judged: %zu of %d", server, ms.size(),
                kOwnerNewAddresses);
    if (!ms.empty()) {
        std::sort(ms.begin(), ms.end());
        std::printf(", median %.0f ms, worst %.0f ms", ms[ms.size() / 2], ms.back());
    }
    std::printf("   (target: every one within %d s; given up after %d s)\n", kOwnerJudgedTargetMs / 1000,
                kOwnerJudgedBoundMs / 1000);
    std::fflush(stdout);
}

// One GET from source: the status and the Retry-After seconds of a 429 (0 when none).
int HttpTry(int port, const std::string& source, const std::string& header, int& retryAfter) {
    retryAfter = 0;
    const int fd = ConnectFromLoopback(source, port, false);
    if (fd < 0) return 0;
    const std::string request =
        "GET /status.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + header + "\r\n";
    std::string answer;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char piece[4096];
        ssize_t got = 0;
        while (answer.find("\r\n\r\n") == std::string::npos && Readable(fd, kOwnerWaitMs) &&
               (got = recv(fd, piece, sizeof piece, 0)) > 0)
            answer.append(piece, static_cast<size_t>(got));
    }
    close(fd);
    const size_t at = answer.find("\r\nRetry-After: ");
    if (at != std::string::npos) retryAfter = std::atoi(answer.c_str() + at + 15);
    return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
}

// The owner asks again exactly when Retry-After says.
void OwnerJudgedOverHttpWhileGuessing(int port) {
    CFastGuessers guessers(kFastGuessers, [port](int n) {
        return HttpStatus(port, GuessAddress(n), kWrongAuthorization, kGuessWaitMs) == 401;
    });
    OwnerJudgedWhileGuessing("HTTP", guessers, [port](const std::string& source) -> std::optional<double> {
        const auto start = Clock::now();
        while (MsSince(start) < kOwnerJudgedBoundMs) {
            int retryAfter = 0;
            const int status = HttpTry(port, source, kRightAuthorization, retryAfter);
            if (status == 200) return MsSince(start);
            std::this_thread::sleep_for(std::chrono::seconds(std::max(retryAfter, 1)));
        }
        return std::nullopt;
    });
}

// The owner waits for its challenge as long as it takes; a connection closed unchallenged is
// made again.
void OwnerJudgedOverTcpWhileGuessing(int port) {
    CFastGuessers guessers(kFastGuessers, [port](int n) {
        CTcpClient guesser;
        if (!guesser.Connect(GuessAddress(n), port)) return false;
        const std::optional<CString> challenge = guesser.Read(kGuessWaitMs);
        if (!challenge) return false;
        guesser.Answer(*challenge, "guess");
        const std::optional<CString> answer = guesser.Read(kGuessWaitMs);
        return answer && answer->Find(u"incorrect password") >= 0;
    });
    OwnerJudgedWhileGuessing("TCP/IP", guessers, [port](const std::string& source) -> std::optional<double> {
        const auto start = Clock::now();
        while (MsSince(start) < kOwnerJudgedBoundMs) {
            CTcpClient owner;
            if (!owner.Connect(source, port)) return std::nullopt;
            const int left = kOwnerJudgedBoundMs - static_cast<int>(MsSince(start));
            const std::optional<CString> challenge = owner.Read(std::max(left, 1));
            if (!challenge) continue;
            owner.Answer(*challenge, kPassword);
            const std::optional<CString> greeting = owner.Read(kOwnerWaitMs);
            if (!greeting || greeting->Left(7) != u"Welcome") return std::nullopt;
            const double took = MsSince(start);
            owner.Leave();
            return took;
        }
        return std::nullopt;
    });
}

}  // namespace

int main() {
    CTestRoot root;
    signal(SIGPIPE, SIG_IGN);
    const int tcpPort = FreeLoopbackPort();
    const int httpPort = FreeLoopbackPort();
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<SETTINGS><TCPIP><PORT>" +
                            std::to_string(tcpPort) + "</PORT><PWD>" + kPassword +
                            "</PWD><CLIENTS>127.0.*.*</CLIENTS></TCPIP><HTTP><PORT>" +
                            std::to_string(httpPort) + "</PORT><PWD>" + kPassword +
                            "</PWD><CLIENTS>127.0.*.*</CLIENTS></HTTP></SETTINGS>\r\n";
    WriteHostFile(root.Path("settings.xml"), zbbench::Utf16File(xml));
    CChildProcess engine;
    if (!engine.Start(BinDir() + "/zbengine", {zbbench::WindowsPath(root.Path("settings.xml"))})) return 1;
    const std::string log = root.Path("home/.local/share/ZBEngine/ZBEngine.log");
    if (!zbtest::WaitForEngineLog(log, "Waiting for TCP/IP client connections", 60000) ||
        !zbtest::WaitForText(
            [&] { return HttpStatus(httpPort, kOwner, kRightAuthorization, 1000) == 200 ? "up" : ""; }, "up",
            60000)) {
        std::printf("the engine did not start its servers\n");
        return 1;
    }
    zbbench::PrintHeading("Command server: the owner's login beside a crowd from its own address");
    for (int size : {5, 12, 21})
        OwnerLoginBesideSilentCrowd(tcpPort, std::vector<std::string>(size, kOwner),
                                    std::to_string(size) + " silent from its address reconnecting");
    std::vector<std::string> fortyAddresses;
    for (int i = 0; i < 40; ++i) fortyAddresses.push_back("127.0.0." + std::to_string(2 + i));
    OwnerLoginBesideSilentCrowd(tcpPort, fortyAddresses, "one silent from each of 40 addresses reconnecting");
    zbbench::PrintHeading("Web server: the owner's pages beside a crowd from 200 addresses");
    OwnerPagesBesideACrowd(httpPort);
    OwnerPagesBesideSlowReaders(httpPort);
    OwnerPagesBesideASilentCrowdUnderLoad(httpPort);
    zbbench::PrintHeading("Password guesses from 200 addresses in turn");
    GuessOverHttp(httpPort);
    GuessOverTcp(tcpPort);
    zbbench::PrintHeading("The owner from a new address while 16 guessers ask from 262 addresses");
    OwnerJudgedOverHttpWhileGuessing(httpPort);
    OwnerJudgedOverTcpWhileGuessing(tcpPort);
    engine.Signal(SIGINT);
    engine.WaitExit(20000);
    return 0;
}
