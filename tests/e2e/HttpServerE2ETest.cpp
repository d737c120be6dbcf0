// The engine's web interface end to end: the real engine on loopback with a settings file of
// profiles in two categories, requests over raw sockets. Pages and their headers, split
// requests, other methods, the password, the page cache, every action and the forms, and the
// faults that must stay mended (paths, redirects, escaping, file views, bounds, other sites).
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/e2e/HttpEngineFixture.h"
#include "tests/e2e/LogFiles.h"

namespace {

using zbtest::HTTPANSWER;
using zbtest::HttpGet;
using zbtest::HttpPost;
using zbtest::Utf16Body;

class HttpServerE2ETest : public CHttpEngineTest {};

TEST_F(HttpServerE2ETest, StatusPageIsUtf16WithItsHeadersAndCategories) {
    WriteSettings(FourProfiles());
    StartEngine(4);
    HTTPANSWER answer = HttpGet(m_nPort, "/");
    ASSERT_EQ(answer.status, 200) << answer.header;
    EXPECT_EQ(answer.headers["Content-Type"], "text/html; charset=utf-16");
    EXPECT_EQ(answer.headers["Server"], "ZBEngine 1.0");
    EXPECT_EQ(answer.headers["Connection"], "close");
    EXPECT_EQ(answer.headers["Cache-Control"], "no-cache");
    EXPECT_EQ(answer.headers["Pragma"], "no-cache, no-store");
    EXPECT_EQ(answer.headers["Accept-Ranges"], "bytes");
    EXPECT_TRUE(
        std::regex_match(answer.headers["Date"], std::regex("\\w{3}, \\d\\d \\w{3} \\d{4} [\\d:]{8} GMT")));
    EXPECT_EQ(answer.headers["Content-Length"], std::to_string(answer.body.size()));
    std::string page = Utf16Body(answer.body);
    EXPECT_EQ(page.find('#' + std::string("PROFILE_")), std::string::npos) << "every tag expanded";
    size_t home = page.find(">Home</a>"), work = page.find(">Work</a>");
    ASSERT_NE(home, std::string::npos);
    ASSERT_NE(work, std::string::npos);
    EXPECT_LT(home, work) << "categories sorted";
    EXPECT_LT(page.find("gamma.fsf"), work);
    EXPECT_GT(page.find("alpha.fsf"), work);
    EXPECT_NE(page.find("Mine &amp; &lt;b&gt;"), std::string::npos) << "descriptions are escaped";

    std::string work_only = StatusText("?CATEGORY=Work");
    EXPECT_NE(work_only.find("<section class=\"category selected\">"), std::string::npos);
    HTTPANSWER css = HttpGet(m_nPort, "/style.css");
    EXPECT_EQ(css.headers["Content-Type"], "text/css;");
    EXPECT_EQ(css.headers["Cache-Control"], "max-age=3600");
    EXPECT_EQ(HttpGet(m_nPort, "/img/tick.gif").headers["Content-Type"], "image/gif");
}

// A page sent as UTF-16 says so in its header only: a page that declared another character set
// of its own would contradict it.
TEST_F(HttpServerE2ETest, PagesSentAsUtf16DeclareNoCharsetOfTheirOwn) {
    WriteSettings(FourProfiles());
    StartEngine(4);
    const std::pair<std::string, std::string> pages[] = {
        {"/status.htm", ""},
        {"/profile.htm", "SHOWPROFILE=" + Encode(ProfileName("alpha.fsf"))},
        {"/profileform.htm", ""},
        {"/browse.htm", ""},
        {"/status.htm", "URL=" + Encode(ProfileName("alpha.log"))},  // the log view
    };
    for (const auto& [page, query] : pages) {
        SCOPED_TRACE(page + "?" + query);
        HTTPANSWER answer = query.empty() ? HttpGet(m_nPort, page) : Action(query, page);
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.headers["Content-Type"], "text/html; charset=utf-16");
        const std::string text = Utf16Body(answer.body);
        EXPECT_NE(text.find("<head>"), std::string::npos);
        EXPECT_FALSE(std::regex_search(text, std::regex("<meta[^>]*charset", std::regex::icase))) << text;
    }
}

TEST_F(HttpServerE2ETest, PartialPostWaitsAndOtherMethodsGet501) {
    WriteSettings(FourProfiles());
    StartEngine(4);
    zbtest::CHttpConnection connection(m_nPort);
    std::string body = "profile=x&action=cancel";
    ASSERT_TRUE(connection.Send("POST /add.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 5)));
    EXPECT_FALSE(connection.Pending(500)) << "no answer before the whole body";
    ASSERT_TRUE(connection.Send(body.substr(5)));
    HTTPANSWER answer = connection.Receive();
    EXPECT_TRUE(answer.received);
    EXPECT_EQ(answer.status, 200) << "the form without its token shows the refusal";

    zbtest::CHttpConnection first(m_nPort);
    ASSERT_TRUE(first.Send("G"));
    EXPECT_FALSE(first.Pending(300)) << "a first segment shorter than the method waits";
    ASSERT_TRUE(first.Send("ET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(first.Receive().status, 200);

    HTTPANSWER put = zbtest::HttpExchange(m_nPort, "PUT /status.htm HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(put.statusLine, "HTTP/1.1 501 Not Implemented");
    EXPECT_NE(put.body.find("GET and POST"), std::string::npos);
}

TEST_F(HttpServerE2ETest, PasswordNeedsTheRightPasswordWithAnyUser) {
    SetMachineValue(u"software\\ZBEngine\\ZBEngine", u"dbg", u"1");
    WriteSettings(FourProfiles(), "<PWD>s3cret</PWD>");
    ASSERT_TRUE(m_engine.Start(BinDir() + "/zbengine", {WindowsPath(SettingsPath())}));
    HTTPANSWER denied;
    ASSERT_TRUE(
        zbtest::WaitForText([&] { return (denied = HttpGet(m_nPort, "/")).statusLine; }, "401", kBoundMs));
    EXPECT_EQ(denied.headers["WWW-Authenticate"], "Basic realm=\"ZBEngine\" ");
    EXPECT_EQ(denied.headers["Connection"], "close");
    // "anyone:s3cret" and "x:wrong" in Base64.
    EXPECT_EQ(HttpGet(m_nPort, "/", "Authorization: Basic YW55b25lOnMzY3JldA==\r\n").status, 200);
    EXPECT_EQ(HttpGet(m_nPort, "/", "Authorization: Basic \r\n").status, 401);
    // Right after a wrong password, the address's next one is not judged: it is told to wait.
    HTTPANSWER early = HttpGet(m_nPort, "/", "Authorization: Basic eDp3cm9uZw==\r\n");
    EXPECT_EQ(early.status, 429);
    EXPECT_EQ(early.headers["Retry-After"], "1");
    EXPECT_EQ(early.headers["Connection"], "close");
    std::string log = zbtest::ReadUtf16Log(EngineLog());
    EXPECT_NE(log.find("HTTP password validated"), std::string::npos);
    EXPECT_EQ(log.find("YW55b25lOnMzY3JldA"), std::string::npos) << "credentials never reach the log";
}

TEST_F(HttpServerE2ETest, ChangedPageIsReadAgainUnchangedComesFromTheCache) {
    SetMachineValue(u"software\\ZBEngine\\ZBEngine", u"noenc", u"1");
    SetMachineValue(u"software\\ZBEngine\\ZBEngine", u"dbg", u"1");
    std::string program = CopyOfEngine();
    WriteHostFile(m_root.Path("prog/html/mna.html"), "first");
    WriteSettings(FourProfiles());
    StartEngine(4, program);
    EXPECT_EQ(HttpGet(m_nPort, "/mna.html").body, "first");
    EXPECT_EQ(HttpGet(m_nPort, "/mna.html").body, "first");
    EXPECT_TRUE(zbtest::WaitForEngineLog(EngineLog(), "HTTP Caching file ", kBoundMs));
    ASSERT_TRUE(WriteHostFile(m_root.Path("prog/html/mna.html"), "second version"));
    // A later write time set, rather than waited for.
    const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, m_root.Path("prog/html/mna.html").c_str(), times, 0), 0);
    EXPECT_EQ(HttpGet(m_nPort, "/mna.html").body, "second version");
}

TEST_F(HttpServerE2ETest, ProfileActionsAnswer204AndActOnTheEngine) {
    WriteSettings(FourProfiles());
    StartEngine(4);
    std::string alpha = Encode(ProfileName("alpha.fsf"));
    std::string beta = Encode(ProfileName("beta.fsf"));

    HTTPANSWER run = Action("RUN=" + alpha);
    EXPECT_EQ(run.statusLine, "HTTP/1.1 204 No Content");
    EXPECT_EQ(run.headers["Location"], "/status.htm");
    EXPECT_TRUE(WaitForStandIn("alpha.fsf"));
    EXPECT_TRUE(zbtest::WaitForText([&] { return StatusText(); }, "state running", kBoundMs));
    std::string again = Utf16Body(Action("RUN=" + alpha).body);
    EXPECT_NE(again.find("already running."), std::string::npos);
    EXPECT_EQ(Action("STOP=" + alpha).status, 204);

    std::string unknown = Utf16Body(Action("RUN=" + Encode("C:\\nowhere\\<b>x</b>.fsf")).body);
    EXPECT_NE(unknown.find("Error. C:\\nowhere\\&lt;b&gt;x&lt;/b&gt;.fsf not found."), std::string::npos);

    EXPECT_EQ(Action("DISABLE=" + beta).status, 204);
    std::string disabled = Utf16Body(Action("RUN=" + beta).body);
    EXPECT_NE(disabled.find("is not enabled."), std::string::npos);
    EXPECT_EQ(Action("ENABLE=" + beta).status, 204);

    std::string before = StatusText();
    ASSERT_LT(before.find("alpha.fsf"), before.find("beta.fsf"));
    EXPECT_EQ(Action("MOVEDOWN=" + alpha + "&CATEGORY=Work").status, 204);
    std::string after = StatusText();
    EXPECT_GT(after.find("alpha.fsf"), after.find("beta.fsf"));
    EXPECT_EQ(Action("MOVEUP=" + alpha).status, 204);
    EXPECT_EQ(Action("RESETLASTRUNS=" + alpha).status, 204);

    HTTPANSWER workRun = Action("CATEGORY=Home&RUN=ALL");
    EXPECT_EQ(workRun.status, 204);
    EXPECT_EQ(workRun.headers["Location"], "/status.htm?CATEGORY=Home");
    EXPECT_TRUE(WaitForStandIn("gamma.fsf"));
    EXPECT_TRUE(WaitForStandIn("delta.fsf"));
    EXPECT_FALSE(std::filesystem::exists(ProfilePath("beta.log"))) << "only that category runs";
}

TEST_F(HttpServerE2ETest, EngineCommandsAnswer303) {
    WriteSettings(FourProfiles());
    StartEngine(4);
    std::string delta = Encode(ProfileName("delta.fsf"));
    HTTPANSWER remove = Action("REMOVE=" + delta);
    EXPECT_EQ(remove.statusLine, "HTTP/1.1 303 See Other");
    EXPECT_EQ(StatusText().find("delta.fsf"), std::string::npos);
    EXPECT_EQ(Utf16Body(ReadHostFile(SettingsPath())).find("delta.fsf"), std::string::npos) << "saved";
    std::string missing = Utf16Body(Action("REMOVE=" + delta).body);
    EXPECT_NE(missing.find("delta.fsf does not exist"), std::string::npos);
    EXPECT_EQ(Action("SAVE=ALL").status, 303);
    EXPECT_EQ(Action("LOAD=ALL").status, 303);
    EXPECT_EQ(ProfileRows(StatusText()), 3);

    std::string shutdown = Utf16Body(Action("SHUTDOWN=ALL").body);
    EXPECT_NE(shutdown.find("ZBEngine is shutting down... "), std::string::npos);
    EXPECT_EQ(m_engine.WaitExit(kBoundMs), 0);
}

TEST_F(HttpServerE2ETest, RestartAnswersAtOnceAndTheEngineComesBack) {
    WriteSettings(FourProfiles());
    StartEngine(4);
    std::string restart = Utf16Body(Action("RESTART=ALL").body);
    EXPECT_NE(restart.find("ZBEngine is restarting... (this may take up to 30 seconds)"), std::string::npos);
    EXPECT_TRUE(
        zbtest::WaitForText([&] { return std::to_string(ProfileRows(StatusText())); }, "4", kBoundMs * 2));
}

TEST_F(HttpServerE2ETest, AddAndEditFormsSaveAndADuplicateSavesNothing) {
    WriteSettings(FourProfiles());
    StartEngine(4);
    std::string token = FormToken();
    ASSERT_FALSE(token.empty());
    WriteProfile("epsilon.fsf", 0);
    std::string epsilon = Encode(ProfileName("epsilon.fsf"));
    std::string referer = "Referer: http://127.0.0.1:" + std::to_string(m_nPort) + "/profileform.htm\r\n";
    HTTPANSWER added = HttpPost(m_nPort, "/add.htm?REF=%2Fstatus.htm",
                                "token=" + token + "&profile=" + epsilon +
                                    "&category=Home&description=New&everyhour=2&mon=on&sun=on&asavail=on"
                                    "&asavail_timeframe=daily&action=Save",
                                referer);
    EXPECT_EQ(added.status, 303) << Utf16Body(added.body);
    EXPECT_EQ(added.headers["Location"], "/status.htm");
    std::string settings = Utf16Body(ReadHostFile(SettingsPath()));
    EXPECT_NE(settings.find("epsilon.fsf"), std::string::npos);
    EXPECT_EQ(ProfileRows(StatusText()), 5);

    std::string form = Utf16Body(HttpGet(m_nPort, "/profileform.htm?SHOWPROFILE=" + epsilon).body);
    EXPECT_NE(form.find("name=\"everyhour\" value=\"2\""), std::string::npos);
    EXPECT_NE(form.find("name=\"mon\" checked"), std::string::npos);
    EXPECT_NE(form.find("name=\"tue\" >"), std::string::npos);
    EXPECT_NE(form.find("<option value='daily' selected>Daily"), std::string::npos);
    EXPECT_NE(form.find("action=\"edit.htm?REF="), std::string::npos);

    HTTPANSWER duplicate = HttpPost(m_nPort, "/add.htm", "token=" + token + "&profile=" + epsilon, referer);
    EXPECT_EQ(duplicate.status, 200);
    EXPECT_NE(Utf16Body(duplicate.body)
                  .find("Error adding new profile to list: a profile with the same name already exists."),
              std::string::npos);
    EXPECT_EQ(Utf16Body(ReadHostFile(SettingsPath())), settings) << "nothing saved";

    HTTPANSWER edited =
        HttpPost(m_nPort, "/edit.htm",
                 "token=" + token + "&profile=" + epsilon + "&category=Work&description=Changed", referer);
    EXPECT_EQ(edited.status, 303);
    EXPECT_NE(Utf16Body(ReadHostFile(SettingsPath())).find("Changed"), std::string::npos);
    HTTPANSWER invalid = HttpPost(m_nPort, "/add.htm", "token=" + token + "&profile=&category=Work", referer);
    EXPECT_NE(Utf16Body(invalid.body).find("Invalid settings specified. "), std::string::npos);
    HTTPANSWER noToken = HttpPost(m_nPort, "/add.htm", "profile=" + Encode(ProfileName("zeta.fsf")), referer);
    EXPECT_NE(Utf16Body(noToken.body).find("Refused"), std::string::npos);
    EXPECT_EQ(Utf16Body(ReadHostFile(SettingsPath())).find("zeta.fsf"), std::string::npos);
    EXPECT_NE(Utf16Body(HttpPost(m_nPort, "/other.htm", "x=1", referer).body)
                  .find("Sorry, invalid action specified."),
              std::string::npos);
}

TEST_F(HttpServerE2ETest, PathsRedirectsFileViewsAndOtherSitesStaySafe) {
    WriteSettings(FourProfiles());
    WriteHostFile(m_root.Path("outside.log"), "outside secret");
    StartEngine(4);
    for (const char* path : {"/../settings.xml", "/%2e%2e/%2e%2e/etc/passwd", "/..%5c..%5csettings.xml",
                             "/html/../../settings.xml", "/C:/etc/passwd"}) {
        HTTPANSWER answer = HttpGet(m_nPort, path);
        EXPECT_EQ(answer.status, 404) << path;
        EXPECT_EQ(answer.body.find("outside secret"), std::string::npos);
    }
    HTTPANSWER missing = HttpGet(m_nPort, "/%3Cscript%3E<script>.htm");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body.find("<script>"), std::string::npos);
    EXPECT_EQ(missing.body.find(BinDir()), std::string::npos) << "the folder is not shown";

    std::string alpha = Encode(ProfileName("alpha.fsf"));
    HTTPANSWER split = Action("ENABLE=" + alpha + "&REF=/status.htm%0D%0ASet-Cookie:%20x=1");
    EXPECT_EQ(split.status, 204);
    EXPECT_EQ(split.header.find("\r\nSet-Cookie"), std::string::npos);
    HTTPANSWER away = Action("ENABLE=" + alpha + "&REF=//evil.example/");
    EXPECT_EQ(away.headers["Location"], "/status.htm");

    EXPECT_EQ(Action("URL=" + Encode(WindowsPath(m_root.Path("outside.log")))).status, 204);
    HTTPANSWER settings = Action("URL=" + Encode(WindowsPath(SettingsPath())));
    EXPECT_EQ(settings.status, 200);
    EXPECT_NE(Utf16Body(settings.body).find("alpha.fsf"), std::string::npos) << "the engine's own file shows";

    std::string other = "Origin: http://evil.example\r\n";
    HTTPANSWER cross = HttpGet(m_nPort, "/status.htm?RUN=" + alpha, other);
    EXPECT_EQ(cross.status, 200);
    EXPECT_NE(Utf16Body(cross.body).find("Refused"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(ProfilePath("alpha.log")));

    zbtest::CHttpConnection huge(m_nPort);
    huge.Send("GET / HTTP/1.1\r\nX: " + std::string(40000, 'a'));
    EXPECT_EQ(huge.Receive(kBoundMs).status, 431) << "the browser learns why";
    EXPECT_TRUE(huge.ClosedByPeer(kBoundMs));
}

}  // namespace
