/*
 * Chooses one engine command block for the engine or for a client, holds it, and passes each
 * operation on to it. The constructor reads the Windows major version and builds the null-DACL
 * attributes. Open then picks a block through OpenVista or OpenBeforeVista and adds the block's
 * values. ExchangeCommand runs three steps in order: it takes the turn mutex, calls WriteCommand,
 * and polls in AwaitAnswer. KeepWaiting bounds both waits against the block's heartbeat. m_pMem is
 * the only state that the operations share, and each operation tests it before it uses the block.
 */
#include "common/CommStatus.h"

#include "common/DebugPrintf.h"
#include "platform/base/Clock.h"
#include "platform/base/WinError.h"
#include "platform/classlib/Mutex.h"
#include "platform/classlib/SingleLock.h"
#include "platform/host/KernelObject.h"
#include "platform/win32/FileMapping.h"
#include "platform/win32/SyncApi.h"
#include "platform/win32/Thread.h"
#include "platform/win32/WinVersion.h"

namespace {

// Only the engine's choice in OpenVista uses this age; a client never tests the local block's
// heartbeat.
constexpr DWORD kLocalAliveMs = 10000;

// Tests existence only: the handle is closed at once, so this call holds nothing open. A mapping
// that exists but refuses write access counts as absent.
bool MappingExists(LPCWSTR name) {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name);
    if (!mapping) return false;
    CloseHandle(mapping);
    return true;
}

}  // namespace

CCommStatus::CCommStatus() : CCommStatus(FALSE, TRUE) {}

// With defer FALSE the block is opened here. The default constructor passes client FALSE and defer
// TRUE, so the engine must call Open itself.
CCommStatus::CCommStatus(BOOL client, BOOL defer) : m_bClient(client) {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    // A failed GetVersionExW counts as before Vista; only a major version above 5 selects the
    // Global/Local pair of names.
    m_bVista = GetVersionExW(&version) && version.dwMajorVersion > 5;
    InitializeSecurityDescriptor(&m_SecurityDescriptor, SECURITY_DESCRIPTOR_REVISION);
    // A present but null DACL grants every access, so processes of other users and sessions can
    // open the names made with these attributes.
    SetSecurityDescriptorDacl(&m_SecurityDescriptor, TRUE, nullptr, FALSE);
    m_SecurityAttributes.nLength = sizeof m_SecurityAttributes;
    m_SecurityAttributes.lpSecurityDescriptor = &m_SecurityDescriptor;
    m_SecurityAttributes.bInheritHandle = FALSE;
    if (!defer) Open();
}

CCommStatus::~CCommStatus() = default;

void CCommStatus::Open() {
    // The old block is dropped first, so a failed choice leaves the object with no block rather
    // than with the previous one.
    m_pMem.reset();
    if (m_bVista) {
        OpenVista();
    } else {
        OpenBeforeVista();
    }
    // AddValues also runs on a block that another process made; it adds only the values that are
    // missing.
    if (m_pMem) m_pMem->AddValues();
}

void CCommStatus::Close() {
    m_pMem.reset();
}

CString CCommStatus::GetName() const {
    return m_pMem ? m_pMem->GetName() : CString();
}

void CCommStatus::OpenVista() {
    // The existence test runs before this process makes anything, so it tells whether someone else
    // already made the global block.
    const bool globalExisted = MappingExists(COMMSTATUS_NAME_GLOBAL);
    const bool privileged = EnableGlobalPrivilege();
    if (!privileged) Log(u"SeCreateGlobalPrivilege: privilege not enabled");
    std::unique_ptr<CCommStatusMem> global;
    bool globalUsable = false;
    // Without the privilege, an absent global block is not attempted at all.
    if (privileged || globalExisted) {
        global = MakeBlock(COMMSTATUS_NAME_GLOBAL);
        globalUsable = Usable(*global);
        // An existing, usable global block wins at once, for the engine and for clients alike; in
        // that case the local block is never made.
        if (globalExisted && globalUsable) {
            m_pMem = std::move(global);
            return;
        }
    }
    std::unique_ptr<CCommStatusMem> local = MakeBlock(COMMSTATUS_NAME_LOCAL);
    const bool localUsable = Usable(*local);
    // Example: the engine has just made a usable global block, and a local block exists whose
    // heartbeat was written 3000 ms ago. localAlive is true, so the engine takes the local block,
    // and the new global block closes when global leaves scope.
    const bool localAlive = localUsable && local->IsAlive(kLocalAliveMs);
    if (!m_bClient && localUsable && localAlive) {
        m_pMem = std::move(local);
    } else if (globalUsable) {
        m_pMem = std::move(global);
    } else if (localUsable) {
        m_pMem = std::move(local);
    }
}

void CCommStatus::OpenBeforeVista() {
    // The event only probes whether a Global name can be made; it is closed again at once.
    HANDLE test = CreateEventW(&m_SecurityAttributes, TRUE, FALSE, COMMSTATUS_TEST_EVENT);
    LPCWSTR name = test ? COMMSTATUS_NAME_OLD_GLOBAL : COMMSTATUS_NAME_OLD;
    if (test) CloseHandle(test);
    std::unique_ptr<CCommStatusMem> block = MakeBlock(name);
    // A block that failed to open is dropped, so the object stays without one.
    if (block->IsOpen()) m_pMem = std::move(block);
}

std::unique_ptr<CCommStatusMem> CCommStatus::MakeBlock(LPCWSTR name) {
    auto block = std::make_unique<CCommStatusMem>(name, &m_SecurityAttributes);
    // The block is returned even when it is not open; callers judge it with Usable or IsOpen.
    if (!block->IsOpen()) Log(u"SharedMem %s creation failed.", name);
    return block;
}

bool CCommStatus::Usable(const CCommStatusMem& block) const {
    // IsCreated means this object made the block; a client refuses such a block because no engine
    // stands behind it.
    return block.IsOpen() && !(m_bClient && block.IsCreated());
}

void CCommStatus::Log(LPCWSTR format, LPCWSTR name) const {
    if (m_bClient) return;
    if (name) {
        g_DebugPrintf.Print(format, name);
    } else {
        g_DebugPrintf.Print(format);
    }
}

void CCommStatus::SendCommand(int type, LPCWSTR text) {
    if (m_pMem) m_pMem->WriteCommand(type, text);
}

BOOL CCommStatus::ReadCommand(int& type, CString& text) {
    if (m_pMem) return m_pMem->ReadCommand(type, text);
    type = COMMSTATUS_IDLE;
    text.Empty();
    return FALSE;
}

BOOL CCommStatus::SendReply(int type, LPCWSTR text) {
    return m_pMem && m_pMem->WriteReply(type, text);
}

BOOL CCommStatus::ExchangeCommand(LPCWSTR command, DWORD timeoutMs, CString& answer) {
    answer.Empty();
    if (!m_pMem) return FALSE;
    CMutex turnMutex(FALSE, GetName() + COMMSTATUS_TURN_SUFFIX, &m_SecurityAttributes);
    CSingleLock turn(&turnMutex);
    // A name taken by another kind of object leaves no turn to take; that keeps no one out.
    if (turnMutex.m_hObject && !AwaitTurn(turn, timeoutMs)) return FALSE;
    // The answer's deadline starts after the turn was won, so time spent queuing is not charged
    // against the answer.
    const int64_t written = zbw::TickNow64();
    LONG sent = 0;
    return m_pMem->WriteCommand(COMMSTATUS_COMMAND, command, &sent) &&
           AwaitAnswer(sent, written, timeoutMs, answer);
}

bool CCommStatus::KeepWaiting(int64_t started, DWORD timeoutMs) {
    const int64_t waited = zbw::TickNow64() - started;
    // Example with timeoutMs 5000: at 4000 ms the wait goes on. At 7000 ms it goes on only while
    // the heartbeat is at most 5000 ms old. From 120000 ms it stops whatever the heartbeat says.
    if (waited < timeoutMs) return true;
    return waited < COMMSTATUS_EXCHANGE_BOUND_MS && IsAlive(timeoutMs);
}

bool CCommStatus::AwaitTurn(CSingleLock& turn, DWORD timeoutMs) {
    const int64_t started = zbw::TickNow64();
    // Each Lock attempt itself waits COMMSTATUS_CLIENT_POLL_MS, so the deadline is checked about
    // every 10 ms.
    while (!turn.Lock(COMMSTATUS_CLIENT_POLL_MS)) {
        if (!KeepWaiting(started, timeoutMs)) return false;
    }
    return true;
}

bool CCommStatus::AwaitAnswer(LONG command, int64_t written, DWORD timeoutMs, CString& answer) {
    for (;;) {
        int type = COMMSTATUS_IDLE;
        CString text;
        m_pMem->ReadCommand(type, text);
        const LONG count = m_pMem->GetCountRead();
        // Example, for a command written with count 41: count 41 means no reply yet. Count 42 with
        // type ANSWER returns the text. Count 42 with another type, or count 43, means another
        // write came first and the command was lost.
        if (count != command) {
            if (count != CCommStatusMem::NextCount(command) || type != COMMSTATUS_ANSWER) return false;
            answer = text;
            return true;
        }
        if (!KeepWaiting(written, timeoutMs)) return false;
        Sleep(COMMSTATUS_CLIENT_POLL_MS);
    }
}

BOOL CCommStatus::IsAlive(DWORD timeoutMs) {
    return m_pMem && m_pMem->IsAlive(timeoutMs);
}

BOOL CCommStatus::SetTime(DWORD tick) {
    return m_pMem && m_pMem->WriteTime(tick);
}

BOOL CCommStatus::EnableGlobalPrivilege() {
    LUID luid{};
    if (!LookupPrivilegeValueW(nullptr, SE_CREATE_GLOBAL_NAME, &luid)) return FALSE;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return FALSE;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Luid = luid;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    AdjustTokenPrivileges(token, FALSE, &privileges, sizeof privileges, nullptr, nullptr);
    // AdjustTokenPrivileges can succeed without assigning the privilege and report
    // ERROR_NOT_ALL_ASSIGNED through GetLastError, so the last error decides, not the return
    // value.
    const BOOL enabled = ::GetLastError() == ERROR_SUCCESS;
    CloseHandle(token);
    return enabled;
}
