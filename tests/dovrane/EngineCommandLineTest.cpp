// The engine's command line and the file names it derives from the program's path.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "dovrane/EngineFileNames.h"
#include "dovrane/ZBEngineCommandLine.h"
#include "platform/base/TextConvert.h"

namespace {

// Feeds the arguments as CWinApp::ParseCommandLine does: "/" or "-" stripped and flagged.
CZBEngineCommandLine Parse(const std::vector<std::u16string>& arguments) {
    // An argument that starts with / or - is flagged and loses that one character, and the final
    // argument is marked as last. For example, --help reaches ParseParam as -help, flagged.
    CZBEngineCommandLine info;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::u16string& argument = arguments[i];
        bool flag = !argument.empty() && (argument[0] == u'/' || argument[0] == u'-');
        info.ParseParam(argument.c_str() + (flag ? 1 : 0), flag, i + 1 == arguments.size());
    }
    return info;
}

struct COMMANDLINECASE {
    std::vector<std::u16string> arguments;
    std::u16string fileName;
    bool service;
    bool usage = false;                // any flag but "serv" asks for the usage
    std::u16string unknownFlag = u"";  // the first one, unless it asked for help
};

// Shows each argument in brackets, so a failing case reads like its command line.
void PrintTo(const COMMANDLINECASE& test, std::ostream* os) {
    for (const std::u16string& argument : test.arguments) *os << "[" << zbw::ToUtf8(argument) << "] ";
}

class EngineCommandLineTest : public ::testing::TestWithParam<COMMANDLINECASE> {};

TEST_P(EngineCommandLineTest, TakesTheSettingsFileAndTheServiceSwitch) {
    CZBEngineCommandLine info = Parse(GetParam().arguments);
    EXPECT_EQ(info.m_strFileName, CString(GetParam().fileName));
    EXPECT_EQ(info.m_bService, GetParam().service);
    EXPECT_EQ(info.m_bUsage, GetParam().usage);
    EXPECT_EQ(info.m_strUnknownFlag, CString(GetParam().unknownFlag));
}

// A flag must equal serv, in any case, to set the service. /p and /servx are unknown flags that
// ask for the usage; only the first unknown flag is kept, and a second plain argument is ignored.
// Help flags set the usage but leave the unknown flag empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineCommandLineTest,
    ::testing::Values(COMMANDLINECASE{{}, u"", false}, COMMANDLINECASE{{u"/serv"}, u"", true},
                      COMMANDLINECASE{{u"-SERV"}, u"", true}, COMMANDLINECASE{{u"/Serv"}, u"", true},
                      // A bare "serv" is both the switch and, as the first plain argument, the file.
                      COMMANDLINECASE{{u"serv"}, u"serv", true},
                      COMMANDLINECASE{{u"D:\\cfg\\my.xml", u"/serv"}, u"D:\\cfg\\my.xml", true},
                      COMMANDLINECASE{{u"/serv", u"D:\\cfg\\my.xml"}, u"D:\\cfg\\my.xml", true},
                      COMMANDLINECASE{{u"/p", u"a.xml", u"b.xml"}, u"a.xml", false, true, u"p"},
                      COMMANDLINECASE{{u"/servx", u"/ser"}, u"", false, true, u"servx"},
                      COMMANDLINECASE{{u"-h"}, u"", false, true},
                      COMMANDLINECASE{{u"--help"}, u"", false, true},
                      COMMANDLINECASE{{u"/?", u"/serv"}, u"", true, true}),
    [](const ::testing::TestParamInfo<COMMANDLINECASE>& info) {
        // Cases are named by index, since the arguments hold slashes and dots that gtest does not
        // allow in test names.
        return "Case" + std::to_string(info.index);
    });

const CString kProgram = u"C:\\Program Files\\ZBEngine\\zbengine.exe";

// With a data folder, the debug switch and the html folder stay beside the program. The log, the
// database and the settings go to the data folder under the fixed name ZBEngine, not the program's
// own name.
TEST(EngineFileNamesTest, WithADataFolderTheFilesLieThere) {
    CEngineFileNames files;
    files.Derive(kProgram, u"C:\\Users\\me\\AppData\\ZBEngine\\");
    EXPECT_EQ(files.m_strProgramFolder, CString(u"C:\\Program Files\\ZBEngine\\"));
    EXPECT_EQ(files.m_strDebugSwitch, CString(u"C:\\Program Files\\ZBEngine\\zbengine.dbg"));
    EXPECT_EQ(files.m_strHtmlFolder, CString(u"C:\\Program Files\\ZBEngine\\html"));
    EXPECT_EQ(files.m_strLogPath, CString(u"C:\\Users\\me\\AppData\\ZBEngine\\ZBEngine.log"));
    EXPECT_EQ(files.m_strDBPath, CString(u"C:\\Users\\me\\AppData\\ZBEngine\\ZBEngine.db"));
    EXPECT_EQ(files.m_strXMLPath, CString(u"C:\\Users\\me\\AppData\\ZBEngine\\ZBEngine.xml"));
}

// Without a data folder, each file takes the program's own path with its extension swapped.
TEST(EngineFileNamesTest, WithoutADataFolderTheFilesLieBesideTheProgram) {
    CEngineFileNames files;
    files.Derive(kProgram, u"");
    EXPECT_EQ(files.m_strLogPath, CString(u"C:\\Program Files\\ZBEngine\\zbengine.log"));
    EXPECT_EQ(files.m_strDBPath, CString(u"C:\\Program Files\\ZBEngine\\zbengine.db"));
    EXPECT_EQ(files.m_strXMLPath, CString(u"C:\\Program Files\\ZBEngine\\zbengine.xml"));
    EXPECT_EQ(files.m_strDebugSwitch, CString(u"C:\\Program Files\\ZBEngine\\zbengine.dbg"));
}

// An empty settings file brings back the default, which is the log path with log swapped for xml.
// Left drops the last three characters, so ...\ZBEngine.log becomes ...\ZBEngine.xml.
TEST(EngineFileNamesTest, TheCommandLineFileWinsOverBothDefaults) {
    for (LPCWSTR dataFolder : {u"C:\\data\\ZBEngine\\", u""}) {
        CEngineFileNames files;
        files.Derive(kProgram, dataFolder);
        files.SetSettingsFile(u"E:\\mine.xml");
        EXPECT_EQ(files.m_strXMLPath, CString(u"E:\\mine.xml")) << zbw::ToUtf8(dataFolder);
        files.SetSettingsFile(u"");
        EXPECT_EQ(files.m_strXMLPath, files.m_strLogPath.Left(files.m_strLogPath.GetLength() - 3) + u"xml");
    }
}

// The extension argument carries its own dot. A dot in a folder name is left alone, and a name
// without a dot gets the extension appended.
TEST(EngineFileNamesTest, OnlyTheExtensionOfTheLastComponentIsReplaced) {
    EXPECT_EQ(CEngineFileNames::WithExtension(u"C:\\a.b\\prog", u".log"), CString(u"C:\\a.b\\prog.log"));
    EXPECT_EQ(CEngineFileNames::WithExtension(u"C:\\a.b\\prog.x.exe", u".dbg"),
              CString(u"C:\\a.b\\prog.x.dbg"));
    EXPECT_EQ(CEngineFileNames::WithExtension(u"prog.exe", u".db"), CString(u"prog.db"));
}

}  // namespace
