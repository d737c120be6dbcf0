// Fakes for the console tests: an engine answering on the command block or TCP/IP.
#include "tests/dovrane/ZBConsole/ConsoleFakes.h"

#include <gtest/gtest.h>

#include <string>

#include "common/CSCvs.h"
#include "common/SHA1Text.h"
#include "common/csc.h"
#include "platform/base/Clock.h"

namespace {

// Serve sleeps this long between passes, so the destructor's join waits about one poll after
// m_stop is set.
constexpr DWORD kServePollMs = 10;
// Bounds how long ReceiveFrame keeps collecting the pieces of one frame before it gives up and
// returns false.
constexpr int kReplyWaitMs = 5000;
// The scan starts at 41000 plus ten times the tick count modulo 1000, and tries up to kPortTries
// ports in a row. For example, a tick ending in 037 gives ports 41370 through 41569.
constexpr int kFirstPort = 41000;
constexpr int kPortTries = 200;

// Writes each UTF-16 unit as two bytes, low byte first, so u"A" becomes 0x41 0x00. ReceiveFrame
// rebuilds the units the same way, and a surrogate pair goes out as two separate units.
std::string Bytes(const CString& text) {
    std::string bytes;
    for (int i = 0; i < text.GetLength(); ++i) {
        bytes += static_cast<char>(text[i] & 0xFF);
        bytes += static_cast<char>(text[i] >> 8);
    }
    return bytes;
}

// The frame is the text, then a bar, then SHA1HashText of text-plus-bar. For example, "VER"
// becomes "VER|" followed by the digest of "VER|". The raw answers in Session break exactly one of
// these parts.
CString Framed(const CString& text) {
    const CString body = text + u"|";
    return body + SHA1HashText(body);
}

// Succeeds only when cscPutData reports the whole length as written. A short write counts as
// failure and is not retried.
bool Put(int connection, const std::string& bytes) {
    return cscPutData(connection, bytes.data(), static_cast<int>(bytes.size())) ==
           static_cast<int>(bytes.size());
}

}  // namespace

// Hands out the scripted lines in order, each one once, and returns FALSE once none are left.
BOOL CScriptInput::ReadLine(CString& line) {
    if (m_lines.empty()) return FALSE;
    line = m_lines.front();
    m_lines.pop_front();
    return TRUE;
}

// Reports success without attaching anything, so the csc library stays in the test's hands;
// CLoginServer attaches and releases it itself.
int CTestLoop::AttachSockets() {
    return CSC_OK;
}

// Builds two records of eight fields each, joined by RUNITEM_FIELD_SEPARATOR with no trailing
// separator. Docs has all its fields filled, while Photos leaves its last three empty.
CString TwoProfileRecords() {
    const CString sep(RUNITEM_FIELD_SEPARATOR);
    return CString(u"Docs") + sep + u"2" + sep + u"Enabled" + sep + u"Every day at 22:00" + sep +
           u"Last run OK" + sep + u"50%" + sep + u"12/9/2026 10:00:00 PM" + sep + u"12/10/2026 10:00:00 PM" +
           sep + u"Photos" + sep + u"0" + sep + u"Disabled" + sep + u"Manual" + sep + u"Never run" + sep +
           u"" + sep + u"" + sep + u"";
}

// VER and STATUS ALL must match exactly, but HELP matches in any case. Anything else gets "101-?",
// which the loop tests expect printed whole, while "100-" answers appear without that prefix.
CString StandardAnswer(const CString& command) {
    if (command == u"VER") return u"100-Welcome, ZBEngine 1.1";
    if (command == u"STATUS ALL") return u"100-" + TwoProfileRecords();
    if (command.CompareNoCase(u"HELP") == 0) return u"100-Command list:\n\nHELP  | show this help";
    return u"101-?";
}

// The block is opened and time-stamped before the thread starts, so Serve's first pass never finds
// it closed.
CFakeEngine::CFakeEngine(AnswerFn answer) : m_answer(std::move(answer)) {
    m_block.Open();
    EXPECT_TRUE(m_block.IsOpen());
    m_block.SetTime(GetTickCount());
    m_thread = std::thread([this] { Serve(); });
}

// Serve checks m_stop once per poll; the join must finish before the members that Serve uses are
// destroyed.
CFakeEngine::~CFakeEngine() {
    m_stop = true;
    m_thread.join();
}

// Returns a copy taken under the lock, because Serve appends to the list from its own thread.
std::vector<CString> CFakeEngine::Commands() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_commands;
}

// Each pass renews the block's time stamp, which keeps it beating even when it answers nothing. A
// command is logged before it is answered, so a client that has its answer also finds the command
// in Commands(). An empty answer sends nothing back. Once stopped, the block's time is set to 1
// rather than to a current tick.
void CFakeEngine::Serve() {
    while (!m_stop) {
        m_block.SetTime(GetTickCount());
        int type = COMMSTATUS_IDLE;
        CString command;
        if (m_block.ReadCommand(type, command) && type == COMMSTATUS_COMMAND) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_commands.push_back(command);
            }
            const CString answer = m_answer(command);
            if (!answer.IsEmpty()) m_block.SendCommand(COMMSTATUS_ANSWER, answer);
        }
        Sleep(kServePollMs);
    }
    m_block.SetTime(1);
}

// Attaches csc and looks for a free loopback port. If every try fails, m_port stays 0: EXPECT_GT
// reports that, and Serve still starts.
CLoginServer::CLoginServer(const CString& password, AnswerFn answer)
    : m_password(password), m_answer(std::move(answer)) {
    EXPECT_EQ(cscAttach(6), CSC_OK);
    for (int port = kFirstPort + (static_cast<int>(GetTickCount()) % 1000) * 10, tries = 0;
         tries < kPortTries; ++tries, ++port) {
        if (cscServer("127.0.0.1", port) == CSCVS_OK) {
            m_port = port;
            break;
        }
    }
    EXPECT_GT(m_port, 0);
    m_thread = std::thread([this] { Serve(); });
}

// The thread is joined before cscRelease, because Serve and Session call into csc until they
// return.
CLoginServer::~CLoginServer() {
    m_stop = true;
    m_thread.join();
    cscRelease();
}

std::vector<CString> CLoginServer::Commands() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_commands;
}

bool CLoginServer::SendFrame(int connection, const CString& text) {
    return Put(connection, Bytes(Framed(text)));
}

// Reads keep being appended until the deadline. An odd byte count means a unit is split, so
// decoding waits for more bytes. After each even count the whole buffer is decoded again; if it
// does not yet pass VerifySHA1Digest with a trailing bar, reading goes on. A frame that never
// passes therefore costs the full 5 s. A negative read fails at once, and an empty read waits up
// to 100 ms.
bool CLoginServer::ReceiveFrame(int connection, CString& text) {
    std::string bytes;
    const int64_t deadline = zbw::DeadlineAfter(kReplyWaitMs);
    while (zbw::RemainingUntil(deadline) > 0) {
        char buffer[256];
        const int read = cscGetData(connection, buffer, sizeof buffer);
        if (read < 0) return false;
        if (read == 0) {
            cscAwaitData(connection, 100);
            continue;
        }
        bytes.append(buffer, static_cast<size_t>(read));
        if (bytes.size() % 2) continue;
        CString body;
        for (size_t i = 0; i < bytes.size(); i += 2) {
            body += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8));
        }
        if (VerifySHA1Digest(body) && body.Right(1) == u"|") {
            text = body.Left(body.GetLength() - 1);
            return true;
        }
    }
    return false;
}

// Serves one client at a time: the next connection is accepted only after Session returns and the
// current one is closed.
void CLoginServer::Serve() {
    while (!m_stop) {
        if (cscAwaitConnect() != 1) continue;
        const int connection = cscAcceptConnect();
        if (connection < 0) continue;
        Session(connection);
        cscClose(connection);
    }
}

// The expected reply is the challenge's response computed locally, followed by the digest of the
// password; an empty password still expects SHA1HashText of the empty text. On a mismatch the
// refusal is framed and sent, then the 500 ms pause passes before Serve closes the connection.
bool CLoginServer::Login(int connection) {
    char challenge[CSC_CHALLENGE_LEN + 1] = {};
    char expected[CSC_CHALLENGE_LEN + 1] = {};
    cscChallenge(challenge);
    cscResponse(challenge, expected);
    SendFrame(connection, CString(challenge));
    CString reply;
    if (!ReceiveFrame(connection, reply)) return false;
    if (reply != CString(expected) + SHA1HashText(m_password)) {
        SendFrame(connection, u"Client not validated, incorrect password");
        Sleep(500);
        return false;
    }
    return SendFrame(connection, u"Welcome, ZBEngine 1.1");
}

// Data is awaited in 100 ms slices so that m_stop is seen between commands. A failed or late frame
// ends the session, and Serve then closes the connection.
void CLoginServer::Session(int connection) {
    if (!Login(connection)) return;
    while (!m_stop) {
        if (cscAwaitData(connection, 100) != 1) continue;
        CString command;
        if (!ReceiveFrame(connection, command)) return;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_commands.push_back(command);
        }
        const CString answer = m_answer(command);
        if (answer == ANSWER_BAD_DIGEST) {
            // The bar is in place, but the digest belongs to "100-y|", not to the "100-x|" that is
            // sent.
            Put(connection, Bytes(CString(u"100-x|") + SHA1HashText(u"100-y|")));
        } else if (answer == ANSWER_NO_BAR) {
            // The digest matches the text that is sent, but that text carries no bar before it.
            Put(connection, Bytes(CString(u"100-x") + SHA1HashText(u"100-x")));
        } else if (answer == ANSWER_IN_PIECES) {
            // An odd first piece splits a character between two reads of the client.
            const std::string bytes = Bytes(Framed(u"100-" + CString(u'\x00E9', 300)));
            // The frame is 304 units, plus the bar and the digest, at two bytes each. Its first
            // 251 bytes are 125 whole units plus the low byte of the 126th, and the 300 ms pause
            // lets the client read them alone.
            Put(connection, bytes.substr(0, 251));
            Sleep(300);
            Put(connection, bytes.substr(251));
        } else if (answer == ANSWER_THEN_NOTICE) {
            SendFrame(connection, u"100-OK");
            Sleep(300);  // the answer is read on its own first
            SendFrame(connection, NOTICE_TEXT);
            // Set only after the notice is written, so CAfterNoticeInput lets its next line
            // through only once the notice is on the wire. Returning ends the session, and Serve
            // closes the connection.
            m_noticeSent = true;
            return;
        } else {
            SendFrame(connection, answer);
        }
    }
}
