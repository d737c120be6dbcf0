/*
 * Keeps the engine's run history as key/value text rows in one SQLite table, behind a recursive
 * lock that every caller shares. OpenDBFile opens the file through a plain handle and runs a
 * transaction that creates the table and its marker row. On failure it steps through recovery: it
 * keeps the damaged file, tries the ".bak" copy, then empties the file. Values pass through
 * prepared statements as UTF-8, cut to the column lengths, and binary values go through a codec.
 * Most reads and writes may start a background thread that copies the database to ".bak", at most
 * every half hour and only while the database is small, through a reference-counted state block
 * the thread keeps alive.
 */
#include "dovrane/model/EngineDB.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <string>

#include "common/DebugPrintf.h"
#include "common/EventLog.h"
#include "common/KeepUnreadableFile.h"
#include "dovrane/model/CppSQLite3Exception.h"
#include "dovrane/model/DBBinaryCodec.h"
#include "platform/base/Clock.h"
#include "platform/base/TextConvert.h"
#include "platform/host/KernelObject.h"
#include "platform/host/PathMap.h"
#include "platform/win32/FileApi.h"
#include "platform/win32/SyncApi.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Wait.h"

// GCC's init_priority 103 builds this object ahead of globals of default priority.
CEngineDB g_EngineDB __attribute__((init_priority(103)));

// Shared with the backup thread, which may outlive a closed (or destroyed) database object.
struct CEngineDB::CBackupState {
    std::mutex lock;
    CString source = u"0";  // "0": no backup pending
    // A manual-reset event that CloseDBFile sets to cut the backup thread short; it is null once
    // the thread has finished.
    HANDLE event = nullptr;
    bool waiting = false;
};

namespace {

const int kMaxValueUnits = 8192;
const int kMappedBytes = 256 * 1024 * 1024;
// Thirty minutes: CreateDBBackup starts at most one backup per interval.
const DWORD kBackupIntervalMs = 1800000;
// A database of 2000000 bytes or more gets no backup.
const LONGLONG kBackupSizeLimit = 2000000;
// The thread waits a minute first, so a close within that minute cancels the copy.
const DWORD kBackupDelayMs = 60000;
const int kBackupPathUnits = 2048;
const int kBackupBusyMs = 5000;

// Cuts to at most n units without leaving half a surrogate pair.
CString CutUnits(LPCWSTR text, int n) {
    CString cut(text);
    if (cut.GetLength() <= n) return cut;
    cut = cut.Left(n);
    // For example, with n = 3 and a text whose third and fourth units form a surrogate pair,
    // Left(3) ends on the high half, so only two units are kept.
    if (zbw::IsHighSurrogate(cut[n - 1])) cut = cut.Left(n - 1);
    return cut;
}

// An SQL statement with its %q arguments escaped; throws when out of memory.
template <class... A>
std::string Statement(const char* format, A... args) {
    // %q doubles single quotes in its argument, so the text cannot end the SQL literal.
    char* sql = sqlite3_mprintf(format, args...);
    if (!sql) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Cannot allocate memory");
    std::string text = sql;
    sqlite3_free(sql);
    return text;
}

std::string AnsiBytes(const CString& text) {
    int length = text.GetLength();
    if (length == 0) return std::string();
    std::string bytes(static_cast<size_t>(length) * 2, '\0');
    int written = WideCharToMultiByte(CP_ACP, 0, text, length, bytes.data(), static_cast<int>(bytes.size()),
                                      nullptr, nullptr);
    // A failed conversion returns 0 and gives an empty string.
    bytes.resize(written > 0 ? written : 0);
    return bytes;
}

// The ANSI bytes of stored UTF-8 (binary values were stored as ANSI text), decoded in one pass
// instead of a round trip through UTF-16. False, for the slow way, when a character is not one
// or two or three bytes long or has no ANSI byte.
bool AnsiFromUtf8(const std::string& utf8, std::string& bytes) {
    // Never longer than the UTF-8; written by index, since this runs for every stored record.
    bytes.resize(utf8.size());
    size_t written = 0;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // For example, lead 0xC3 gives length 2; with 0xA9 next, ch = (0x03 << 6) | 0x29 = 0xE9,
        // which lies in the identity range and is stored as the byte 0xE9. Four-byte leads give
        // length 0.
        const size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 0;
        // A four-byte or stray lead, or a sequence cut off at the end, sends the caller the slow
        // way.
        if (length == 0 || i + length > utf8.size()) return false;
        char32_t ch = length == 1 ? lead : length == 2 ? (lead & 0x1F) : (lead & 0x0F);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            ch = (ch << 6) | (next & 0x3F);
        }
        char byte = static_cast<char>(ch);
        const bool latin1 = ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF);  // the table's identity part
        // Code points 0x80 to 0x9F and above 0xFF need WideToAnsi; one it cannot map ends the fast
        // path.
        if (!latin1 && !zbw::WideToAnsi(static_cast<char16_t>(ch), &byte)) return false;
        bytes[written++] = byte;
        i += length;
    }
    bytes.resize(written);
    return true;
}

void DecodeBinary(const std::string& encoded, void* buffer, int length) {
    // An empty value or a length of 0 or less leaves the buffer as it was.
    if (encoded.empty() || length <= 0) return;
    try {
        CDBBinaryCodec codec;
        codec.setEncoded(encoded);
        const std::vector<unsigned char>& bytes = codec.getBinary();
        // Copies only when the decoded bytes fill the whole buffer. For example, 10 decoded bytes
        // into a 16-byte buffer copy nothing, and into an 8-byte buffer copy the first 8. A codec
        // error also leaves the buffer untouched.
        if (static_cast<int>(bytes.size()) >= length)
            std::memcpy(buffer, bytes.data(), static_cast<size_t>(length));
    } catch (const CppSQLite3Exception&) {
    }
}

// A copy of the database as of one commit, written beside the ".bak" copy and renamed into its
// place, so that ".bak" is always a whole database (or the previous one).
bool WriteBackupCopy(const CString& source, const CString& destination) {
    const CString written = destination + u".tmp";
    // A ".tmp" left by an earlier try is removed, so the backup writes a fresh file.
    DeleteFileW(written);
    try {
        CppSQLite3DB db;
        db.setBusyTimeout(kBackupBusyMs);
        db.openExisting(zbw::ToHostPath(source).c_str());
        db.backupTo(zbw::ToHostPath(written).c_str());
    } catch (const CppSQLite3Exception&) {
        DeleteFileW(written);
        return false;
    }
    // The rename replaces the old ".bak" in one step. When it fails, the old copy stays and the
    // temporary file goes.
    if (MoveFileExW(written, destination, MOVEFILE_REPLACE_EXISTING)) return true;
    DeleteFileW(written);
    return false;
}

// Runs on its own thread. It waits a minute, copies unless the event was set meanwhile, and
// finally resets the shared state so that a new backup can start.
DWORD RunBackup(std::shared_ptr<CEngineDB::CBackupState> state) {
    HANDLE event;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        event = state->event;
        state->waiting = true;
    }
    // CloseDBFile sets the event, so WAIT_OBJECT_0 means the database closed within the minute and
    // no copy is made.
    DWORD waited = WaitForSingleObject(event, kBackupDelayMs);
    CString source;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        state->waiting = waited == WAIT_TIMEOUT;
        source = state->source;
    }
    if (waited == WAIT_TIMEOUT) {
        CString destination = source + u".bak";
        const bool copied = WriteBackupCopy(source, destination);
        // A second, one-second check: when the database was closed during the copy, the log line
        // is left out.
        if (WaitForSingleObject(event, 1000) == WAIT_TIMEOUT) {
            g_DebugPrintf.Print(copied ? u"Created backup db file %s" : u"Unable to create backup db file %s",
                                destination);
        }
    }
    std::lock_guard<std::mutex> guard(state->lock);
    state->waiting = false;
    // The thread ends the event's life and marks the state free with "0" for the next
    // StartBackupThread.
    CloseHandle(state->event);
    state->event = nullptr;
    state->source = u"0";
    return 0;
}

}  // namespace

CEngineDB::~CEngineDB() {
    // CloseDBFile does nothing when the file is not open; CloseConnection then still finalizes the
    // statements and closes the connection.
    CloseDBFile();
    CloseConnection();
}

void CEngineDB::SetDBFilePath(LPCWSTR path) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_strFilePath = path;
}

bool CEngineDB::OpenFileObject() {
    // OPEN_ALWAYS creates an empty file when there is none, and the table set-up then fills it.
    // The wide sharing lets SQLite and the backup thread open the same file alongside this handle.
    m_hFile = CreateFileW(m_strFilePath, GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    // The member stores null instead of INVALID_HANDLE_VALUE, so every other check tests for null
    // only.
    if (m_hFile == INVALID_HANDLE_VALUE) m_hFile = nullptr;
    return m_hFile != nullptr;
}

void CEngineDB::CloseFileObject() {
    if (m_hFile) CloseHandle(m_hFile);
    m_hFile = nullptr;
}

bool CEngineDB::TruncateFileObject() {
    if (!m_hFile && !OpenFileObject()) return false;
    // SetFilePointer returns the new low position, so 0 means the move to offset 0 worked and
    // SetEndOfFile empties the file there.
    return SetFilePointer(m_hFile, 0, nullptr, FILE_BEGIN) == 0 && SetEndOfFile(m_hFile);
}

LONGLONG CEngineDB::DatabaseSize() {
    try {
        // Page count times page size: for example, 300 pages of 4096 bytes give 1228800 bytes,
        // under the backup limit. An error gives -1, which is also under it.
        return static_cast<LONGLONG>(m_db.execScalar("PRAGMA page_count")) *
               m_db.execScalar("PRAGMA page_size");
    } catch (const CppSQLite3Exception&) {
        return -1;
    }
}

bool CEngineDB::OpenDBFile() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_bOpen) CloseDBFile();
    // Clears an earlier open's recovery text, so only this open's recovery is reported.
    SetRecoveryText(CString());
    if (!OpenFileObject()) {
        m_strLastError = u"Cannot open file for reading and writing.";
        return false;
    }
    // Must be true before BeginDBTransaction, which refuses otherwise.
    m_bOpen = true;
    RECOVERY recovery;
    // Each pass begins a transaction, sets up the table and commits. A failure goes to
    // RecoverAfterInitFailure, which allows two repairs before giving up, so at most three passes
    // run.
    for (;;) {
        if (!BeginDBTransaction()) {
            CloseDBFile();
            return false;
        }
        std::string message;
        try {
            InitDBTable();
            const bool committed = CommitDBTransaction();
            // A recovered open succeeds only if this pass also commits; the report then says which
            // step helped.
            if (committed && recovery.attempt > 0) TellRecovery(recovery);
            return committed;
        } catch (const CppSQLite3Exception& e) {
            message = e.errorMessage();
        }
        // Ends the failed transaction, with a rollback when the commit fails, so the lock hold
        // taken in BeginDBTransaction is released before recovery.
        CommitDBTransaction();
        if (!RecoverAfterInitFailure(message.c_str(), recovery)) return false;
    }
}

// One step of recovery after the table could not be read or made; false when giving up. What
// it is about to write over, the damaged file and then a ".bak" that did not help, is kept first:
// a file that cannot be kept is not written over, and the open fails.
bool CEngineDB::RecoverAfterInitFailure(const char* message, RECOVERY& recovery) {
    CloseConnection();  // SQLite must not keep pages of the file that is replaced under it
    CString backupPath = m_strFilePath + u".bak";
    CString text = zbw::FromUtf8(message);
    if (recovery.attempt == 0) {
        g_DebugPrintf.Print(u"File %s is invalid: %s, recovering using file %s", m_strFilePath, text,
                            backupPath);
        recovery.error = text;
        if (!KeepUnreadableFile(m_strFilePath, KEEP_COPY, recovery.keptFile))
            return GiveUpRecovery(u"Cannot keep the damaged database file.");
        // Recorded before the copy over the database, for the report. Without a ".bak" the copy
        // fails, and the next pass meets the same damaged file.
        recovery.backupExisted = GetFileAttributesW(backupPath) != INVALID_FILE_ATTRIBUTES;
        CopyFileW(backupPath, m_strFilePath, FALSE);
    } else if (recovery.attempt == 1) {
        g_DebugPrintf.Print(u"Unable to recover file %s: %s, re-setting database...", backupPath, text);
        if (recovery.backupExisted && !KeepUnreadableFile(backupPath, KEEP_MOVE, recovery.keptBackup))
            return GiveUpRecovery(u"Cannot keep the damaged database file.");
        // Second step: the ".bak" did not help, so the file is emptied and the next pass creates a
        // fresh table.
        TruncateFileObject();
    } else {
        return GiveUpRecovery(u"Cannot init database file.");
    }
    ++recovery.attempt;
    if (!m_hFile) OpenFileObject();
    // Keeps the file counted as open, so the next BeginDBTransaction runs.
    m_bOpen = true;
    return true;
}

bool CEngineDB::GiveUpRecovery(LPCWSTR error) {
    CloseDBFile();
    m_strLastError = error;
    return false;
}

void CEngineDB::TellRecovery(const RECOVERY& recovery) {
    const CString backupPath = m_strFilePath + u".bak";
    CString text;
    text.Format(u"ZBEngine could not read its run-history database %s (%s) and kept it as %s.", m_strFilePath,
                recovery.error, recovery.keptFile);
    // attempt is 1 when the ".bak" copy was read, and 2 when the file had to be emptied; the text
    // follows which.
    if (recovery.attempt == 1)
        text.AppendFormat(u" The histories come from %s.", backupPath);
    else if (!recovery.backupExisted)
        text += u" There was no copy to restore: the histories start empty.";
    else
        text.AppendFormat(
            u" Its copy %s could not be read either and is kept as %s: the histories "
            u"start empty.",
            backupPath, recovery.keptBackup);
    g_DebugPrintf.Print(u"%s", text);
    g_EventLog.WriteEventLog(EVENTLOG_ERROR_TYPE, text);
    SetRecoveryText(text);
}

CString CEngineDB::GetRecoveryText() {
    // The recovery text has its own lock, so readers never wait for a transaction holding m_lock.
    std::lock_guard<std::mutex> guard(m_recoveryLock);
    return m_strRecovery;
}

void CEngineDB::SetRecoveryText(const CString& text) {
    std::lock_guard<std::mutex> guard(m_recoveryLock);
    m_strRecovery = text;
}

void CEngineDB::CloseDBFile() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_bOpen) return;
    m_bOpen = false;
    CloseConnection();
    // A transaction of this thread that was still open is over: give back its hold on the lock.
    for (; m_nTransactionDepth > 0; --m_nTransactionDepth) m_lock.unlock();
    if (m_backup) {
        std::lock_guard<std::mutex> backupGuard(m_backup->lock);
        // Setting the event ends the backup thread's minute wait without a copy, or drops the log
        // line of a copy under way.
        if (m_backup->event) SetEvent(m_backup->event);
    }
    CloseFileObject();
}

void CEngineDB::OpenConnection() {
    // A statement waits up to 60000 ms for another connection, such as the backup's, before it
    // fails.
    m_nBusyTimeoutMs = 60000;
    m_db.setBusyTimeout(m_nBusyTimeoutMs);
    m_db.open(zbw::ToHostPath(m_strFilePath).c_str());
    // Histories are read from the mapped file instead of being copied page by page.
    m_db.execDML(Statement("PRAGMA mmap_size=%d;", kMappedBytes).c_str());
    // A commit appends to the write-ahead log without waiting for the disk; a crash may lose the
    // newest runs but leaves the database whole. A damaged file fails here: the table check that
    // follows finds it and recovers.
    try {
        m_db.execDML("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    } catch (const CppSQLite3Exception&) {
    }
}

void CEngineDB::CloseConnection() {
    // Every kept statement is finalized before the connection closes, so none refers to a closed
    // database.
    for (CppSQLite3Statement* statement :
         {&m_begin, &m_commit, &m_rollback, &m_select, &m_insert, &m_selectFrom})
        statement->finalize();
    m_db.close();
}

// A compiled statement is reset and reused; sql is read only on the first call, so a given
// statement object must always get the same text.
CppSQLite3Statement& CEngineDB::Prepared(CppSQLite3Statement& statement, const char* sql) {
    if (statement.isPrepared())
        statement.reset();
    else
        statement = m_db.compileStatement(sql);
    return statement;
}

bool CEngineDB::BeginDBTransaction() {
    // The lock is kept on success and released only by EndTransaction, so one thread's transaction
    // shuts every other thread out until it commits or rolls back.
    m_lock.lock();
    // A nested begin on the same thread fails, because the depth is already 1, and gives back the
    // hold it just took.
    if (m_bOpen && m_nTransactionDepth == 0) {
        try {
            // The connection opens on the first transaction after an open, or after a recovery
            // closed it.
            if (!m_db.isOpen()) OpenConnection();
            Prepared(m_begin, "begin transaction;").execDML();
            m_nTransactionDepth = 1;
            return true;
        } catch (const CppSQLite3Exception&) {
        }
    }
    m_lock.unlock();
    return false;
}

bool CEngineDB::CommitDBTransaction() {
    return EndTransaction(true);
}

bool CEngineDB::RollbackDBTransaction() {
    return EndTransaction(false);
}

bool CEngineDB::EndTransaction(bool commit) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Holding the lock, a transaction found here is the calling thread's own.
    if (m_nTransactionDepth == 0) return false;
    bool done = false;
    try {
        if (commit) Prepared(m_commit, "commit transaction;").execDML();
        done = true;
    } catch (const CppSQLite3Exception&) {
    }
    // Rollback runs when asked for and when a commit failed; a failed commit returns false even if
    // its rollback worked.
    if (!commit || !done) {
        try {
            Prepared(m_rollback, "rollback transaction;").execDML();
            done = !commit;
        } catch (const CppSQLite3Exception&) {
            done = false;
        }
    }
    m_nTransactionDepth = 0;
    // Gives back the hold BeginDBTransaction kept; the lock_guard releases its own on return.
    m_lock.unlock();
    return done;
}

void CEngineDB::InitDBTable() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // SQLite does not enforce char(n), so the lengths declared here hold only because values are
    // cut in code.
    if (!m_db.tableExists("main"))
        m_db.execDML(
            Statement("CREATE TABLE main (key char(%d) UNIQUE, value char(%d))", kMaxKeyUnits, kMaxValueUnits)
                .c_str());
    // The marker row is added once. An unreadable table throws here, and OpenDBFile turns that
    // into a recovery step.
    CppSQLite3Query query = m_db.execQuery("SELECT key FROM main WHERE key='<eof>'");
    if (query.eof()) {
        query.finalize();
        m_db.execDML(Statement("INSERT INTO main VALUES ('%q', '%q')", "<eof>", "<eof>").c_str());
    }
    query.finalize();
}

bool CEngineDB::WriteDBValue(LPCWSTR key, LPCWSTR value) {
    // A null or empty key writes nothing; a null value is stored as the empty text.
    if (!key || !*key) return false;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    bool written = false;
    try {
        // INSERT OR REPLACE on the UNIQUE key overwrites the key's earlier value.
        CppSQLite3Statement& insert = Prepared(m_insert, "INSERT OR REPLACE INTO main VALUES (?, ?)");
        insert.bind(1, zbw::ToUtf8(CutUnits(key, kMaxKeyUnits)));
        insert.bind(2, zbw::ToUtf8(CutUnits(value ? value : u"", kMaxValueUnits)));
        insert.execDML();
        written = true;
    } catch (const CppSQLite3Exception&) {
    }
    // Every write, failed or not, may start the half-hourly backup.
    CreateDBBackup();
    return written;
}

CString CEngineDB::ReadDBValue(LPCWSTR key) {
    if (!key || !*key) return CString();
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CString result;
    try {
        CppSQLite3Statement& select = Prepared(m_select, "SELECT value FROM main WHERE key=?");
        select.bind(1, zbw::ToUtf8(CutUnits(key, kMaxKeyUnits)));
        // A missing key and a failed read both give the empty text, which callers cannot tell from
        // a stored empty value.
        if (select.queryRow()) result = zbw::FromUtf8(select.fieldValue(0));
        select.reset();
    } catch (const CppSQLite3Exception&) {
        result.Empty();
    }
    CreateDBBackup();
    return result;
}

bool CEngineDB::WriteDBValueInt(LPCWSTR key, int value) {
    CString text;
    text.Format(u"%d", value);
    return WriteDBValue(key, text);
}

int CEngineDB::ReadDBValueInt(LPCWSTR key) {
    std::string text = zbw::ToUtf8(ReadDBValue(key));
    // strtol reads the leading digits: "42x" gives 42, and an empty or missing value gives 0.
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

bool CEngineDB::WriteDBBinary(LPCWSTR key, const void* data, int length) {
    CDBBinaryCodec codec;
    codec.setBinary(static_cast<const unsigned char*>(data), length);
    const std::string& encoded = codec.getEncoded();
    // The encoded bytes are widened into a CString as ANSI text, which AnsiBytes or AnsiFromUtf8
    // turn back into bytes when read.
    return WriteDBValue(key, CString(encoded.c_str(), static_cast<int>(encoded.size())));
}

std::vector<std::pair<std::string, std::string>> CEngineDB::ReadDBValuesUnder(LPCWSTR prefix) {
    std::vector<std::pair<std::string, std::string>> rows;
    if (!prefix || !*prefix) return rows;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    try {
        const std::string from = zbw::ToUtf8(CutUnits(prefix, kMaxKeyUnits));
        // Keys compare bytewise, so those with the prefix follow each other from it on.
        CppSQLite3Statement& select =
            Prepared(m_selectFrom, "SELECT key, value FROM main WHERE key >= ? ORDER BY key");
        select.bind(1, from);
        for (bool row = select.queryRow(); row; row = select.queryRow()) {
            const char* key = select.fieldValue(0);
            // For example, with the prefix "run/" the scan starts at "run/" and stops at the first
            // key that does not begin with it, such as "run0". Each key comes back without the
            // prefix.
            if (std::strncmp(key, from.c_str(), from.size()) != 0) break;
            rows.emplace_back(key + from.size(), select.fieldValue(1));
        }
        select.reset();
    } catch (const CppSQLite3Exception&) {
        // Any error drops the rows read so far, and the caller gets an empty list.
        rows.clear();
    }
    CreateDBBackup();
    return rows;
}

void CEngineDB::ReadDBBinary(LPCWSTR key, void* buffer, int length) {
    DecodeBinary(AnsiBytes(ReadDBValue(key)), buffer, length);
}

void CEngineDB::DecodeDBBinary(const std::string& stored, void* buffer, int length) {
    std::string encoded;
    // Takes a value already read as UTF-8, as ReadDBValuesUnder returns it. The one-pass decoder
    // runs first, and the round trip through UTF-16 only when it gives up.
    if (!AnsiFromUtf8(stored, encoded)) encoded = AnsiBytes(zbw::FromUtf8(stored));
    DecodeBinary(encoded, buffer, length);
}

bool CEngineDB::DeleteDBKeys(LPCWSTR pattern) {
    if (!pattern || !*pattern) return false;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    try {
        std::string utf8 = zbw::ToUtf8(CutUnits(pattern, kMaxKeyUnits));
        // The pattern is a case-sensitive GLOB in which *, ? and [ are wildcards, so literal text
        // needs EscapeGlob first. No backup is started here.
        m_db.execDML(Statement("DELETE FROM MAIN WHERE key GLOB '%q'", utf8.c_str()).c_str());
        return true;
    } catch (const CppSQLite3Exception&) {
        return false;
    }
}

CString CEngineDB::EscapeGlob(const CString& text) {
    CString escaped;
    for (int i = 0; i < text.GetLength(); ++i) {
        char16_t ch = text[i];
        // For example, "a*b" becomes "a[*]b", which GLOB matches only against a literal asterisk.
        if (ch == u'*' || ch == u'?' || ch == u'[') {
            escaped += u'[';
            escaped += ch;
            escaped += u']';
        } else {
            escaped += ch;
        }
    }
    return escaped;
}

bool CEngineDB::IsBackupPending() const {
    if (!m_backup) return false;
    std::lock_guard<std::mutex> guard(m_backup->lock);
    return m_backup->source != u"0";
}

void CEngineDB::CreateDBBackup() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    DWORD now = GetTickCount();
    // Skipped within 30 minutes of the last start. A last tick of 0, or a tick count now lower
    // than the last (GetTickCount wrapping), lets it run. The sum is taken in 64 bits so that it
    // cannot wrap.
    if (m_dwLastBackupTick != 0 && m_dwLastBackupTick <= now &&
        now <= static_cast<ULONGLONG>(m_dwLastBackupTick) + kBackupIntervalMs)
        return;
    // Stored before the size check, so a database that is too big is checked again only after the
    // next interval.
    m_dwLastBackupTick = now;
    if (DatabaseSize() >= kBackupSizeLimit) {
        g_DebugPrintf.Print(u"Skipping creation of backup db file, file too big");
        return;
    }
    StartBackupThread();
}

void CEngineDB::StartBackupThread() {
    // Made once and kept for the object's life; each thread holds its own reference, so the thread
    // may outlive the object.
    if (!m_backup) m_backup = std::make_shared<CBackupState>();
    {
        std::lock_guard<std::mutex> guard(m_backup->lock);
        // One backup at a time: a pending source or a live event means a thread has not finished.
        if (m_backup->source != u"0" || m_backup->event) return;
        m_backup->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!m_backup->event) return;
        m_backup->source = CutUnits(m_strFilePath, kBackupPathUnits - 5);
    }
    std::shared_ptr<CBackupState> state = m_backup;
    HANDLE thread = zbw::SpawnThread([state] { return RunBackup(state); }, 0, {});
    // Without a thread the state is reset at once, so the next interval can try again.
    if (!thread) {
        g_DebugPrintf.Print(u"Unable to create thread for backing up db file");
        std::lock_guard<std::mutex> guard(m_backup->lock);
        CloseHandle(m_backup->event);
        m_backup->event = nullptr;
        m_backup->source = u"0";
        return;
    }
    // The copy runs below normal priority, and the handle is closed at once, since nothing waits
    // for the thread.
    SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL);
    CloseHandle(thread);
}
