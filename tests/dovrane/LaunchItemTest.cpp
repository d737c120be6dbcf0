// CLaunchItem and its ITEM element: reading, repairs, writing back, failures; fakes nothing.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "common/TextUtils.h"
#include "common/XMLFile.h"
#include "dovrane/LaunchArray.h"
#include "dovrane/threads/LaunchItem.h"
#include "platform/base/TextConvert.h"
#include "platform/host/PathMap.h"
#include "platform/win32/FileApi.h"
#include "tests/dovrane/ScheduleTestEnv.h"

// So failures show the item as its ITEM text.
void PrintTo(const CLaunchItem& item, std::ostream* os) {
    *os << zbw::ToUtf8(item.ToXmlText()) << " start text \"" << zbw::ToUtf8(item.m_schedule.strStartTime)
        << "\"";
}

namespace {

// The declaration that every settings document here begins with. The loader's empty document is
// this text plus "<SETTINGS/>\r\n", and the offset check in the save test adds its length.
const CString kDeclaration = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n";

// FromXmlText only accepts an ITEM under a SETTINGS root, so each set of children goes into one
// ITEM inside SETTINGS, with no line breaks.
CString Wrapped(const CString& children) {
    return u"<SETTINGS><ITEM>" + children + u"</ITEM></SETTINGS>";
}

// What a bare <PROFILE>p</PROFILE> item reads as.
CLaunchItem PlainItem() {
    // Every read sets category "Unfiled" and enabled 1 even when only a profile is given. All
    // other fields keep CLaunchItem's defaults, and the table cases apply their changes on top of
    // this.
    CLaunchItem item;
    item.m_strProfile = u"p";
    item.m_strCategory = u"Unfiled";
    item.m_nEnabled = 1;
    return item;
}

// The clock's minute: the start an interval without STARTTIME gets.
const COleDateTime kNowMinute(2024, 3, 5, 10, 7, 0);

// Builds the bytes of a settings file: the fixed two-byte header, then each UTF-16 unit with its
// low byte first. For example, u'<' (0x003C) becomes 0x3C, 0x00.
std::string Utf16Le(const CString& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t ch : text.GetStdString()) {
        bytes += static_cast<char>(ch & 0xFF);
        bytes += static_cast<char>(ch >> 8);
    }
    return bytes;
}

// A complete document: declaration, SETTINGS open tag on its own CRLF line, the items exactly as
// given, then the closing tag.
CString Settings(const CString& items) {
    return kDeclaration + u"<SETTINGS>\r\n" + items + u"</SETTINGS>\r\n";
}

// One enabled ITEM with the given profile and a daily interval, ending with CRLF so several can be
// joined.
CString Item(LPCWSTR profile) {
    return CString(u"<ITEM><PROFILE>") + profile + u"</PROFILE><EVERYDAY/></ITEM>\r\n";
}

// CScheduleTest supplies m_root, a host folder. PathOf turns a name in it into the Windows path
// that the loader and saver take.
class LaunchItemTest : public zbtest::CScheduleTest {
   protected:
    CString PathOf(const char* name) const { return zbw::ToWindowsPath(m_root.Path(name)); }
    // A fatal assertion here returns only from this helper. The calling test keeps running, with
    // the failed write recorded.
    void WriteSettings(const char* name, const CString& text) const {
        ASSERT_TRUE(WriteHostFile(m_root.Path(name), Utf16Le(text)));
    }
};

}  // namespace

// The children are given in roughly the reverse of the written order, with padding, an entity and
// mixed-case words. The item must come out trimmed and decoded, and must be written in the
// writer's own fixed order.
TEST_F(LaunchItemTest, EveryElementIsReadNormalisedAndWrittenBackInOrder) {
    const CString children =
        u"<DISABLEDATSTARTUP/><PING/><PROFILEAFTER_NOTONERROR/><PROFILEAFTER> next.fsf </PROFILEAFTER>"
        u"<ASAVAILABLE>Weekly</ASAVAILABLE><MONITORTARGET/><MONITORSOURCE/><ASSOONASCHANGED/><ONLYIFCHANGED/>"
        u"<RUNMISSED/><MAX_RERUN>4</MAX_RERUN><ONERROR_RERUN>10</ONERROR_RERUN>"
        u"<EXCLUDEDAYOFWEEK>sunday, SAT</EXCLUDEDAYOFWEEK><STARTTIME>3/5/2024 6:00:45 AM</STARTTIME>"
        u"<EVERYHOUR>2</EVERYHOUR><STARTUP/><CATEGORY> Backups </CATEGORY>"
        u"<DESCRIPTION> Nightly &amp; safe </DESCRIPTION><PROFILE> C:\\Profiles\\a.fsf </PROFILE>";
    CLaunchItem item;
    ASSERT_TRUE(item.FromXmlText(Wrapped(children)));

    CLaunchItem expected;
    expected.m_strProfile = u"C:\\Profiles\\a.fsf";
    expected.m_strDescription = u"Nightly & safe";
    expected.m_strCategory = u"Backups";
    expected.m_nStartup = 1;
    expected.m_schedule.nEveryHour = 2;
    // The seconds are dropped from the parsed start, so 6:00:45 AM becomes 6:00:00. The start text
    // keeps the string exactly as read.
    expected.m_schedule.dtStart = COleDateTime(2024, 3, 5, 6, 0, 0);
    // Day names match in full or short form and in any case: "sunday" and "SAT".
    expected.m_schedule.nExcludeDays = EXCLUDE_SUNDAY | EXCLUDE_SATURDAY;
    expected.m_schedule.strStartTime = u"3/5/2024 6:00:45 AM";
    expected.m_nOnErrorRerun = 10;
    expected.m_nMaxRerun = 4;
    expected.m_nRunMissed = 1;
    expected.m_nAsSoonAsChanged = 1;  // wins over only-if-changed
    // Both monitor elements are present, so both bits are ORed together.
    expected.m_nMonitor = MONITOR_SOURCE | MONITOR_TARGET;
    // Any ASAVAILABLE element gives 3. Its word, matched in any case ("Weekly"), picks the
    // frequency.
    expected.m_nAsAvailable = 3;
    expected.m_nAsAvailableFrequency = ASAVAILABLE_WEEKLY;
    expected.m_strProfileAfter = u"next.fsf";
    expected.m_bNotOnError = true;
    expected.m_nPing = 1;
    // DISABLEDATSTARTUP clears the enabled flag.
    expected.m_nEnabled = 0;
    EXPECT_EQ(item, expected);

    // In the written form, the start is the short form with a two-digit hour and no seconds, the
    // days are "Sun, Sat", and the frequency is lower case. ONLYIFCHANGED is absent because the
    // read dropped it, and & is escaped again.
    const CString written =
        u"<ITEM>\r\n<PROFILE>C:\\Profiles\\a.fsf</PROFILE>\r\n<DESCRIPTION>Nightly &amp; "
        u"safe</DESCRIPTION>\r\n"
        u"<CATEGORY>Backups</CATEGORY>\r\n<STARTUP/>\r\n<EVERYHOUR>2</EVERYHOUR>\r\n"
        u"<STARTTIME>3/5/2024 06:00 AM</STARTTIME>\r\n<EXCLUDEDAYOFWEEK>Sun, Sat</EXCLUDEDAYOFWEEK>\r\n"
        u"<ONERROR_RERUN>10</ONERROR_RERUN>\r\n<MAX_RERUN>4</MAX_RERUN>\r\n<RUNMISSED/>\r\n<ASSOONASCHANGED/"
        u">\r\n"
        u"<MONITORSOURCE/>\r\n<MONITORTARGET/>\r\n<ASAVAILABLE>weekly</ASAVAILABLE>\r\n"
        u"<PROFILEAFTER>next.fsf</PROFILEAFTER>\r\n<PROFILEAFTER_NOTONERROR/>\r\n<PING/"
        u">\r\n<DISABLEDATSTARTUP/>\r\n"
        u"</ITEM>\r\n";
    EXPECT_EQ(item.ToXmlText(), written);

    // The written text reads back as the same item, start text aside, and writes the same again.
    CLaunchItem again;
    // The written ITEM is a root of its own, so it needs the SETTINGS wrapper to be read.
    ASSERT_TRUE(again.FromXmlText(u"<SETTINGS>" + written + u"</SETTINGS>"));
    // A read stores the start text as found, so after the round trip it holds the written short
    // form. dtStart already had its seconds dropped, so it is unchanged.
    expected.m_schedule.strStartTime = u"3/5/2024 06:00 AM";
    EXPECT_EQ(again, expected);
    // Writing the reread item gives the same text, so the written form is stable under further
    // round trips.
    EXPECT_EQ(again.ToXmlText(), written);
}

// Under de-DE, both reading and writing use that locale's short form: day first and a 24-hour
// clock.
TEST_F(LaunchItemTest, StartTimeIsWrittenInTheLocaleShortForm) {
    UseLocale("de-DE");
    CLaunchItem item;
    ASSERT_TRUE(
        item.FromXmlText(Wrapped(u"<PROFILE>p</PROFILE><EVERYDAY/><STARTTIME>05.03.2024 14:30</STARTTIME>")));
    // "05.03.2024" reads day first, giving 5 March, not 3 May.
    EXPECT_EQ(item.m_schedule.dtStart, COleDateTime(2024, 3, 5, 14, 30, 0));
    EXPECT_EQ(item.ToXmlText(),
              u"<ITEM>\r\n<PROFILE>p</PROFILE>\r\n<EVERYDAY/>\r\n<STARTTIME>05.03.2024 "
              u"14:30</STARTTIME>\r\n</ITEM>\r\n");
    CLaunchItem again;
    // Reading the locale-formatted text back gives the same start.
    ASSERT_TRUE(again.FromXmlText(u"<SETTINGS>" + item.ToXmlText() + u"</SETTINGS>"));
    EXPECT_EQ(again.m_schedule.dtStart, item.m_schedule.dtStart);
}

// Each case reads the children and compares the item with PlainItem() plus the case's change.
TEST_F(LaunchItemTest, ReadingRepairsValues) {
    const struct {
        const char* what;
        CString children;
        std::function<void(CLaunchItem&)> change;  // applied to PlainItem()
    } cases[] = {
        {"bare profile", u"<PROFILE>p</PROFILE>", [](CLaunchItem&) {}},
        {"empty count is 1", u"<PROFILE>p</PROFILE><EVERYMINUTE/>",
         [](CLaunchItem& i) {
             // An empty count reads as 1. An interval with no STARTTIME starts at kNowMinute, the
             // minute of the fixture's pinned clock.
             i.m_schedule.nEveryMinute = 1;
             i.m_schedule.dtStart = kNowMinute;
         }},
        {"0 is 1", u"<PROFILE>p</PROFILE><EVERYMINUTE>0</EVERYMINUTE>",
         [](CLaunchItem& i) {
             // A count of 0 is raised to 1, just like an empty count.
             i.m_schedule.nEveryMinute = 1;
             i.m_schedule.dtStart = kNowMinute;
         }},
        {"x is 1", u"<PROFILE>p</PROFILE><EVERYHOUR>x</EVERYHOUR>",
         [](CLaunchItem& i) {
             // Text that is not a number also reads as 1, shown here for hours.
             i.m_schedule.nEveryHour = 1;
             i.m_schedule.dtStart = kNowMinute;
         }},
        {"negative is manual", u"<PROFILE>p</PROFILE><EVERYMINUTE>-5</EVERYMINUTE>", [](CLaunchItem&) {}},
        {"days win over hours", u"<PROFILE>p</PROFILE><EVERYHOUR>3</EVERYHOUR><EVERYDAY>2</EVERYDAY>",
         [](CLaunchItem& i) {
             // With both elements, only the day count stays. EVERYHOUR 3 is cleared, so nEveryHour
             // keeps PlainItem's value.
             i.m_schedule.nEveryDay = 2;
             i.m_schedule.dtStart = kNowMinute;
         }},
        {"no interval loses start and only-if",
         u"<PROFILE>p</PROFILE><STARTTIME>3/5/2024 6:00 AM</STARTTIME><ONLYIFCHANGED/><MONITORSOURCE/>",
         [](CLaunchItem& i) { i.m_schedule.strStartTime = u"3/5/2024 6:00 AM"; }},
        {"unparsable start", u"<PROFILE>p</PROFILE><EVERYDAY/><STARTTIME>soon</STARTTIME>",
         [](CLaunchItem& i) {
             // An unreadable STARTTIME keeps its text, while the start falls back to kNowMinute as
             // if none were given.
             i.m_schedule.nEveryDay = 1;
             i.m_schedule.dtStart = kNowMinute;
             i.m_schedule.strStartTime = u"soon";
         }},
        {"monitor without trigger dropped", u"<PROFILE>p</PROFILE><MONITORSOURCE/>", [](CLaunchItem&) {}},
        {"trigger without monitor dropped", u"<PROFILE>p</PROFILE><ASSOONASCHANGED/>", [](CLaunchItem&) {}},
        {"monitored only-if", u"<PROFILE>p</PROFILE><EVERYHOUR/><ONLYIFCHANGED/><MONITORTARGET/>",
         [](CLaunchItem& i) {
             // ONLYIFCHANGED stays only when an interval and a monitor element are both present.
             // An empty EVERYHOUR counts as 1.
             i.m_schedule.nEveryHour = 1;
             i.m_schedule.dtStart = kNowMinute;
             i.m_nOnlyIfChanged = 1;
             i.m_nMonitor = MONITOR_TARGET;
         }},
        {"weekday words anywhere",
         u"<PROFILE>p</PROFILE><EXCLUDEDAYOFWEEK>sunsat, Monday, Funday</EXCLUDEDAYOFWEEK>",
         [](CLaunchItem& i) {
             // Day names are found inside other text. "sunsat" gives Sunday and Saturday, "Monday"
             // gives Monday, and "Funday" matches no day.
             i.m_schedule.nExcludeDays = EXCLUDE_SUNDAY | EXCLUDE_SATURDAY | EXCLUDE_MONDAY;
         }},
        {"empty as-available", u"<PROFILE>p</PROFILE><ASAVAILABLE/>",
         [](CLaunchItem& i) { i.m_nAsAvailable = 3; }},
        {"later frequency wins", u"<PROFILE>p</PROFILE><ASAVAILABLE>hourly or daily</ASAVAILABLE>",
         [](CLaunchItem& i) {
             // With two frequency words, the later one (daily) replaces hourly.
             i.m_nAsAvailable = 3;
             i.m_nAsAvailableFrequency = ASAVAILABLE_DAILY;
         }},
        {"not-on-error needs a name", u"<PROFILE>p</PROFILE><PROFILEAFTER_NOTONERROR/>", [](CLaunchItem&) {}},
        {"rerun 0 is 1, max read",
         u"<PROFILE>p</PROFILE><ONERROR_RERUN>0</ONERROR_RERUN><MAX_RERUN>3</MAX_RERUN>",
         [](CLaunchItem& i) {
             // A rerun count of 0 is raised to 1, and MAX_RERUN is then kept. The next case drops
             // it when ONERROR_RERUN is absent.
             i.m_nOnErrorRerun = 1;
             i.m_nMaxRerun = 3;
         }},
        {"max without rerun ignored", u"<PROFILE>p</PROFILE><MAX_RERUN>3</MAX_RERUN>", [](CLaunchItem&) {}},
        {"empty category stays empty", u"<PROFILE>p</PROFILE><CATEGORY/>",
         [](CLaunchItem& i) { i.m_strCategory.Empty(); }},
        {"first of two profiles", u"<PROFILE>p</PROFILE><PROFILE>q</PROFILE>", [](CLaunchItem&) {}},
        {"unknown children ignored", u"<COLOUR>red</COLOUR><PROFILE>p</PROFILE>", [](CLaunchItem&) {}},
    };
    // SCOPED_TRACE puts the case's label on every failure inside the loop, because all cases share
    // one pair of checks.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh item per case, so no field read in an earlier case can leak into the comparison.
        CLaunchItem item, expected = PlainItem();
        c.change(expected);
        ASSERT_TRUE(item.FromXmlText(Wrapped(c.children)));
        EXPECT_EQ(item, expected);
    }
}

// The writer emits only elements that differ from a read's defaults, always in one order. The
// expected text is what follows the profile line.
TEST_F(LaunchItemTest, WriterWritesWhatIsSetInOrder) {
    const struct {
        std::function<void(CLaunchItem&)> change;  // applied to PlainItem()
        CString children;                          // between <PROFILE>p</PROFILE> and </ITEM>
    } cases[] = {
        {[](CLaunchItem&) {}, u""},
        {[](CLaunchItem& i) { i.m_strCategory = u"UNFILED"; }, u""},
        {[](CLaunchItem& i) { i.m_strCategory = u"a<b"; }, u"<CATEGORY>a&lt;b</CATEGORY>\r\n"},
        {[](CLaunchItem& i) {
             // A count of one is written as an empty EVERYMINUTE. A set start is written in the
             // default locale's short form, so 14:30 appears as 02:30 PM.
             i.m_schedule.nEveryMinute = 1;
             i.m_schedule.dtStart = COleDateTime(2024, 3, 5, 14, 30, 0);
         },
         u"<EVERYMINUTE/>\r\n<STARTTIME>3/5/2024 02:30 PM</STARTTIME>\r\n"},
        {[](CLaunchItem& i) { i.m_schedule.nEveryMinute = 5; }, u"<EVERYMINUTE>5</EVERYMINUTE>\r\n"},
        // Flags that a read never leaves together are still written in their order.
        {[](CLaunchItem& i) {
             // The chained assignment sets all three flags to 1.
             i.m_nRunMissed = i.m_nOnlyIfChanged = i.m_nAsSoonAsChanged = 1;
             i.m_nMonitor = MONITOR_TARGET;
         },
         u"<RUNMISSED/>\r\n<ONLYIFCHANGED/>\r\n<ASSOONASCHANGED/>\r\n<MONITORTARGET/>\r\n"},
        {[](CLaunchItem& i) { i.m_nAsAvailable = 3; }, u"<ASAVAILABLE/>\r\n"},
        {[](CLaunchItem& i) {
             // A nonzero as-available value with a frequency writes the frequency word in lower
             // case.
             i.m_nAsAvailable = 3;
             i.m_nAsAvailableFrequency = ASAVAILABLE_HOURLY;
         },
         u"<ASAVAILABLE>hourly</ASAVAILABLE>\r\n"},
        {[](CLaunchItem& i) {
             // A value of 1 writes the same element that 3 does.
             i.m_nAsAvailable = 1;
             i.m_nAsAvailableFrequency = ASAVAILABLE_DAILY;
         },
         u"<ASAVAILABLE>daily</ASAVAILABLE>\r\n"},
        {[](CLaunchItem& i) { i.m_nMaxRerun = 2; }, u"<MAX_RERUN>2</MAX_RERUN>\r\n"},
    };
    for (const auto& c : cases) {
        // PlainItem's "Unfiled" category and enabled flag both write nothing, and so does a
        // category of "UNFILED", since the match ignores case.
        CLaunchItem item = PlainItem();
        c.change(item);
        EXPECT_EQ(item.ToXmlText(), u"<ITEM>\r\n<PROFILE>p</PROFILE>\r\n" + c.children + u"</ITEM>\r\n");
    }
    // A default item has an empty profile, written as <PROFILE/>. It is not enabled, so
    // DISABLEDATSTARTUP appears.
    EXPECT_EQ(CLaunchItem().ToXmlText(), u"<ITEM>\r\n<PROFILE/>\r\n<DISABLEDATSTARTUP/>\r\n</ITEM>\r\n");
}

// ReadXml reports a missing or blank profile with a message. A document with no ITEM, or text that
// is not XML, fails with an empty message.
TEST_F(LaunchItemTest, ReadFailuresAndTheirTexts) {
    const struct {
        CString text;
        CString error;
    } cases[] = {
        {Wrapped(u"<DESCRIPTION>d</DESCRIPTION>"), u"<PROFILE> tag not found."},
        {Wrapped(u"<PROFILE>  </PROFILE><EVERYDAY/>"), u"<PROFILE> tag empty, missing profile name"},
        {u"<SETTINGS><OTHER/></SETTINGS>", u""},
        {u"not xml", u""},
    };
    for (const auto& c : cases) {
        CMarkup xml;
        xml.SetDocument(c.text);
        CLaunchItem item;
        // Starting from "stale" shows that ReadXml replaces the message in every failing case,
        // even with an empty string.
        CString error = u"stale";
        EXPECT_FALSE(item.ReadXml(xml, &error));
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(LaunchItemTest, ItemTextNeedsTheSettingsWrapper) {
    CLaunchItem item = PlainItem();
    item.m_schedule.nEveryDay = 2;
    item.m_schedule.dtStart = COleDateTime(2024, 3, 5, 6, 0, 0);
    // The start text is set to what a read of the written STARTTIME stores, so the reread item
    // compares equal.
    item.m_schedule.strStartTime = FormatDateTimeShort(item.m_schedule.dtStart);
    const CString text = item.ToXmlText();
    CLaunchItem parsed;
    EXPECT_FALSE(parsed.FromXmlText(text));  // the ITEM is the root
    ASSERT_TRUE(parsed.FromXmlText(u"<SETTINGS>" + text + u"</SETTINGS>"));
    EXPECT_EQ(parsed, item);
    ASSERT_TRUE(parsed.FromXmlText(u"<settings>" + text + u"</settings>"));  // names match in any case
    EXPECT_EQ(parsed, item);
}

// Validate returns true and leaves the message alone when the item is acceptable. Otherwise it
// returns false with one message.
TEST_F(LaunchItemTest, Validate) {
    const struct {
        std::function<void(CLaunchItem&)> change;
        CString error;
    } cases[] = {
        {[](CLaunchItem&) {}, u"stale"},
        {[](CLaunchItem& i) { i.m_strProfile.Empty(); }, u"Missing profile name. "},
        {[](CLaunchItem& i) { i.m_nMonitor = MONITOR_SOURCE; },
         u"Invalid MONITORSOURCE or MONITORTARGET element."},
        {[](CLaunchItem& i) { i.m_nOnlyIfChanged = 1; }, u"Invalid MONITORSOURCE or MONITORTARGET element."},
        {[](CLaunchItem& i) { i.m_strProfileAfter = u"P"; },
         u"Profile name and run after profile are the same."},
        {[](CLaunchItem& i) {
             // A monitor with its trigger and a different run-after profile pass, so "stale" must
             // survive.
             i.m_nMonitor = MONITOR_SOURCE;
             i.m_nAsSoonAsChanged = 1;
             i.m_strProfileAfter = u"other";
         },
         u"stale"},
    };
    for (const auto& c : cases) {
        CLaunchItem item = PlainItem();
        c.change(item);
        CString error = u"stale";
        // Passing is expected exactly when the case expects the message to stay "stale".
        EXPECT_EQ(item.Validate(&error), c.error == u"stale");
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(LaunchItemTest, LoadFallsBackToBakThenToAnEmptyDocument) {
    const CString path = PathOf("settings.xml");
    CLaunchArray items;
    CXMLFile file;
    CString error;

    // With neither the file nor its .bak present, the load still succeeds: no items, and a fresh
    // document of declaration plus empty SETTINGS.
    EXPECT_EQ(items.Load(path, file, error), CLaunchArray::LOAD_OK);  // neither file
    EXPECT_EQ(items.GetSize(), 0);
    EXPECT_EQ(file.GetMarkup().GetDoc(), kDeclaration + u"<SETTINGS/>\r\n");

    // With only the .bak copy present, its item is loaded.
    WriteSettings("settings.xml.bak", Settings(Item(u"from bak")));
    EXPECT_EQ(items.Load(path, file, error), CLaunchArray::LOAD_OK);
    ASSERT_EQ(items.GetSize(), 1);
    EXPECT_EQ(items[0].m_strProfile, u"from bak");

    // The main file is cut short and cannot be parsed, so the .bak is read instead.
    WriteSettings("settings.xml", u"<SETTINGS><ITEM>");  // damaged: the copy stands in
    CLaunchArray again;
    EXPECT_EQ(again.Load(path, file, error), CLaunchArray::LOAD_OK);
    ASSERT_EQ(again.GetSize(), 1);
    EXPECT_EQ(again[0].m_strProfile, u"from bak");

    // A document of another root holds nothing to load: as unreadable as a broken one.
    WriteSettings("settings.xml", kDeclaration + u"<CONFIG>" + Item(u"x") + u"</CONFIG>");
    // The reading record shows where the items came from and why the main file was passed over.
    CLaunchArray fromBak;
    CSettingsDocument::READING reading;
    EXPECT_EQ(fromBak.Load(path, file, error, &reading), CLaunchArray::LOAD_OK);
    ASSERT_EQ(fromBak.GetSize(), 1);
    EXPECT_EQ(fromBak[0].m_strProfile, u"from bak");
    EXPECT_EQ(reading.source, CSettingsDocument::SOURCE_BACKUP);
    EXPECT_EQ(reading.fileError, u"<SETTINGS> tag not found");

    // With the .bak gone and the main file still rooted in CONFIG, neither source is usable. The
    // load starts empty, and the document is reset as in the first case.
    DeleteFileW(path + u".bak");
    CLaunchArray none;
    EXPECT_EQ(none.Load(path, file, error, &reading), CLaunchArray::LOAD_OK);
    EXPECT_EQ(none.GetSize(), 0);
    EXPECT_EQ(reading.source, CSettingsDocument::SOURCE_EMPTY);
    EXPECT_EQ(reading.backupError, u"Unable to open XML file for parsing");
    EXPECT_EQ(file.GetMarkup().GetDoc(), kDeclaration + u"<SETTINGS/>\r\n");
}

// The third ITEM has an empty profile. The two items before it are kept, the fourth is never read,
// and the refusal text is both returned and printed.
TEST_F(LaunchItemTest, RefusedItemStopsTheLoad) {
    WriteSettings("settings.xml", Settings(Item(u"one") + Item(u"two") +
                                           u"<ITEM><PROFILE></PROFILE></ITEM>\r\n" + Item(u"four")));
    CLaunchArray items;
    CXMLFile file;
    CString error;
    // Captures stdout so the printed refusal line can be compared, including its trailing newline.
    testing::internal::CaptureStdout();
    int result = items.Load(PathOf("settings.xml"), file, error);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, CLaunchArray::LOAD_ITEM_REFUSED);
    EXPECT_EQ(error, u"<PROFILE> tag empty, missing profile name");
    EXPECT_EQ(printed, "<PROFILE> tag empty, missing profile name\n");
    ASSERT_EQ(items.GetSize(), 2);
    EXPECT_EQ(items[0].m_strProfile, u"one");
    EXPECT_EQ(items[1].m_strProfile, u"two");
}

TEST_F(LaunchItemTest, SaveWritesTheItemsWhereTheCallerStands) {
    CLaunchArray items;
    CLaunchItem a = PlainItem(), b = PlainItem();
    a.m_strProfile = u"a";
    b.m_strProfile = u"b";
    b.m_nEnabled = 0;
    items.Add(a);
    items.Add(b);
    // As the settings file does: a new document with SETTINGS and its own elements first.
    CXMLFile file;
    // Saving starts from a document whose SETTINGS is current and stepped into, with TCPIP added.
    // The ITEM elements go in after it.
    CMarkup& xml = file.GetMarkup();
    xml.SetDocument(kDeclaration);
    xml.AddElement(u"SETTINGS");
    xml.IntoElement();
    xml.AddElement(u"TCPIP");
    CString error;
    ASSERT_EQ(items.Save(file, PathOf("settings.xml"), error), CLaunchArray::SAVE_OK);

    CLaunchArray loaded;
    CXMLFile other;
    // A second file object loads the saved items: a enabled and b disabled, both equal to the
    // originals.
    ASSERT_EQ(loaded.Load(PathOf("settings.xml"), other, error), CLaunchArray::LOAD_OK);
    ASSERT_EQ(loaded.GetSize(), 2);
    EXPECT_EQ(loaded[0], a);
    EXPECT_EQ(loaded[1], b);
    // The offset is the declaration plus 12 characters, "<SETTINGS>\r\n". So TCPIP directly
    // follows the SETTINGS line, and the first ITEM directly follows TCPIP.
    EXPECT_EQ(other.GetMarkup().GetDoc().Find(u"<TCPIP/>\r\n<ITEM>"), kDeclaration.GetLength() + 12);

    // The folder "missing" does not exist, so the file cannot be opened and nothing is written.
    EXPECT_EQ(items.Save(file, PathOf("missing/settings.xml"), error), CLaunchArray::SAVE_NOT_WRITTEN);
    EXPECT_EQ(error, u"Unable to open XML file for saving settings");
}

// After a load that finds no file, the markup has SETTINGS current but not entered. Save then has
// nowhere to add items and leaves both the document and the host file untouched.
TEST_F(LaunchItemTest, SaveRefusesWhenTheItemsFindNoPlace) {
    CLaunchArray items;
    items.Add(PlainItem());
    CXMLFile file;
    CString error;
    items.Load(PathOf("settings.xml"), file, error);  // SETTINGS current, not stepped into
    const CString before = file.GetMarkup().GetDoc();
    EXPECT_EQ(items.Save(file, PathOf("settings.xml"), error), CLaunchArray::SAVE_NOT_WRITTEN);
    EXPECT_EQ(error, u"Unable to add the ITEM elements to the XML document");
    EXPECT_EQ(file.GetMarkup().GetDoc(), before);
    // An empty read means no settings file was produced.
    EXPECT_TRUE(ReadHostFile(m_root.Path("settings.xml")).empty());
}
