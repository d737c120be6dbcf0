// The run-history database on a real SQLite file: values, cuts, backup, recovery, WAL; fakes a temporary
// emulation root and a steered clock.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dovrane/model/CppSQLite3Exception.h"
#include "dovrane/model/DBBinaryCodec.h"
#include "dovrane/model/EngineDB.h"
#include "platform/base/Clock.h"
#include "platform/base/TextConvert.h"
#include "platform/host/PathMap.h"
#include "tests/support/TestRoot.h"

namespace {

using ROWS = std::map<std::string, std::string>;

// Runs sql on a connection of its own to the file at path; each row's first two columns.
ROWS Query(const std::string& path, const char* sql) {
    // Opens its own read-write connection, without creating the file, and waits up to 5 s on locks
    // held by g_EngineDB. Rows are keyed by their first column, so a repeated key keeps its last
    // value. A one-column result maps each value to "", which lets callers use count(). A NULL
    // reads as "", and a failed open or prepare gives an empty map.
    ROWS rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                auto text = [&](int column) {
                    const unsigned char* value = sqlite3_column_text(stmt, column);
                    return std::string(value ? reinterpret_cast<const char*>(value) : "");
                };
                rows[text(0)] = sqlite3_column_count(stmt) > 1 ? text(1) : std::string();
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

// Every key and value stored in the history database file at path.
ROWS StoredRows(const std::string& path) {
    return Query(path, "SELECT key, value FROM main");
}

// sqlite3_open creates the file if it is missing, and sqlite3_exec runs every statement in the
// text in order.
bool Exec(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    bool done = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return done;
}

class EngineDBTest : public ::testing::Test {
   protected:
    // The global g_EngineDB is pointed at a fresh file in each test's own root, and TearDown
    // closes it, so tests never share a database.
    void SetUp() override {
        hostPath = root.Path("ZBEngine.db");
        g_EngineDB.SetDBFilePath(zbw::ToWindowsPath(hostPath));
        zbw::AdvanceClock(1);  // waits poll in short slices from now on, so steering reaches them
    }
    void TearDown() override { g_EngineDB.CloseDBFile(); }

    // Returns WriteDBValue's own result, while a failed begin or commit is reported by the
    // expectations.
    bool Write(LPCWSTR key, LPCWSTR value) {
        EXPECT_TRUE(g_EngineDB.BeginDBTransaction());
        bool written = g_EngineDB.WriteDBValue(key, value);
        EXPECT_TRUE(g_EngineDB.CommitDBTransaction());
        return written;
    }
    CString Read(LPCWSTR key) {
        EXPECT_TRUE(g_EngineDB.BeginDBTransaction());
        CString value = g_EngineDB.ReadDBValue(key);
        EXPECT_TRUE(g_EngineDB.CommitDBTransaction());
        return value;
    }
    // Waits (bounded) for cond, moving the steered clock a minute at a time so the backup
    // thread's waits end, but never past limitTick: a slow thread must not carry the clock across
    // the half-hour the test checks next. Past the limit the thread's own wait runs out.
    template <class COND>
    bool AdvanceUntil(COND cond, int64_t limitTick = INT64_MAX) {
        // Measured in real time, so a backup thread that never finishes fails the wait instead of
        // hanging the test.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // A step is taken only if it stays at or below limitTick. For example, with the limit
            // at decided+1,200,000 and now at decided+1,150,000, the step would reach 1,211,000,
            // so the clock stays put.
            if (zbw::TickNow64() + kStepMs <= limitTick) zbw::AdvanceClock(kStepMs);
            usleep(10000);
        }
        return true;
    }

    // 61,000 ms is more than a minute, so one step carries the clock past any one-minute wait.
    static constexpr int64_t kStepMs = 61000;

    CTestRoot root;
    std::string hostPath;
};

// Apostrophes, characters outside the BMP, glob characters and ">" must all come back unchanged.
TEST_F(EngineDBTest, ValuesRoundTrip) {
    ASSERT_TRUE(g_EngineDB.OpenDBFile());
    struct {
        const char16_t* key;
        const char16_t* value;
    } cases[] = {
        {u"plain", u"text"},
        {u"it's", u"O'Brien's ''quoted'' run"},
        {u"Gr\u00fc\u00dfe>0", u"\u65e5\u672c\u8a9e \U0001F600 \u20ac"},
        {u"a*?[b]>0>LERR", u"*?*one*?*two"},
        {u"empty value", u""},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(Write(c.key, c.value)) << zbw::ToUtf8(c.key);
        EXPECT_EQ(Read(c.key), CString(c.value)) << zbw::ToUtf8(c.key);
    }
    // An empty key is refused, and reading it returns empty like a missing key. Rewriting a key
    // replaces its value.
    EXPECT_FALSE(Write(u"", u"x")) << "an empty key is refused";
    EXPECT_TRUE(Read(u"").IsEmpty());
    EXPECT_TRUE(Read(u"missing").IsEmpty());
    EXPECT_TRUE(Write(u"plain", u"replaced"));
    EXPECT_EQ(Read(u"plain"), CString(u"replaced"));
}

TEST_F(EngineDBTest, KeysAndValuesAreCut) {
    ASSERT_TRUE(g_EngineDB.OpenDBFile());
    CString key(u'k', 1024);
    CString value(u'v', 9000);
    EXPECT_TRUE(Write(key, value));
    EXPECT_EQ(Read(key), CString(u'v', 8192));
    // Reading key+"tail" (1028 units) returns the same value, so the key is also stored cut to
    // 1024 units.
    EXPECT_EQ(Read(key + u"tail"), CString(u'v', 8192)) << "the key is cut to 1024 units too";

    // 8191 units plus a surrogate pair make 8193. Cutting at 8192 would split the pair, so the
    // stored value stops at 8191.
    CString pair = CString(u'a', 8191) + u"\U0001F600";
    EXPECT_TRUE(Write(u"pair", pair));
    EXPECT_EQ(Read(u"pair"), CString(u'a', 8191)) << "no half surrogate pair is stored";
}

TEST_F(EngineDBTest, IntegersRoundTrip) {
    ASSERT_TRUE(g_EngineDB.OpenDBFile());
    ASSERT_TRUE(g_EngineDB.BeginDBTransaction());
    for (int value : {0, 7, -1, 2147483647}) {
        EXPECT_TRUE(g_EngineDB.WriteDBValueInt(u"n", value));
        EXPECT_EQ(g_EngineDB.ReadDBValueInt(u"n"), value);
    }
    EXPECT_TRUE(g_EngineDB.WriteDBValue(u"n", u"abc"));
    // Text that is not a number and a missing key both read as 0, the same as a stored 0.
    EXPECT_EQ(g_EngineDB.ReadDBValueInt(u"n"), 0);
    EXPECT_EQ(g_EngineDB.ReadDBValueInt(u"absent"), 0);
    EXPECT_TRUE(g_EngineDB.CommitDBTransaction());
}

TEST(DBBinaryCodecTest, EncodingAvoidsZeroAndApostrophe) {
    std::vector<unsigned char> zeros(576, 0);
    CDBBinaryCodec codec;
    codec.setBinary(zeros.data(), 576);
    std::string encoded = codec.getEncoded();
    // 576 zero bytes must encode as 577 characters: '\1' followed only by '\xff'.
    ASSERT_EQ(encoded.size(), 577u);
    EXPECT_EQ(encoded[0], '\1');
    EXPECT_EQ(encoded.find_first_not_of('\xff', 1), std::string::npos);

    // These inputs cover zero, the apostrophe (39), every byte value three times each, and the
    // empty input. Each must round-trip through text holding neither '\0' nor '\''.
    std::vector<std::vector<unsigned char>> inputs = {zeros, {39, 40, 0, 1}, {}};
    std::vector<unsigned char> every;
    for (int i = 0; i < 256; ++i) every.insert(every.end(), 3, static_cast<unsigned char>(i));
    inputs.push_back(every);
    for (const auto& input : inputs) {
        CDBBinaryCodec enc;
        enc.setBinary(input.data(), static_cast<int>(input.size()));
        std::string text = enc.getEncoded();
        EXPECT_EQ(text.find('\0'), std::string::npos);
        EXPECT_EQ(text.find('\''), std::string::npos);
        CDBBinaryCodec dec;
        dec.setEncoded(text);
        EXPECT_EQ(dec.getBinary(), input);
    }
    CDBBinaryCodec empty;
    empty.setBinary(nullptr, 0);
    // An empty input encodes as "x", and the WriteDBBinary test below reads that value back for a
    // null write.
    EXPECT_EQ(empty.getEncoded(), "x");

    CDBBinaryCodec bad;
    bad.setEncoded("\x05\x01\x09");
    // Decoding text the codec cannot read throws instead of returning bytes.
    EXPECT_THROW(bad.getBinary(), CppSQLite3Exception);
}

TEST_F(EngineDBTest, BinaryValuesRoundTripEveryByte) {
    ASSERT_TRUE(g_EngineDB.OpenDBFile());
    std::vector<unsigned char> bytes;
    // Byte values 1 to 255, then 255 down to 0, make 511 bytes.
    for (int i = 1; i < 256; ++i) bytes.push_back(static_cast<unsigned char>(i));
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<unsigned char>(255 - i));
    ASSERT_TRUE(g_EngineDB.BeginDBTransaction());
    EXPECT_TRUE(g_EngineDB.WriteDBBinary(u"bin", bytes.data(), static_cast<int>(bytes.size())));
    // The buffer is filled with 0xAA first, so any byte the read leaves untouched shows up in the
    // comparison.
    std::vector<unsigned char> back(bytes.size(), 0xAA);
    g_EngineDB.ReadDBBinary(u"bin", back.data(), static_cast<int>(back.size()));
    EXPECT_EQ(back, bytes);

    // Absent, undecodable or too short values leave the buffer as it was.
    EXPECT_TRUE(g_EngineDB.WriteDBValue(u"bad", u"\x05\x01\x09"));
    // Four stored bytes are fewer than the eight that are asked for, and the buffer must stay
    // wholly untouched rather than partly filled.
    EXPECT_TRUE(g_EngineDB.WriteDBBinary(u"short", bytes.data(), 4));
    EXPECT_TRUE(g_EngineDB.WriteDBBinary(u"none", nullptr, 0));
    EXPECT_EQ(g_EngineDB.ReadDBValue(u"none"), CString(u"x"));
    for (const char16_t* key : {u"absent", u"bad", u"short", u"none"}) {
        std::vector<unsigned char> kept(8, 0x5A);
        g_EngineDB.ReadDBBinary(key, kept.data(), 8);
        EXPECT_EQ(kept, std::vector<unsigned char>(8, 0x5A)) << zbw::ToUtf8(key);
    }
    EXPECT_TRUE(g_EngineDB.CommitDBTransaction());
}

// Each sibling is a name that the profile's unescaped glob, or its raw apostrophe, would wrongly
// catch. For example, "A*>*" also matches "AB>0".
TEST_F(EngineDBTest, DeleteByEscapedPatternTouchesOnlyThatProfile) {
    ASSERT_TRUE(g_EngineDB.OpenDBFile());
    struct {
        const char16_t* profile;
        const char16_t* sibling;
    } cases[] = {{u"A*", u"AB"}, {u"A?", u"AC"}, {u"[x]", u"x"}, {u"it's", u"its"}, {u"[*?'", u"[*?'2"}};
    for (const auto& c : cases) {
        CString profile(c.profile), sibling(c.sibling);
        ASSERT_TRUE(g_EngineDB.BeginDBTransaction());
        for (const CString& p : {profile, sibling}) {
            EXPECT_TRUE(g_EngineDB.WriteDBValueInt(p + u">Counter", 1));
            EXPECT_TRUE(g_EngineDB.WriteDBValue(p + u">0", u"run"));
        }
        EXPECT_TRUE(g_EngineDB.DeleteDBKeys(CEngineDB::EscapeGlob(profile) + u">*"));
        EXPECT_TRUE(g_EngineDB.ReadDBValue(profile + u">Counter").IsEmpty()) << zbw::ToUtf8(profile);
        EXPECT_TRUE(g_EngineDB.ReadDBValue(profile + u">0").IsEmpty()) << zbw::ToUtf8(profile);
        EXPECT_EQ(g_EngineDB.ReadDBValue(sibling + u">0"), CString(u"run")) << zbw::ToUtf8(sibling);
        EXPECT_TRUE(g_EngineDB.CommitDBTransaction());
    }
    // Only *, ? and [ are bracketed; ] and the apostrophe pass through unchanged.
    EXPECT_EQ(CEngineDB::EscapeGlob(u"a*b?c[d]'"), CString(u"a[*]b[?]c[[]d]'"));
    ASSERT_TRUE(g_EngineDB.BeginDBTransaction());
    // An empty pattern is refused rather than run.
    EXPECT_FALSE(g_EngineDB.DeleteDBKeys(u""));
    EXPECT_TRUE(g_EngineDB.CommitDBTransaction());
}

// Nothing the recovery writes over is lost: the damaged file, and a ".bak" that did not help,
// are kept beside themselves first, and the open says what it did.
TEST_F(EngineDBTest, OpenRecoversADamagedFileAndKeepsIt) {
    // For each backup case the round starts from a clean slate, writes "kept", closes, plants the
    // .bak, and then overwrites the database with 4096 bytes of 'Z'.
    const std::string garbage(4096, 'Z');
    const std::string damagedBak(4096, 'B');
    // Uses the Windows form of the path, the form in which the recovery text names the files.
    const std::string path = zbw::ToUtf8(zbw::ToWindowsPath(hostPath));
    enum Backup { kGoodBackup, kNoBackup, kDamagedBackup };
    for (Backup backup : {kGoodBackup, kNoBackup, kDamagedBackup}) {
        SCOPED_TRACE(backup);
        // The expected names end in "-1", so the kept files from the previous round are removed
        // first.
        for (const char* suffix : {"", ".bak", ".unreadable-1", ".bak.unreadable-1"})
            unlink((hostPath + suffix).c_str());
        ASSERT_TRUE(g_EngineDB.OpenDBFile());
        EXPECT_EQ(g_EngineDB.GetRecoveryText(), CString());
        EXPECT_TRUE(Write(u"kept", u"value"));
        g_EngineDB.CloseDBFile();
        if (backup != kNoBackup) {
            // The good backup is a byte copy of the closed database; the damaged one is 4096 bytes
            // of 'B'.
            std::string bak = backup == kGoodBackup ? ReadHostFile(hostPath) : damagedBak;
            ASSERT_TRUE(WriteHostFile(hostPath + ".bak", bak));
        }
        ASSERT_TRUE(WriteHostFile(hostPath, garbage));

        ASSERT_TRUE(g_EngineDB.OpenDBFile()) << zbw::ToUtf8(g_EngineDB.GetDBLastError());
        EXPECT_EQ(Read(u"kept"), backup == kGoodBackup ? CString(u"value") : CString());
        // The recovered file begins with SQLite's 16-byte header string, so a new database was
        // written in place of the garbage.
        EXPECT_EQ(ReadHostFile(hostPath).substr(0, 16), std::string("SQLite format 3\0", 16));
        EXPECT_TRUE(Write(u"after", u"works"));
        EXPECT_EQ(Read(u"after"), CString(u"works"));
        g_EngineDB.CloseDBFile();

        EXPECT_EQ(ReadHostFile(hostPath + ".unreadable-1"), garbage);
        const std::string told = zbw::ToUtf8(g_EngineDB.GetRecoveryText());
        EXPECT_EQ(told.rfind("ZBEngine could not read its run-history database " + path + " (", 0), 0u)
            << told;
        EXPECT_NE(told.find("kept it as " + path + ".unreadable-1."), std::string::npos) << told;
        switch (backup) {
            case kGoodBackup:
                EXPECT_NE(told.find("The histories come from " + path + ".bak."), std::string::npos);
                break;
            case kNoBackup: EXPECT_NE(told.find("There was no copy to restore"), std::string::npos); break;
            case kDamagedBackup:
                EXPECT_EQ(ReadHostFile(hostPath + ".bak.unreadable-1"), damagedBak);
                EXPECT_NE(told.find("is kept as " + path + ".bak.unreadable-1"), std::string::npos) << told;
                break;
        }
    }
}

TEST_F(EngineDBTest, OpenFailuresAndClosedDatabase) {
    // A file in a missing folder cannot be created. After the open fails, every call reports
    // failure or returns empty, and none of them throws.
    g_EngineDB.SetDBFilePath(zbw::ToWindowsPath(root.Path("missing/folder/ZBEngine.db")));
    EXPECT_FALSE(g_EngineDB.OpenDBFile());
    EXPECT_EQ(g_EngineDB.GetDBLastError(), CString(u"Cannot open file for reading and writing."));
    EXPECT_FALSE(g_EngineDB.BeginDBTransaction());
    EXPECT_FALSE(g_EngineDB.WriteDBValue(u"k", u"v")) << "no write is reported without a connection";
    EXPECT_TRUE(g_EngineDB.ReadDBValue(u"k").IsEmpty());
    EXPECT_FALSE(g_EngineDB.CommitDBTransaction());
}

TEST_F(EngineDBTest, FailedTransactionsLeaveTheDatabaseUsable) {
    ASSERT_TRUE(g_EngineDB.OpenDBFile());
    ASSERT_TRUE(g_EngineDB.BeginDBTransaction());
    EXPECT_TRUE(g_EngineDB.WriteDBValue(u"k", u"v"));
    EXPECT_TRUE(g_EngineDB.CommitDBTransaction());
    // Commit and rollback fail when no transaction is open, and the database stays open
    // afterwards.
    EXPECT_FALSE(g_EngineDB.CommitDBTransaction()) << "a commit without a transaction fails";
    EXPECT_FALSE(g_EngineDB.RollbackDBTransaction());
    EXPECT_TRUE(g_EngineDB.IsDBOpen());

    ASSERT_TRUE(g_EngineDB.BeginDBTransaction());
    EXPECT_TRUE(g_EngineDB.WriteDBValue(u"k", u"w"));
    // A nested begin is refused, but the outer transaction keeps its writes and can still commit.
    EXPECT_FALSE(g_EngineDB.BeginDBTransaction()) << "no transaction inside a transaction";
    EXPECT_TRUE(g_EngineDB.WriteDBValue(u"k2", u"x")) << "the outer transaction goes on";
    EXPECT_TRUE(g_EngineDB.CommitDBTransaction());
    EXPECT_EQ(Read(u"k"), CString(u"w"));
    EXPECT_EQ(Read(u"k2"), CString(u"x"));

    ASSERT_TRUE(g_EngineDB.BeginDBTransaction());
    EXPECT_TRUE(g_EngineDB.WriteDBValue(u"k", u"undone"));
    EXPECT_TRUE(g_EngineDB.RollbackDBTransaction());
    EXPECT_EQ(Read(u"k"), CString(u"w"));
    EXPECT_TRUE(Write(u"k", u"after"));
    EXPECT_EQ(Read(u"k"), CString(u"after"));
}

// Threads that each run their own transactions never meet inside one.
TEST_F(EngineDBTest, TransactionsOfThreadsDoNotOverlap) {
    ASSERT_TRUE(g_EngineDB.OpenDBFile());
    const int kRounds = 40;
    std::atomic<int> failures{0};
    // Each round begins, writes its own key, reads it back and commits. Any step that fails is
    // counted.
    auto worker = [&](const char16_t* name) {
        for (int round = 0; round < kRounds; ++round) {
            CString key;
            key.Format(u"%s>%d", name, round);
            if (!g_EngineDB.BeginDBTransaction()) ++failures;
            if (!g_EngineDB.WriteDBValue(key, name) || g_EngineDB.ReadDBValue(key) != CString(name))
                ++failures;
            if (!g_EngineDB.CommitDBTransaction()) ++failures;
        }
    };
    std::thread other(worker, u"other");
    worker(u"main");
    other.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(Read(u"other>39"), CString(u"other"));
    EXPECT_EQ(Read(u"main>39"), CString(u"main"));
}

TEST_F(EngineDBTest, BackupIsCopiedAMinuteLaterAtMostEveryHalfHour) {
    ASSERT_TRUE(g_EngineDB.OpenDBFile());
    // Lets the backup decided at open finish, so the next decision depends only on the clock.
    ASSERT_TRUE(AdvanceUntil([] { return !g_EngineDB.IsBackupPending(); }));
    // 1,800,001 ms is one past the half hour of the name, so the next commit is the first allowed
    // to decide a backup.
    zbw::AdvanceClock(1800001);
    const int64_t decided = zbw::TickNow64();
    EXPECT_TRUE(Write(u"k", u"v"));
    EXPECT_TRUE(g_EngineDB.IsBackupPending());
    std::string bak = hostPath + ".bak";
    // Twenty minutes after the decision; AdvanceUntil must not carry the clock past this, or the
    // write below could fall due again.
    const int64_t laterWrite = decided + 1200000;
    ASSERT_TRUE(AdvanceUntil([&] { return !g_EngineDB.IsBackupPending(); }, laterWrite));
    // The newest commits lie in the write-ahead log until a checkpoint: compare what is stored.
    EXPECT_EQ(StoredRows(bak), StoredRows(hostPath));
    EXPECT_EQ(StoredRows(bak)["k"], "v");

    unlink(bak.c_str());
    // The max keeps the step at zero when the wait above has already brought the clock to
    // laterWrite.
    zbw::AdvanceClock(std::max<int64_t>(0, laterWrite - zbw::TickNow64()));  // 20 minutes on
    EXPECT_TRUE(Write(u"k", u"w"));
    EXPECT_FALSE(g_EngineDB.IsBackupPending()) << "no second decision within 30 minutes";

    zbw::AdvanceClock(1800001);
    // Read commits a transaction too, so it is enough to make the next backup pending.
    EXPECT_EQ(Read(u"k"), CString(u"w"));
    EXPECT_TRUE(g_EngineDB.IsBackupPending());
    g_EngineDB.CloseDBFile();
    ASSERT_TRUE(AdvanceUntil([] { return !g_EngineDB.IsBackupPending(); }));
    // The .bak was removed above, so an empty read shows that no copy was written after the close.
    EXPECT_TRUE(ReadHostFile(bak).empty()) << "closing drops the pending copy";
}

TEST_F(EngineDBTest, LargeFileIsNotBackedUp) {
    ASSERT_TRUE(g_EngineDB.OpenDBFile());
    ASSERT_TRUE(AdvanceUntil([] { return !g_EngineDB.IsBackupPending(); }));
    ASSERT_TRUE(g_EngineDB.BeginDBTransaction());
    CString value(u'v', 8192);
    // 300 values of 8192 units each bring the file past the 2,000,000 bytes checked below.
    for (int i = 0; i < 300; ++i) {
        CString key;
        key.Format(u"big>%d", i);
        ASSERT_TRUE(g_EngineDB.WriteDBValue(key, value));
    }
    ASSERT_TRUE(g_EngineDB.CommitDBTransaction());
    // Closing checkpoints the write-ahead log into the file.
    g_EngineDB.CloseDBFile();
    ASSERT_GE(ReadHostFile(hostPath).size(), 2000000u);
    ASSERT_TRUE(g_EngineDB.OpenDBFile());
    ASSERT_TRUE(AdvanceUntil([] { return !g_EngineDB.IsBackupPending(); }));
    // The half hour has passed, so the write below would decide a backup, if the size did not hold
    // it back.
    zbw::AdvanceClock(1800001);
    EXPECT_TRUE(Write(u"k", u"v"));
    EXPECT_FALSE(g_EngineDB.IsBackupPending());
}

TEST_F(EngineDBTest, DatabaseIsInWalMode) {
    ASSERT_TRUE(g_EngineDB.OpenDBFile());
    EXPECT_TRUE(Write(u"k", u"v"));
    EXPECT_EQ(Query(hostPath, "PRAGMA journal_mode").count("wal"), 1u);
    EXPECT_FALSE(ReadHostFile(hostPath + "-wal").empty()) << "the commit went to the log";
    EXPECT_EQ(StoredRows(hostPath)["k"], "v") << "another connection sees the commit";
    g_EngineDB.CloseDBFile();
    EXPECT_EQ(StoredRows(hostPath)["k"], "v");
}

// Each transaction of the writer sets every key "w>i" to the same value: a copy that caught one
// half-way would hold two values.
TEST_F(EngineDBTest, BackupTakenWhileAnotherThreadWritesHoldsWholeTransactions) {
    ASSERT_TRUE(g_EngineDB.OpenDBFile());
    ASSERT_TRUE(AdvanceUntil([] { return !g_EngineDB.IsBackupPending(); }));
    const int kKeys = 20;
    // Every round writes a value of its own to all 20 keys in one transaction; a copy that cut a
    // round in half would hold two different values.
    auto writeRound = [&](int round) {
        CString value;
        value.Format(u"%d", round);
        value += CString(u'x', 2000);
        bool written = g_EngineDB.BeginDBTransaction();
        for (int i = 0; i < kKeys && written; ++i) {
            CString key;
            key.Format(u"w>%d", i);
            written = g_EngineDB.WriteDBValue(key, value);
        }
        return g_EngineDB.CommitDBTransaction() && written;
    };
    ASSERT_TRUE(writeRound(0));
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::atomic<int> failures{0};
    std::thread writer([&] {
        for (int round = 1; !stop; ++round) {
            if (!writeRound(round)) ++failures;
            rounds = round;
        }
    });
    const std::string bak = hostPath + ".bak";
    for (int backup = 0; backup < 4; ++backup) {
        SCOPED_TRACE(backup);
        // The copy is removed first, so the non-empty check below sees only the copy made in this
        // pass.
        unlink(bak.c_str());
        zbw::AdvanceClock(1800001);
        EXPECT_TRUE(Write(u"k", u"v"));
        ASSERT_TRUE(
            AdvanceUntil([&] { return !g_EngineDB.IsBackupPending() && !ReadHostFile(bak).empty(); }));
        EXPECT_EQ(Query(bak, "PRAGMA integrity_check").count("ok"), 1u);
        std::set<std::string> values;
        int keys = 0;
        for (const auto& [key, value] : StoredRows(bak)) {
            if (key.rfind("w>", 0) != 0) continue;
            ++keys;
            values.insert(value);
        }
        EXPECT_EQ(keys, kKeys);
        EXPECT_EQ(values.size(), 1u);
    }
    stop = true;
    writer.join();
    EXPECT_EQ(failures.load(), 0);
    // At least one round must have finished, or the copies would have been taken with no writer
    // running.
    EXPECT_GT(rounds.load(), 0);
}

TEST_F(EngineDBTest, OpenRecoversFromTheBackupCopyPastAStaleLog) {
    ASSERT_TRUE(g_EngineDB.OpenDBFile());
    ASSERT_TRUE(AdvanceUntil([] { return !g_EngineDB.IsBackupPending(); }));
    zbw::AdvanceClock(1800001);
    EXPECT_TRUE(Write(u"kept", u"value"));
    const std::string bak = hostPath + ".bak";
    ASSERT_TRUE(AdvanceUntil([&] { return !g_EngineDB.IsBackupPending(); }));
    ASSERT_EQ(StoredRows(bak)["kept"], "value");
    // Written after the copy, so the restored database must not contain it.
    EXPECT_TRUE(Write(u"newer", u"lost"));
    g_EngineDB.CloseDBFile();

    // A log left beside the damaged file must not reach the restored copy: here one whose only
    // frame is the table's page of another database.
    const std::string other = root.Path("other.db");
    // The other database has the same table and row key as the real one. The TRUNCATE checkpoint
    // empties its log, so the update below is the only frame in it.
    ASSERT_TRUE(Exec(other,
                     "PRAGMA journal_mode=WAL; CREATE TABLE main (key char(1024) UNIQUE, value char(8192));"
                     "INSERT INTO main VALUES ('kept', 'aaaaa'); PRAGMA wal_checkpoint(TRUNCATE);"));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    // With automatic checkpoints off, the update stays in the log.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0; UPDATE main SET value='stale' WHERE key='kept';",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The log is read while the connection is still open, because closing the last connection
    // checkpoints and removes it.
    const std::string staleLog = ReadHostFile(other + "-wal");
    sqlite3_close(db);
    ASSERT_FALSE(staleLog.empty());
    ASSERT_TRUE(WriteHostFile(hostPath + "-wal", staleLog));
    ASSERT_TRUE(WriteHostFile(hostPath, std::string(4096, 'Z')));

    ASSERT_TRUE(g_EngineDB.OpenDBFile()) << zbw::ToUtf8(g_EngineDB.GetDBLastError());
    // "kept" must come from the .bak with its own value, not "stale" from the planted log.
    EXPECT_EQ(Read(u"kept"), CString(u"value"));
    EXPECT_TRUE(Read(u"newer").IsEmpty()) << "written after the copy";
    EXPECT_TRUE(Write(u"after", u"works"));
    EXPECT_EQ(Read(u"after"), CString(u"works"));
}

}  // namespace
