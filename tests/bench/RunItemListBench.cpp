// Run-item list at scale: loads a settings file of 1000 enabled, idle profiles (their profile
// files and folders in a temporary folder, the stand-in as the synchronisation program) on the
// main thread, then prints the load time, the resident memory and threads per profile, and the
// time of GetAllProfilesInfo and of one snapshot for the pages, each beside its target.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "dovrane/RunItemList.h"
#include "dovrane/model/EngineDB.h"
#include "dovrane/threads/RunItemMessages.h"
#include "dovrane/threads/ZBProjectRunItemData.h"
#include "dovrane/web/PageRefresh.h"
#include "platform/base/TextConvert.h"
#include "platform/base/WideChar.h"
#include "platform/base/WinError.h"
#include "platform/classlib/Array.h"
#include "platform/classlib/WinApp.h"
#include "platform/host/PathMap.h"
#include "platform/win32/WinUser.h"
#include "tests/bench/StandIn.h"
#include "tests/support/TestRoot.h"

namespace {

// Number of profiles written to the settings file; main replaces it with its first argument,
// parsed by atoi.
int kProfiles = 1000;  // or the first argument
// With an odd count, the median index in MedianMs (21 / 2 = 10) lands exactly on the middle of the
// sorted times.
const int kRounds = 21;

// Uses the steady clock in seconds as a double; its epoch is unspecified, so only differences
// between two calls mean anything.
double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Reads the VmRSS line of /proc/self/status, which is in kB; stol skips the spaces after "VmRSS:"
// and stops at " kB". Gives -1 when no such line is found.
long ResidentKB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Counts the entries of /proc/self/task, one per thread, skipping "." and ".."; gives 0 when the
// folder cannot be opened.
int Threads() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count;
}

// Flushes after each figure, so lines already printed show up even when output is piped and a
// later step stalls.
void PrintFigure(const char* name, double value, const char* unit, const char* target) {
    std::printf("%-42s %12.3f %-6s (target: %s)\n", name, value, unit, target);
    std::fflush(stdout);
}

// Serves the main thread's queue until nothing is waiting.
void Pump() {
    // A null window takes every message of this thread; messages posted while dispatching are
    // drained in the same loop.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// Runs body kRounds times and returns the median in milliseconds, so a single slow round does not
// move the figure.
template <class F>
double MedianMs(F body) {
    std::vector<double> times;
    for (int i = 0; i < kRounds; ++i) {
        const double start = Seconds();
        body();
        times.push_back((Seconds() - start) * 1000);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) kProfiles = std::atoi(argv[1]);
    CTestRoot root;
    CWinApp app(u"zbengine");  // the items read their launch switch through its profile
    app.SetRegistryKey(u"ZBEngine");
    // The engine database lives in the test root and is opened before any list loads, then closed
    // only after the list's scope ends.
    g_EngineDB.SetDBFilePath(zbw::ToWindowsPath(root.Path("engine.db")));
    g_EngineDB.OpenDBFile();
    zbbench::RegisterStandIn();
    const CString file = zbw::FromUtf8(zbbench::WriteDailyStandInSettings(root.Dir(), kProfiles));
    double result = 0;
    {
        CRunItemList list;
        // A first load and pump happen before the baseline readings, so memory and threads it
        // leaves are not counted in the figures below.
        list.LoadSettings(file, true);
        Pump();
        const long residentBefore = ResidentKB();
        const int threadsBefore = Threads();
        const double start = Seconds();
        const bool loaded = list.LoadSettings(file, false);
        const double loadSeconds = Seconds() - start;
        // Messages posted by the load are served before the after-readings, so their effects count
        // toward the load.
        Pump();
        const long residentAfter = ResidentKB();
        const int threadsAfter = Threads();
        int idle = 0;
        for (int i = 0; i < list.GetCount(); ++i) {
            CString record = list.RUNITEM_RECORD(i);
            // The state is the number after the first record separator; for a record "p<sep>2",
            // Mid gives "2" and _wtoi gives 2.
            const int state = _wtoi(record.Mid(record.Find(CRunItemList::kRecordSeparator) + 1));
            if (state == RUNSTATE_ENABLED || state == RUNSTATE_SUCCEEDED) ++idle;
        }
        std::printf("RunItemListBench: %d profiles, loaded %s, %d enabled and idle\n", list.GetCount(),
                    loaded ? "yes" : "NO", idle);
        PrintFigure("load of the settings file", loadSeconds * 1000, "ms", "< 1000 ms");
        PrintFigure("resident memory per enabled idle profile",
                    idle ? static_cast<double>(residentAfter - residentBefore) / idle : 0, "KB", "< 50 KB");
        PrintFigure("threads per profile", static_cast<double>(threadsAfter - threadsBefore) / kProfiles, "",
                    "no own thread per idle profile beyond what the item needs");
        CString all;
        PrintFigure("GetAllProfilesInfo (median)", MedianMs([&] { all = list.GetAllProfilesInfo(); }), "ms",
                    "< 10 ms");
        CArray<CZBProjectRunItemData> snapshots;
        PrintFigure("snapshot for the pages (median)", MedianMs([&] {
                        // Emptied each round, so every round times exactly one fill and the array
                        // does not grow 21-fold.
                        snapshots.RemoveAll();
                        list.UpdateHttpItemData(snapshots);
                    }),
                    "ms", "(none given)");
        CArray<CZBProjectRunItemData> hundred;
        // Copies at most the first 100 snapshots.
        for (INT_PTR i = 0; i < snapshots.GetSize() && i < 100; ++i) hundred.Add(snapshots[i]);
        CString id;
        PrintFigure("page-refresh identifier, 100 profiles (median)",
                    MedianMs([&] { id = ComputeRefreshId(hundred, -1, u"", u""); }), "ms",
                    "(none given; each refresh check computes one)");
        PrintFigure("page-refresh identifier, every profile (median)",
                    MedianMs([&] { id = ComputeRefreshId(snapshots, -1, u"", u""); }), "ms", "(none given)");
        // Uses every timed output, so the exit code reports whether the calls produced anything.
        result = all.GetLength() + static_cast<double>(snapshots.GetSize()) + id.GetLength();
        // Items are removed and their messages served while the list still exists and before the
        // database is closed.
        list.RemoveAllRunItems();
        Pump();
    }
    g_EngineDB.CloseDBFile();
    return result > 0 ? 0 : 1;
}
