// The page folder: request paths that would leave it, the cache keyed on the file's last
// write, and the encrypted forms.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "common/EncryptString.h"
#include "dovrane/web/PageFiles.h"
#include "platform/base/TextConvert.h"
#include "tests/support/TestRoot.h"

namespace {

// Builds a small page root: html holds status.htm and img/tick.gif plus an empty sub folder, while
// secret.log sits one level above html, so any request that reaches it has left the configured
// folder. Configure gets false here; the encrypted-forms test calls it again with true.
class PageFilesTest : public ::testing::Test {
   protected:
    void SetUp() override {
        std::filesystem::create_directories(m_root.Path("html/img"));
        std::filesystem::create_directories(m_root.Path("html/sub"));
        WriteHostFile(m_root.Path("secret.log"), "secret");
        WriteHostFile(m_root.Path("html/status.htm"), "status v1");
        WriteHostFile(m_root.Path("html/img/tick.gif"), "GIF89a");
        m_pages.Configure(zbw::FromUtf8(m_root.Path("html")), false);
    }

    // Sets the file's last write to a fixed time plus seconds.
    static void SetWriteTime(const std::string& path, int seconds) {
        // utimensat takes the access time first and the modification time second, so only the last
        // write moves by the given seconds from a fixed base, and no result depends on the real
        // clock.
        const timespec times[2] = {{kBaseTime, 0}, {kBaseTime + seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    static constexpr time_t kBaseTime = 1600000000;

    CTestRoot m_root;
    CPageFiles m_pages;
};

TEST_F(PageFilesTest, PathsNeverLeaveTheFolder) {
    // Each entry must fail both MapPath and Load: parent steps that are plain, percent-encoded in
    // either case, or joined by an encoded or back slash; a drive prefix; a path without its
    // leading slash; the empty path; a "." segment; an encoded NUL; and a bare "..".
    const char* const kRefused[] = {
        "/../secret.log",
        "/sub/../../secret.log",
        "/%2e%2e/secret.log",
        "/%2E%2E/secret.log",
        "/..%2fsecret.log",
        "/..\\secret.log",
        "/%5c..%5csecret.log",
        "/C:/secret.log",
        "secret.log",
        "",
        "/./status.htm",
        "/sub/%00/x",
        "/..",
    };
    CString name;
    for (const char* path : kRefused) {
        EXPECT_FALSE(m_pages.MapPath(path, name)) << path;
        EXPECT_FALSE(m_pages.Load(path)) << path;
    }
    auto bytes = m_pages.Load("/status.htm");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, "status v1");
    EXPECT_TRUE(m_pages.Load("/img/tick.gif"));
    // The name maps inside the folder, yet Load still refuses it because it names a folder, not a
    // file.
    EXPECT_FALSE(m_pages.Load("/sub")) << "a folder is not a page";
    EXPECT_FALSE(m_pages.Load("/missing.htm"));
}

// Either key alone marks the file changed. Times are set, so no case waits for the clock.
TEST_F(PageFilesTest, ChangedFileIsReadAgainUnchangedComesFromTheCache) {
    struct CASE {
        const char* name;
        const char* text;
        int laterSeconds;
    };
    // Each case changes exactly one key: the first keeps the nine-byte length and moves the write
    // time 10 s later; the second keeps time 0 and changes the length.
    const CASE cases[] = {
        {"later write, same size", "status v2", 10},
        {"same write time, other size", "status v2, longer", 0},
    };
    const std::string path = m_root.Path("html/status.htm");
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewriting "status v1" at time 0 differs from what the previous case left cached, so the
        // first load of every case is a miss.
        ASSERT_TRUE(WriteHostFile(path, "status v1"));
        SetWriteTime(path, 0);
        // cached starts true so that a false proves the call wrote it.
        bool cached = true;
        auto first = m_pages.LoadText("/status.htm", &cached);
        ASSERT_TRUE(first);
        EXPECT_FALSE(cached);
        EXPECT_EQ(m_pages.LoadText("/status.htm", &cached), first) << "the text converted once is kept";
        EXPECT_TRUE(cached);
        ASSERT_TRUE(WriteHostFile(path, c.text));
        SetWriteTime(path, c.laterSeconds);
        auto changed = m_pages.Load("/status.htm", &cached);
        ASSERT_TRUE(changed);
        EXPECT_FALSE(cached);
        EXPECT_EQ(*changed, c.text);
        // LoadText after Load returns the new text, so the converted text is renewed along with
        // the bytes.
        EXPECT_EQ(*m_pages.LoadText("/status.htm"), zbw::FromUtf8(c.text));
    }
}

TEST_F(PageFilesTest, EncryptedPagesAreDecryptedGifsStayPlain) {
    CString page = u"<p>Status? \u00e9t\u00e9 \u2713</p>";
    WriteHostFile(m_root.Path("html/status.htm.zbengine"),
                  zbw::ToAnsi(EncryptStringWithMarker(page).GetStdString()));
    WriteHostFile(m_root.Path("html/plain.htm.zbengine"), "not encrypted at all");
    m_pages.Configure(zbw::FromUtf8(m_root.Path("html")), true);
    auto status = m_pages.LoadText("/status.htm");
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, page);
    auto plain = m_pages.Load("/plain.htm");
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, "not encrypted at all");
    auto gif = m_pages.Load("/img/tick.gif");
    ASSERT_TRUE(gif);
    EXPECT_EQ(*gif, "GIF89a");
}

}  // namespace
