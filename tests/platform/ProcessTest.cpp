// Processes started through the layer: exit codes, kills, arguments; fakes a temporary emulation root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>

#include "platform/base/Clock.h"
#include "platform/base/TextConvert.h"
#include "platform/base/WinError.h"
#include "platform/host/PathMap.h"
#include "platform/win32/Process.h"
#include "platform/win32/Wait.h"
#include "tests/support/TestRoot.h"

namespace {

// Upper bound for each wait on a child, in milliseconds: WaitExitCode waits this long for the
// process handle, and the zombie test uses it as one deadline shared by all the pids it watches.
const DWORD kWaitMs = 10000;

// Builds the UTF-16 text that the process calls take from UTF-8 test text, copying it out of what
// zbw::FromUtf8 returns.
std::u16string Wide(const std::string& utf8) {
    return static_cast<LPCWSTR>(zbw::FromUtf8(utf8));
}

// Turns a host path into the Windows form the process layer is given; tests then quote it, append
// ".exe" to it or pass it as a folder.
std::u16string WindowsPath(const std::string& host) {
    return static_cast<LPCWSTR>(zbw::ToWindowsPath(host));
}

// True once pid is no longer a child of ours (reaped, or the number reused by someone else).
// Plain reads: the file vanishes when the child is reaped, which is what the caller waits for, so
// any failure to open or read it means "gone".
bool IsGone(DWORD pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char buffer[512];
    ssize_t got = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (got <= 0) return true;
    std::string text(buffer, static_cast<size_t>(got));
    // The command name in field two is enclosed in parentheses and may itself hold blanks or ')',
    // so the scan starts after the last ')', where the state and then the parent pid follow.
    size_t close = text.rfind(')');
    if (close == std::string::npos) return true;
    char state = 0;
    int ppid = 0;
    if (sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return true;
    // A zombie keeps this process as its parent, so an unreaped child reads as not gone; only a
    // vanished file or another parent counts as gone.
    return ppid != getpid();
}

// Holds one child at a time in m_pi: Start fills it, WaitExitCode and the tests read it, and
// CloseHandles empties it; TearDown kills a child still running, such as a "sleep 30", so a failed
// test leaves none behind.
class ProcessTest : public ::testing::Test {
   protected:
    // A shell script at root/relative; its own host path is $0.
    std::string Script(const std::string& relative, const std::string& body, mode_t mode = 0755) {
        std::string path = m_root.Path(relative);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        EXPECT_TRUE(WriteHostFile(path, "#!/bin/sh\n" + body + "\n"));
        // The mode is set after writing; 0644 gives the non-executable file of the failure cases.
        chmod(path.c_str(), mode);
        return path;
    }

    // Starts commandLine; false with the last error on failure.
    bool Start(std::u16string commandLine, LPCWSTR application = nullptr, DWORD flags = 0,
               LPCWSTR folder = nullptr) {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_FORCEOFFFEEDBACK;
        // The command line is taken by value because CreateProcessW takes a writable buffer;
        // handles are not inherited, and m_pi is filled only on success.
        return CreateProcessW(application, commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
                              folder, &si, &m_pi) != FALSE;
    }

    DWORD WaitExitCode() {
        EXPECT_EQ(WaitForSingleObject(m_pi.hProcess, kWaitMs), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(m_pi.hProcess, &code));
        return code;
    }

    // Resetting m_pi to zeros lets TearDown and the next Start see no child; closing without any
    // wait is what the zombie test checks.
    void CloseHandles() {
        if (m_pi.hProcess) CloseHandle(m_pi.hProcess);
        if (m_pi.hThread) CloseHandle(m_pi.hThread);
        m_pi = PROCESS_INFORMATION{};
    }

    void TearDown() override {
        if (m_pi.hProcess) TerminateProcess(m_pi.hProcess, 0);
        CloseHandles();
    }

    CTestRoot m_root;
    PROCESS_INFORMATION m_pi{};
};

// One exit case: its name labels the test, its script runs under sh -c, and code is the exit code
// expected.
struct ExitCase {
    const char* name;
    const char* script;
    DWORD code;
};

void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

// Uses each case's name as the test's suffix, so names in a table must be unique and usable as
// identifiers.
template <class T>
std::string CaseName(const ::testing::TestParamInfo<T>& info) {
    return info.param.name;
}

class ProcessExitCodeTest : public ProcessTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ProcessExitCodeTest, ReportsTheChildsExitCode) {
    ASSERT_TRUE(Start(u"/bin/sh -c \"" + Wide(GetParam().script) + u"\"")) << GetLastError();
    EXPECT_EQ(WaitExitCode(), GetParam().code);
}

// Only 8 bits survive, so 260 arrives as 260 - 256 = 4; a death by signal arrives as 128 plus the
// signal's number, 137 for SIGKILL (9) and 143 for SIGTERM (15).
INSTANTIATE_TEST_SUITE_P(Table, ProcessExitCodeTest,
                         ::testing::Values(ExitCase{"Zero", "exit 0", 0}, ExitCase{"Three", "exit 3", 3},
                                           ExitCase{"MinusOne", "exit 255", 255},
                                           ExitCase{"Wide", "exit 260", 4},  // only 8 bits reach the parent
                                           ExitCase{"Killed", "kill -KILL $$", 128 + 9},
                                           ExitCase{"Terminated", "kill -TERM $$", 128 + 15}),
                         CaseName<ExitCase>);

class ProcessTerminateTest : public ProcessTest, public ::testing::WithParamInterface<UINT> {};

TEST_P(ProcessTerminateTest, ReportsTheCodeItWasKilledWith) {
    // exec replaces the shell, so the handle stands for the sleeping program itself.
    ASSERT_TRUE(Start(u"/bin/sh -c \"exec sleep 30\""));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(m_pi.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(m_pi.hProcess, 0), WAIT_TIMEOUT);

    // The code is read back at once, without a wait, and the thread handle is already signaled;
    // 0xFFFFFFFF and 260 show that the full 32-bit code given here is reported, not an 8-bit host
    // status.
    ASSERT_TRUE(TerminateProcess(m_pi.hProcess, GetParam()));
    ASSERT_TRUE(GetExitCodeProcess(m_pi.hProcess, &code));
    EXPECT_EQ(code, GetParam());
    EXPECT_EQ(WaitForSingleObject(m_pi.hThread, 0), WAIT_OBJECT_0);

    // Once it has ended it cannot be killed again, and the code stays.
    EXPECT_FALSE(TerminateProcess(m_pi.hProcess, 77));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(GetExitCodeProcess(m_pi.hProcess, &code));
    EXPECT_EQ(code, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, ProcessTerminateTest, ::testing::Values(0xFFFFFFFFu, 0u, 5u, 260u));

TEST_F(ProcessTest, FillsProcessInformation) {
    ASSERT_TRUE(Start(u"/bin/sh -c \"exit 6\""));
    EXPECT_NE(m_pi.hProcess, nullptr);
    EXPECT_NE(m_pi.hThread, nullptr);
    EXPECT_NE(m_pi.hThread, m_pi.hProcess);
    EXPECT_GT(m_pi.dwProcessId, 0u);
    // The main thread's id is reported equal to the process id.
    EXPECT_EQ(m_pi.dwThreadId, m_pi.dwProcessId);
    // The main thread ends with the process even when nobody looks at the process handle.
    EXPECT_EQ(WaitForSingleObject(m_pi.hThread, kWaitMs), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(m_pi.hThread, &code));
    EXPECT_EQ(code, 6u);
    EXPECT_EQ(WaitExitCode(), 6u);
}

TEST_F(ProcessTest, LeavesNoZombieWhenHandlesAreClosedWithoutAWait) {
    std::vector<DWORD> pids;
    for (const char16_t* line : {u"/bin/sh -c \"exit 0\"", u"/bin/sh -c \"exec sleep 0.3\""}) {
        ASSERT_TRUE(Start(line));
        pids.push_back(m_pi.dwProcessId);
        CloseHandles();
    }
    // A third child is started with neither startup info nor process information, so no handle to
    // it exists at all.
    ASSERT_TRUE(CreateProcessW(nullptr, std::u16string(u"/bin/sh -c \"exit 1\"").data(), nullptr, nullptr,
                               FALSE, 0, nullptr, nullptr, nullptr, nullptr));
    // A single deadline serves both pids, polled every 20 ms, so the whole check is bounded by
    // kWaitMs.
    int64_t deadline = zbw::DeadlineAfter(kWaitMs);
    for (DWORD pid : pids) {
        while (!IsGone(pid) && zbw::RemainingUntil(deadline) > 0) Sleep(20);
        EXPECT_TRUE(IsGone(pid)) << pid;
    }
}

TEST_F(ProcessTest, ExeSuffixStartsTheHostFileWithoutIt) {
    std::string host = Script("bin/prog", "exit 7");
    std::u16string exe = WindowsPath(host) + u".exe";
    ASSERT_TRUE(Start(u"\"" + exe + u"\" arg")) << GetLastError();
    EXPECT_EQ(WaitExitCode(), 7u);
    CloseHandles();
    // The application name, with its added ".exe", picks the program; "anything" stands in the
    // place of the program name on the command line.
    ASSERT_TRUE(Start(u"anything arg", exe.c_str())) << GetLastError();
    EXPECT_EQ(WaitExitCode(), 7u);
}

TEST_F(ProcessTest, PassesArgumentsSplitByTheWindowsRules) {
    std::string host = Script("bin/args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$0.out\"");
    // By the Windows rules "a b" stays one argument, \" inside c\"d gives a literal quote, ""
    // gives an empty argument, and a backslash not before a quote, as in e\f, is kept.
    ASSERT_TRUE(Start(u"\"" + WindowsPath(host) + u"\" \"a b\" c\\\"d \"\" e\\f"));
    EXPECT_EQ(WaitExitCode(), 0u);
    EXPECT_EQ(ReadHostFile(host + ".out"), "[a b][c\"d][][e\\f]");
}

TEST_F(ProcessTest, ApplicationNameKeepsTheCommandLineArguments) {
    std::string host = Script("bin/args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$0.out\"");
    // With an application name the command line's first token, "ignored program", is dropped
    // although it is quoted, and only x and "y z" reach the script.
    ASSERT_TRUE(Start(u"\"ignored program\" x \"y z\"", WindowsPath(host).c_str()));
    EXPECT_EQ(WaitExitCode(), 0u);
    EXPECT_EQ(ReadHostFile(host + ".out"), "[x][y z]");
}

TEST_F(ProcessTest, FindsAnUnquotedProgramPathWithBlanks) {
    std::string host = Script("with blank/sub dir/prog", "printf '[%s]' \"$@\" > \"$0.out\"");
    // The path's blanks are not quoted, yet the program is found, and only the words after it
    // become arguments.
    ASSERT_TRUE(Start(WindowsPath(host) + u".exe one two"));
    EXPECT_EQ(WaitExitCode(), 0u);
    EXPECT_EQ(ReadHostFile(host + ".out"), "[one][two]");
}

TEST_F(ProcessTest, StartsInTheGivenFolder) {
    std::string host = Script("bin/where", "pwd > \"$0.out\"");
    std::filesystem::create_directories(m_root.Path("work"));
    ASSERT_TRUE(
        Start(u"\"" + WindowsPath(host) + u"\"", nullptr, 0, WindowsPath(m_root.Path("work")).c_str()));
    EXPECT_EQ(WaitExitCode(), 0u);
    // pwd writes the folder followed by a newline; the expectation uses the folder's canonical
    // form.
    EXPECT_EQ(ReadHostFile(host + ".out"), std::filesystem::canonical(m_root.Path("work")).string() + "\n");
}

TEST_F(ProcessTest, PassesNoDescriptorBeyondTheStandardOnes) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);  // deliberately inheritable, one low and one far up the table
    const int high = 900;
    ASSERT_EQ(dup2(fds[0], high), high);
    std::u16string probe = u"/bin/sh -c \"[ -e /proc/$$/fd/" + Wide(std::to_string(fds[1])) +
                           u" ] && exit 1; [ -e /proc/$$/fd/" + Wide(std::to_string(high)) +
                           u" ] && exit 2; [ -e /proc/$$/fd/2 ] || exit 3; exit 0\"";
    std::u16string line = probe;
    // Handle inheritance is asked for here, and still neither the pipe's write end nor the copy at
    // 900 may reach the child; exit 1 or 2 tells which one leaked, and exit 3 tells that standard
    // error is missing.
    ASSERT_TRUE(
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, nullptr, &m_pi));
    EXPECT_EQ(WaitExitCode(), 0u);
    // The descriptors are closed only after the child has ended, so they were open for the whole
    // of its start.
    close(high);
    close(fds[0]);
    close(fds[1]);
}

// What this process blocks or ignores is its own business: a program starts with the defaults.
// (The C library's own real-time signals, 32 and 33, are left to it.)
TEST_F(ProcessTest, StartsTheProgramWithNoSignalBlockedOrIgnored) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction was {};
    // SIGUSR1 is ignored and SIGUSR2 is blocked in this thread before the start, and both are
    // restored right after it, before any assertion can end the test early.
    ASSERT_EQ(sigaction(SIGUSR1, &ignore, &was), 0);
    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &old), 0);
    // Builtins only: a shell blocks its signals while it starts another program.
    std::string host = Script("bin/signals",
                              "while read -r name value; do case $name in SigBlk:|SigIgn:) echo $value;; "
                              "esac; done < /proc/$$/status > \"$0.out\"");
    const bool started = Start(u"\"" + WindowsPath(host) + u"\"");
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    sigaction(SIGUSR1, &was, nullptr);
    ASSERT_TRUE(started);
    EXPECT_EQ(WaitExitCode(), 0u);
    // Both masks start with every bit set, so a value that was not read fails the checks.
    unsigned long long blockedMask = ~0ull, ignoredMask = ~0ull;
    ASSERT_EQ(sscanf(ReadHostFile(host + ".out").c_str(), "%llx %llx", &blockedMask, &ignoredMask), 2);
    // Bit n-1 stands for signal n, so these bits cover signals 1 to 31; the blocked mask must be
    // zero in every bit.
    const unsigned long long kStandardSignals = 0x7FFFFFFFull;
    EXPECT_EQ(blockedMask, 0u);
    EXPECT_EQ(ignoredMask & kStandardSignals, 0u);
}

// One failing start: what is the path under the root that is started, with "badfolder" meaning a
// valid script run in a folder that does not exist, and error is the last error expected.
struct FailureCase {
    const char* name;
    const char* what;
    DWORD error;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class ProcessFailureTest : public ProcessTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ProcessFailureTest, FailsWithTheWindowsCode) {
    Script("plain.txt", "exit 0", 0644);
    Script("garbage", "", 0755);
    // "garbage" keeps its executable mode, but its contents are replaced by plain text with no
    // "#!" line.
    WriteHostFile(m_root.Path("garbage"), "not a program\n");
    std::filesystem::create_directories(m_root.Path("folder"));
    std::string what = GetParam().what;
    std::u16string line = u"\"" + WindowsPath(m_root.Path(what)) + u"\" x";
    LPCWSTR folder = nullptr;
    std::u16string badFolder = WindowsPath(m_root.Path("no such folder"));
    if (what == "badfolder") {
        Script("ok", "exit 0");
        line = u"\"" + WindowsPath(m_root.Path("ok")) + u"\"";
        folder = badFolder.c_str();
    }
    EXPECT_FALSE(Start(line, nullptr, 0, folder));
    EXPECT_EQ(GetLastError(), GetParam().error);
    // After a failed start the process information stays empty.
    EXPECT_EQ(m_pi.hProcess, nullptr);
    EXPECT_EQ(m_pi.dwProcessId, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, ProcessFailureTest,
                         ::testing::Values(FailureCase{"MissingFile", "missing.exe", ERROR_FILE_NOT_FOUND},
                                           FailureCase{"MissingFolder", "no dir/missing.exe",
                                                       ERROR_PATH_NOT_FOUND},
                                           FailureCase{"NotExecutable", "plain.txt", ERROR_ACCESS_DENIED},
                                           FailureCase{"Folder", "folder", ERROR_ACCESS_DENIED},
                                           FailureCase{"NoProgram", "garbage", ERROR_BAD_EXE_FORMAT},
                                           FailureCase{"BadCurrentFolder", "badfolder", ERROR_DIRECTORY}),
                         CaseName<FailureCase>);

TEST_F(ProcessTest, RefusesWhatItCannotDo) {
    // The literal's own terminator after the explicit "\0" ends the block with two nulls.
    char16_t env[] = u"A=B\0";
    std::u16string line = u"/bin/sh -c \"exit 0\"";
    EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                                env, nullptr, nullptr, &m_pi));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // Suspended creation and a Unicode environment block are both refused with
    // ERROR_NOT_SUPPORTED, while a start with neither a command line nor an application name gets
    // ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(Start(line, nullptr, CREATE_SUSPENDED));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(
        CreateProcessW(nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &m_pi));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Only ever lowers the child, so the test holds without the right to raise.
TEST_F(ProcessTest, SetsPriorityClassesAsNiceValues) {
    ASSERT_TRUE(Start(u"/bin/sh -c \"exec sleep 30\"", nullptr, BELOW_NORMAL_PRIORITY_CLASS));
    // BELOW_NORMAL_PRIORITY_CLASS is seen on the host as nice 10, and IDLE_PRIORITY_CLASS as nice
    // 19.
    EXPECT_EQ(getpriority(PRIO_PROCESS, m_pi.dwProcessId), 10);
    EXPECT_EQ(GetPriorityClass(m_pi.hProcess), static_cast<DWORD>(BELOW_NORMAL_PRIORITY_CLASS));
    // A thread's level stays the thread's own: the class alone sets the host priority.
    EXPECT_TRUE(SetThreadPriority(m_pi.hThread, THREAD_PRIORITY_IDLE));
    EXPECT_EQ(getpriority(PRIO_PROCESS, m_pi.dwProcessId), 10);
    EXPECT_TRUE(SetPriorityClass(m_pi.hProcess, IDLE_PRIORITY_CLASS));
    EXPECT_EQ(getpriority(PRIO_PROCESS, m_pi.dwProcessId), 19);
    EXPECT_EQ(GetPriorityClass(m_pi.hProcess), static_cast<DWORD>(IDLE_PRIORITY_CLASS));
    // Raising may be refused by the host; the call still succeeds.
    EXPECT_TRUE(SetPriorityClass(m_pi.hProcess, HIGH_PRIORITY_CLASS));
    EXPECT_EQ(GetPriorityClass(m_pi.hProcess), static_cast<DWORD>(HIGH_PRIORITY_CLASS));
    // A value that is no priority class fails, and the caller's own class is left at normal
    // throughout.
    EXPECT_FALSE(SetPriorityClass(m_pi.hProcess, 0x12345));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
}

TEST_F(ProcessTest, RefusesHandlesThatAreNoProcess) {
    DWORD code = 0;
    // A made-up handle value is refused by each call; GetPriorityClass reports that failure as 0.
    HANDLE bogus = reinterpret_cast<HANDLE>(0x7654320);
    EXPECT_FALSE(GetExitCodeProcess(bogus, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(TerminateProcess(bogus, 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetPriorityClass(bogus), 0u);
}

}  // namespace

TEST(ProcessLimitTest, HandleLimitRisesToTheHostsHardLimit) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit lowered = limit;
    // The soft limit is lowered to 256, or to the hard limit when that is lower, and
    // RaiseHandleLimit must lift it back to the hard limit; the original limits are put back at
    // the end.
    lowered.rlim_cur = std::min<rlim_t>(limit.rlim_max, 256);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_TRUE(zbw::RaiseHandleLimit());
    rlimit raised{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &raised), 0);
    EXPECT_EQ(raised.rlim_cur, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
}
