// What the benches that let the engine run profiles share: the stand-in (tools/zbsync)
// registered as the synchronisation program, where the engine looks for it, the stand-in's
// profile files, and the forms of paths and texts the engine's files take. Main thread of a bench
// program, in its own emulation root (the value lands in that root's machine registry). Failures
// are results: false when a value or file could not be written.
#pragma once

#include <string>

namespace zbbench {

bool RegisterStandIn();

// A host path as the engine names it ("C:\...").
std::string WindowsPath(const std::string& hostPath);
// The bytes of a UTF-16LE file with its byte-order mark, as the engine's settings and the
// profiles are written.
std::string Utf16File(const std::string& utf8);
// A profile of the stand-in at hostPath over the host folders source and target, whose runs last
// seconds.
bool WriteStandInProfile(const std::string& hostPath, const std::string& source, const std::string& target,
                         double seconds);
// In folder: count profiles of the stand-in ("profile<n>.fsf", runs that end at once, over the
// folders "src" and "dst" there) and "settings.xml" with one item each, due every day at 03:00.
// The settings file's path as the engine names it.
std::string WriteDailyStandInSettings(const std::string& folder, int count);

}  // namespace zbbench
