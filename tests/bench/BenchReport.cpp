// Support for the benches: prints each figure beside its target; fakes nothing.
#include "tests/bench/BenchReport.h"

#include <dirent.h>
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace zbbench {

void PrintFigure(const char* name, double value, const char* unit, const char* target) {
    std::printf("  %-58s %12.3f %-6s (target: %s)\n", name, value, unit, target);
    std::fflush(stdout);
}

void PrintHeading(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

double MonotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole seconds plus the nanosecond part; for example 5 s and 250000000 ns give 5.25.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double LoadAverage() {
    double load[1] = {-1};
    // getloadavg returns how many samples it filled, so anything but 1 gives -1.
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The scheduler's nanosecond counts of every thread (the tick counts of /proc/<pid>/stat are
// too coarse for an idle process).
double CpuSeconds(pid_t pid) {
    const std::string tasks =
        (pid == 0 ? std::string("/proc/self") : "/proc/" + std::to_string(pid)) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return -1;
    double nanoseconds = 0;
    while (dirent* entry = readdir(dir)) {
        // Skips "." and ".."; every other entry is one thread.
        if (entry->d_name[0] == '.') continue;
        std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
        double onCpu = 0;
        // The first field of schedstat is the time on the CPU in nanoseconds; a thread that exits
        // before its file is opened adds nothing.
        if (schedstat >> onCpu) nanoseconds += onCpu;
    }
    closedir(dir);
    return nanoseconds / 1e9;
}

long WakeUps(pid_t pid) {
    const std::string tasks =
        (pid == 0 ? std::string("/proc/self") : "/proc/" + std::to_string(pid)) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return -1;
    long count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) count += std::stol(line.substr(24));
    }
    closedir(dir);
    return count;
}

size_t HeapInUse() {
    struct mallinfo2 info = mallinfo2();
    // Bytes in use from the arena plus bytes in blocks mapped on their own.
    return info.uordblks + info.hblkhd;
}

size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    // The first field is the total size in pages and the second the resident pages; for example
    // 300 resident pages of 4096 bytes give 1228800.
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
        --count;  // the directory's own descriptor
    }
    return count;
}

CBusyCores::CBusyCores() {
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < cores; ++i) {
        pid_t pid = fork();
        // The child spins for good, since only the destructor's SIGKILL ends it; a failed fork
        // (-1) is not kept, so fewer cores are busy.
        if (pid == 0) {
            volatile unsigned long spin = 0;
            for (;;) spin = spin + 1;
        }
        if (pid > 0) m_children.push_back(pid);
    }
}

CBusyCores::~CBusyCores() {
    for (pid_t pid : m_children) kill(pid, SIGKILL);
    // Waiting reaps each killed child, so no zombies are left behind.
    for (pid_t pid : m_children) waitpid(pid, nullptr, 0);
}

}  // namespace zbbench
