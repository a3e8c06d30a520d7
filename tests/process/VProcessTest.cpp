// VProcessTest.cpp - the process object's folders, version texts, start-up order, command line and quit signals.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "basekit/files/VFile.h"
#include "basekit/files/VFileSystem.h"
#include "basekit/files/VFileSystemNamespace.h"
#include "basekit/files/VFileSystemNotifier.h"
#include "basekit/files/VFolder.h"
#include "basekit/json/VJSONClassStore.h"
#include "basekit/json/VJSONObject.h"
#include "basekit/platform/BundleInfo.h"
#include "basekit/platform/FaultSeam.h"
#include "basekit/platform/SystemInfo.h"
#include "basekit/process/VCommandLineParser.h"
#include "basekit/process/VProcessIPC.h"
#include "basekit/process/mac/XPosixProcessIPC.h"
#include "basekit/runtime/VErrorContext.h"
#include "basekit/runtime/VMetricsManager.h"
#include "basekit/runtime/VProgressManager.h"
#include "basekit/runtime/VSleepNotifier.h"
#include "basekit/runtime/VTask.h"
#include "process/ProcessTestSupport.h"
#include "support/TempFolder.h"

namespace bkit {
namespace {

// Puts SIGTERM, SIGINT and SIGQUIT back to their default action, so a handler installed by one
// test's process object does not carry over into the next case or test, and HandlerInstalled
// starts from a known state.
void DefaultQuitSignals()
{
    for (int signal : {SIGTERM, SIGINT, SIGQUIT})
        ::signal(signal, SIG_DFL);
}

bool HandlerInstalled(int signal)
{
    struct sigaction action;
    // A null new action only reads the current disposition; nothing is changed.
    sigaction(signal, nullptr, &action);
    // Answers true only for a real handler function, so both the default and the ignore
    // disposition count as not installed.
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// Runs body in a child process (Run ends the main task, and a quit request
// outside Run ends it too) and answers the child's exit code, or -1 when it
// did not exit. Under ThreadSanitizer a race the child hits answers 99: its
// reports go to a file beside reportPrefix, whose existence tells.
int RunInChild(const std::string& reportPrefix, const std::function<int()>& body)
{
    // A failed fork answers -1, the same answer as a child that did not exit normally.
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
#if defined(__SANITIZE_THREAD__)
        // Set before body runs, so reports of races the child hits go to files named after
        // reportPrefix instead of to stderr.
        __sanitizer_set_report_path(reportPrefix.c_str());
#endif
        int code = body();
#if defined(__SANITIZE_THREAD__)
        struct stat report;
        // The sanitizer adds the process id to the report path, so this file exists only when this
        // child wrote a report.
        if (stat((reportPrefix + "." + std::to_string(getpid())).c_str(), &report) == 0)
            code = 99;
#endif
        (void)reportPrefix;
        // The answer leaves through a new image: a sanitizer would count the
        // parent's threads, which a forked child never has, as leaked at exit.
        std::string exit = "exit " + std::to_string(code);
        // The shell passes the code on as its exit status. Only its low eight bits reach the
        // parent, so the codes used here stay small.
        execl("/bin/sh", "sh", "-c", exit.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails; 98 tells that case apart from every code a body answers.
        _exit(98);
    }
    int status = 0;
    // A child ended by a signal is not WIFEXITED and answers -1, like a failed wait.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Waits for count to reach at least target; answers its last value. The
// minute's deadline only ends a wait for a signal that was never handled.
int WaitForCount(const std::atomic<int>& count, int target)
{
    // 6000 rounds of 10 ms each come to 60 seconds. A count that is already at or past target
    // returns without sleeping.
    for (int i = 0; i < 6000 && count.load() < target; ++i)
        usleep(10000);
    return count.load();
}

// Each test may build process objects of its own inside a fake bundle; the
// program's process object, its bundle and its signal handling come back after.
class ProcessTest : public test::TempFolderTest {
protected:
    // Building a process object replaces VProcess::sInstance, and destroying it leaves null there
    // (the tests below check both). The program's own object is therefore kept here.
    void SetUp() override
    {
        test::TempFolderTest::SetUp();
        fSaved = VProcess::sInstance;
        DefaultQuitSignals();
    }
    void TearDown() override
    {
        VProcess::sInstance = fSaved;
        // A process object built in a test takes the process metrics slot and empties it when
        // destroyed. The saved object's manager goes back, or null when there was no saved object.
        VMetricsManager::SetProcessManager(fSaved != nullptr ? fSaved->GetMetricsManager() : nullptr);
        // Without this, later tests would keep resolving the main bundle from the fake Sample.app
        // executable.
        platform::BundleInfo::SetExecutablePathForTesting(nullptr);
        // The command-line globals may point into a vector local to a test, so they are emptied
        // before that storage is gone.
        sProcessCommandLineArgc = 0;
        sProcessCommandLineArgv = nullptr;
        DefaultQuitSignals();
    }

    // Lays out Sample.app with its executable and information list and makes
    // it the main bundle. version null leaves the version key out.
    std::string MakeBundle(const char* version, bool lowerCaseLink = true)
    {
        // Each level is made separately; the parent folders come first.
        fTemp.MakeFolder("Sample.app");
        fTemp.MakeFolder("Sample.app/Contents");
        fTemp.MakeFolder("Sample.app/Contents/MacOS");
        fTemp.MakeFolder("Sample.app/Contents/Resources");
        // With the link, both "resources" and "Resources" name the same folder, as on a
        // case-insensitive file system. Without it, only the capitalized spelling exists.
        if (lowerCaseLink)
            fTemp.MakeLink("Sample.app/Contents/resources", "Resources");
        // An empty file with mode 0755, so it is an executable file at the path the bundle lookup
        // expects.
        fTemp.WriteFile("Sample.app/Contents/MacOS/sample", "", 0755);
        std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                            "\t<key>CFBundleName</key>\n\t<string>Sample</string>\n";
        // The version key is written only when a version is given. The plist always has the bundle
        // name, so every process reads "Sample" as its product name.
        if (version != nullptr)
            plist += std::string("\t<key>CFBundleShortVersionString</key>\n\t<string>") + version + "</string>\n";
        plist += "</dict>\n</plist>\n";
        fTemp.WriteFile("Sample.app/Contents/Info.plist", plist);
        std::string executable = fTemp.Path("Sample.app/Contents/MacOS/sample");
        // From here on, process objects read Sample.app as the main bundle. The returned bundle
        // path has no trailing slash, while folder paths come back with one.
        platform::BundleInfo::SetExecutablePathForTesting(executable.c_str());
        return fTemp.Path("Sample.app");
    }

    // The program's process object, saved in SetUp and put back in TearDown.
    VProcess* fSaved = nullptr;
};

std::string Posix(const VFilePath& path)
{
    VString text;
    // Folder paths read this way end with a slash, which the expected paths in the cases below
    // include.
    path.GetPosixPath(text);
    return to_string(text);
}

TEST_F(ProcessTest, ProductVersionTexts)
{
    // The expected texts trace the parse. "20R2 build 20.123456" gives the short version "20R2"
    // (the text before "build"), the build "20.123456" (the text after it), and the change list
    // 123456 (the part after the dot). The main version is the short one up to its first dot:
    // "1.2.3" gives "1", and "v19.4" gives "v19". Spaces around the parts are dropped. A build
    // with no dot, as in "build 42", gives change list 0.
    struct Case {
        const char* version;
        const char* shortVersion;
        const char* mainVersion;
        const char* build;
        uint32_t changeList;
    } cases[] = {
        {nullptr, "", "", "", 0},
        {"1.2.3", "1.2.3", "1", "", 0},
        {"20R2 build 20.123456", "20R2", "20R2", "20.123456", 123456},
        {"  v19.4  build  19.77 ", "v19.4", "v19", "19.77", 77},
        {"build 42", "", "", "42", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version ? c.version : "(none)");
        // The bundle is laid out again before each object is built, so that object reads this
        // case's Info.plist.
        MakeBundle(c.version);
        VProcess process;
        EXPECT_EQ(VString("Sample"), process.GetProductName());
        EXPECT_EQ(VString("Sample"), process.GetProductFolderName());
        EXPECT_EQ(VString("Sample"), process.GetLogSourceIdentifier());
        VString text;
        process.GetShortProductVersion(text);
        EXPECT_EQ(std::string(c.shortVersion), to_string(text));
        process.GetMainProductVersion(text);
        EXPECT_EQ(std::string(c.mainVersion), to_string(text));
        process.GetBuildNumber(text);
        EXPECT_EQ(std::string(c.build), to_string(text));
        EXPECT_EQ(c.changeList, process.GetChangeListNumber());
        // The saved object goes back into sInstance, which building this object replaced, before
        // the next case builds another.
        VProcess::sInstance = fSaved;
    }
}

TEST_F(ProcessTest, FoldersOfTheBundle)
{
    std::string bundle = MakeBundle("1.0");
    VProcess process;
    struct Case {
        // The path is the expected POSIX form, with the trailing slash that folder paths carry.
        OsType kind;
        std::string path;
    } cases[] = {
        {kProcessFolderBundle, bundle + "/"},
        {kProcessFolderExecutable, bundle + "/Contents/MacOS/"},
        {kProcessFolderContents, bundle + "/Contents/"},
        {kProcessFolderResources, bundle + "/Contents/Resources/"},
        {kProcessFolderNativeComponents, bundle + "/Contents/Native Components/"},
        {kProcessFolderDTDs, bundle + "/Contents/Resources/DTD/"},
        {kProcessFolderXSDs, bundle + "/Contents/Resources/XSD/"},
        {kProcessFolderXSLs, bundle + "/Contents/Resources/XSL/"},
        {kProcessFolderJSONSchemas, bundle + "/Contents/Resources/JSONSchemas/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Adopt takes over the reference RetainFolder returned, so the folder is released when the
        // smart pointer is replaced or goes out of scope.
        VRefPtr<VFolder> folder = VRefPtr<VFolder>::Adopt(process.RetainFolder(c.kind));
        ASSERT_TRUE(folder);
        EXPECT_EQ(c.path, Posix(folder->GetPath()));
    }
    // A kind with no folder answers null rather than a default folder.
    EXPECT_EQ(nullptr, process.RetainFolder(MakeOsType("what")));
    EXPECT_EQ(bundle + "/Contents/MacOS/sample", Posix(process.GetExecutableFilePath()));
    EXPECT_EQ(bundle + "/Contents/MacOS/", Posix(process.GetExecutableFolderPath()));

    // A file is looked for in its folder, then in the fallback folder.
    fTemp.MakeFolder("Sample.app/Contents/Resources/sub");
    fTemp.WriteFile("Sample.app/Contents/Resources/sub/data.json", "{}");
    fTemp.WriteFile("Sample.app/Contents/MacOS/only-here.txt", "x");
    // A fallback kind of 0 means that only the first folder is searched. The name may hold a
    // relative subpath.
    VRefPtr<VFile> file = VRefPtr<VFile>::Adopt(process.RetainFile(kProcessFolderResources, VString("sub/data.json"), 0));
    ASSERT_TRUE(file);
    EXPECT_EQ(bundle + "/Contents/Resources/sub/data.json", Posix(file->GetPath()));
    file = VRefPtr<VFile>::Adopt(
        process.RetainFile(kProcessFolderResources, VString("only-here.txt"), kProcessFolderExecutable));
    ASSERT_TRUE(file);
    EXPECT_EQ(bundle + "/Contents/MacOS/only-here.txt", Posix(file->GetPath()));
    // The same name with no fallback is not found.
    EXPECT_EQ(nullptr, process.RetainFile(kProcessFolderResources, VString("only-here.txt"), 0));
    // Found in neither folder, so the answer is null.
    EXPECT_EQ(nullptr, process.RetainFile(kProcessFolderResources, VString("nowhere"), kProcessFolderExecutable));
    VProcess::sInstance = fSaved;
}

TEST_F(ProcessTest, ProductFoldersInsideSystemFolders)
{
    MakeBundle("1.0");
    fTemp.MakeFolder("data");
    fTemp.MakeFolder("cache");
    fTemp.MakeFolder("elsewhere");
    // cache/Sample is a link to the elsewhere folder, for the alias case below.
    fTemp.MakeLink("cache/Sample", fTemp.Path("elsewhere"));
    // Scoped settings of the XDG variables send the user's data and cache folders into the
    // temporary folder. They are restored when the test ends.
    test::StEnvironmentVariable data("XDG_DATA_HOME", fTemp.Path("data"));
    test::StEnvironmentVariable cache("XDG_CACHE_HOME", fTemp.Path("cache"));
    VProcess process;

    // Not there and not asked to make it.
    EXPECT_EQ(nullptr, process.RetainProductSystemFolder(eFK_UserApplicationData, false));
    // Asked to make it, the call answers data/Sample/ and the folder now exists on disk.
    VRefPtr<VFolder> folder = VRefPtr<VFolder>::Adopt(process.RetainProductSystemFolder(eFK_UserApplicationData, true));
    ASSERT_TRUE(folder);
    EXPECT_EQ(fTemp.Path("data/Sample/"), Posix(folder->GetPath()));
    EXPECT_TRUE(folder->Exists());

    // An alias of the product's name leads to its folder.
    folder = VRefPtr<VFolder>::Adopt(process.RetainProductSystemFolder(eFK_UserCache, false));
    ASSERT_TRUE(folder);
    // The answer is the folder the link points to, not the link's own path.
    EXPECT_EQ(fTemp.Path("elsewhere/"), Posix(folder->GetPath()));

    // Kinds without a product folder answer the system folder itself.
    folder = VRefPtr<VFolder>::Adopt(process.RetainProductSystemFolder(eFK_UserLibrary, false));
    ASSERT_TRUE(folder);
    VRefPtr<VFolder> plain = VRefPtr<VFolder>::Adopt(VFolder::RetainSystemFolder(eFK_UserLibrary, false));
    ASSERT_TRUE(plain);
    EXPECT_EQ(Posix(plain->GetPath()), Posix(folder->GetPath()));

    // The machine's folder that cannot be made falls back to the user's, silently.
    struct stat st;
    // This case runs only where /usr/local/share exists, because it needs the machine-wide
    // folder's parent to be present.
    if (stat("/usr/local/share", &st) == 0) {
        // The user's product folder is removed so that the fallback has to make it again.
        test::TempFolder::RemoveTree(fTemp.Path("data/Sample"));
        StErrorContextInstaller errors(true, true);
        // A create operation fails with EACCES, so the machine-wide product folder cannot be made.
        StFaultSeam fault(FaultOperation::kCreate, 1, EACCES);
        folder = VRefPtr<VFolder>::Adopt(process.RetainProductSystemFolder(eFK_CommonApplicationData, true));
        ASSERT_TRUE(folder);
        EXPECT_EQ(fTemp.Path("data/Sample/"), Posix(folder->GetPath()));
        // The fallback reports no error, and the next line checks that nothing was made under
        // /usr/local/share.
        EXPECT_EQ(VE_OK, errors.GetLastError());
        EXPECT_FALSE(VFolder(VFilePath(VString("/usr/local/share/Sample/"), FPS_POSIX)).Exists());
    }
    VProcess::sInstance = fSaved;
}

// Records which of its steps ran.
class ProbeProcess : public VProcess {
public:
    // Counts the checks and records the version asked for. It answers fVersionOK, so a test can
    // make start-up fail at this step.
    bool DoCheckSystemVersion(int32_t version) override
    {
        ++fVersionChecks;
        fVersionAsked = version;
        return fVersionOK;
    }
    void DoRun() override { fRan = true; }
    // Records whether the process still counted as running when DoQuit was called. The Run test
    // expects true here and false after Run returns.
    void DoQuit() override { fQuit = IsRunning(); }

    bool fVersionOK = true;
    int fVersionChecks = 0;
    int32_t fVersionAsked = 0;
    bool fRan = false;
    bool fQuit = false;
};

TEST_F(ProcessTest, InitRunsItsStepsInOrderAndOnce)
{
    MakeBundle("1.0");
    {
        // A failed version check stops before the international manager, yet
        // registers the process and notes the fibers flag.
        ProbeProcess process;
        // Reset right after building, so the check below proves that Init itself puts this object
        // into sInstance.
        VProcess::sInstance = fSaved;
        process.fVersionOK = false;
        EXPECT_FALSE(process.Init(VProcess::kInitAllowFibers));
        EXPECT_EQ(&process, VProcess::sInstance);
        EXPECT_TRUE(process.AreFibersAllowed());
        EXPECT_EQ(VProcess::kRequiredSystemVersion, process.fVersionAsked);
        // There is no international manager, because a failed version check ends start-up before
        // it is made.
        EXPECT_EQ(nullptr, process.GetIntlMgr());
        // Later calls answer the first result without running again.
        process.fVersionOK = true;
        // A second call with other flags still answers the first result, and the check count stays
        // at 1.
        EXPECT_FALSE(process.Init(0));
        EXPECT_EQ(1, process.fVersionChecks);

        // Run after a failed start-up only reports it.
        StErrorContextInstaller errors(true, true);
        // Run only reports VE_INIT_FAILED through the installed error context; DoRun is never
        // called.
        process.Run();
        EXPECT_EQ(VE_INIT_FAILED, errors.GetLastError());
        EXPECT_FALSE(process.fRan);
    }
    // Destroying the object left sInstance null, so the saved one must be put back by hand before
    // the next block.
    EXPECT_EQ(nullptr, VProcess::sInstance);
    VProcess::sInstance = fSaved;
    {
        ProbeProcess process;
        // With a successful check, Init goes on to make the international manager. Flags of 0
        // leave fibers not allowed.
        EXPECT_TRUE(process.Init(0));
        EXPECT_NE(nullptr, process.GetIntlMgr());
        EXPECT_FALSE(process.AreFibersAllowed());
        EXPECT_EQ(&process, VProcess::sInstance);
    }
    EXPECT_EQ(nullptr, VProcess::sInstance);
}

// The concatenated text of every notice file in the folder.
std::string NoticesIn(const test::TempFolder& temp, const std::string& folder)
{
    // Reads notice-<pid>-<n>.json for n from 0 to 9 only. A file that is not there reads as
    // "<missing>" and is skipped, so the answer is empty when no notice was written.
    std::string all;
    for (int n = 0; n < 10; ++n) {
        std::string text = temp.ReadFile(folder + "/notice-" + std::to_string(getpid()) + "-" + std::to_string(n) + ".json");
        if (text != "<missing>")
            all += text;
    }
    return all;
}

TEST_F(ProcessTest, CaseSensitiveInstallFolderIsRefused)
{
    struct Case {
        bool lowerCaseLink;
        bool accepted;
    } cases[] = {{true, true}, {false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lowerCaseLink);
        // The previous case's bundle and notices are removed, so the link's presence and the
        // notices match this case alone.
        test::TempFolder::RemoveTree(fTemp.Path("Sample.app"));
        test::TempFolder::RemoveTree(fTemp.Path("notices"));
        fTemp.MakeFolder("notices");
        MakeBundle("1.0", c.lowerCaseLink);
        // Scoped; notices are written into this folder as files, which NoticesIn reads back.
        test::StEnvironmentVariable notices("BKIT_NOTICE_DIR", fTemp.Path("notices"));
        ProbeProcess process;
        // Without the lower-case link, Init refuses the bundle and writes the two notice texts
        // checked below.
        EXPECT_EQ(c.accepted, process.Init(0));
        std::string shown = NoticesIn(fTemp, "notices");
        if (c.accepted) {
            EXPECT_EQ("", shown);
        } else {
            EXPECT_NE(std::string::npos, shown.find("Initialization failed"));
            EXPECT_NE(std::string::npos, shown.find("Please install the application on a case insensitive file system."));
        }
        // The step after the check did not run; the one before did.
        EXPECT_NE(nullptr, process.GetIntlMgr());
        VProcess::sInstance = fSaved;
    }
    // Neither spelling: no bundle to judge, accepted.
    test::TempFolder::RemoveTree(fTemp.Path("Sample.app/Contents/Resources"));
    ::unlink(fTemp.Path("Sample.app/Contents/resources").c_str());
    ProbeProcess process;
    EXPECT_TRUE(process.Init(0));
    VProcess::sInstance = fSaved;
}

TEST_F(ProcessTest, OlderSystemIsRefusedWithItsNotice)
{
    MakeBundle("1.0");
    fTemp.MakeFolder("notices");
    test::StEnvironmentVariable notices("BKIT_NOTICE_DIR", fTemp.Path("notices"));
    // 10.11 is below the release the check needs. SetReleaseForTesting makes the platform report
    // it instead of the real one.
    platform::OSRelease older;
    older.major = 10;
    older.minor = 11;
    platform::SetReleaseForTesting(&older);
    {
        VProcess process;
        // Refused before the international manager is made, unlike the case-sensitivity check,
        // which runs after it.
        EXPECT_FALSE(process.Init(0));
        EXPECT_EQ(nullptr, process.GetIntlMgr());
    }
    // The real release comes back before the notices are read, so nothing after this block sees
    // 10.11.
    platform::SetReleaseForTesting(nullptr);
    EXPECT_NE(std::string::npos, NoticesIn(fTemp, "notices").find("This application needs at least OS X 10.12"));
    VProcess::sInstance = fSaved;
}

TEST_F(ProcessTest, LoggerFlagCreatesTheProcessLoggerWithItsBootListener)
{
    MakeBundle("1.0");
    {
        VProcess process;
        // kInitCreateLogger makes Init create and start the process logger.
        ASSERT_TRUE(process.Init(VProcess::kInitCreateLogger));
        ILogger* logger = process.GetLogger();
        ASSERT_NE(nullptr, logger);
        EXPECT_TRUE(logger->IsStarted());
        EXPECT_EQ(logger, ILogger::GetProcessLogger());
        // The logger is answered for EML_Error but not for EML_Dump, so GetLogger depends on the
        // level asked for.
        EXPECT_EQ(logger, process.GetLogger(EML_Error));
        EXPECT_EQ(nullptr, process.GetLogger(EML_Dump));
        VString source;
        ILogger::GetLogSourceIdentifier(source);
        EXPECT_EQ(VString("Sample"), source);
        logger->LogMessage(EML_Information, VString("kept from the start"), VString());
        logger->Flush();
        // The boot listener is cleaned before the object is destroyed. After destruction, no
        // process logger remains.
        process.CleanBootLogListener();
    }
    EXPECT_EQ(nullptr, ILogger::GetProcessLogger());
    VProcess::sInstance = fSaved;
}

TEST_F(ProcessTest, InitRegistersTheFileSystems)
{
    MakeBundle("1.0");
    fTemp.MakeFolder("docs");
    fTemp.MakeFolder("Sample.app/Contents/Resources/data");
    test::StEnvironmentVariable documents("XDG_DOCUMENTS_DIR", fTemp.Path("docs"));
    auto rootOf = [](VFileSystemNamespace* ns, const char* name, uint32_t options) {
        VRefPtr<VFileSystem> fs = VRefPtr<VFileSystem>::Adopt(ns->RetainFileSystem(VString(name), options));
        if (!fs)
            return std::string("<none>");
        VFilePath root;
        fs->GetRoot(root);
        return Posix(root);
    };
    {
        // Defines a file system named "data" whose root is the data subfolder of the product's
        // resources.
        fTemp.WriteFile("Sample.app/Contents/Resources/fileSystems.json",
                        "[{\"name\": \"data\", \"parent\": \".PRODUCT_RESOURCES\", \"path\": \"data\"}]");
        VProcess process;
        VFileSystemNamespace* ns = process.GetFileSystemNamespace();
        ASSERT_NE(nullptr, ns);
        // The namespace exists from construction but is empty until Init registers the file
        // systems.
        EXPECT_EQ("<none>", rootOf(ns, ".PRODUCT_RESOURCES", 0)) << "empty until Init";
        ASSERT_TRUE(process.Init(0));
        EXPECT_EQ(fTemp.Path("docs/"), rootOf(ns, ".USER_HOME_DIRECTORY", 0));
        // With eFSN_SkipHidden, .USER_HOME_DIRECTORY is not answered while .PRODUCT_RESOURCES
        // still is, so the option hides only some of the dotted names.
        EXPECT_EQ("<none>", rootOf(ns, ".USER_HOME_DIRECTORY", eFSN_SkipHidden));
        EXPECT_EQ(fTemp.Path("Sample.app/Contents/Resources/"), rootOf(ns, ".PRODUCT_RESOURCES", eFSN_SkipHidden));
        // The relative path "data" is resolved against the root of its parent file system.
        EXPECT_EQ(fTemp.Path("Sample.app/Contents/Resources/data/"), rootOf(ns, "data", 0));
    }
    VProcess::sInstance = fSaved;
    {
        // A definition file that is not JSON fails the start-up.
        fTemp.WriteFile("Sample.app/Contents/Resources/fileSystems.json", "[{not json");
        VProcess process;
        // Catches the error the failed parse raises, so it does not reach the test program's own
        // error handling.
        StErrorContextInstaller errors(false, true);
        EXPECT_FALSE(process.Init(0));
        // After the failed start-up, the "data" file system was never registered.
        EXPECT_EQ("<none>", rootOf(process.GetFileSystemNamespace(), "data", 0));
    }
    VProcess::sInstance = fSaved;
}

TEST_F(ProcessTest, InitMakesTheClassStoreWithItsRootClasses)
{
    MakeBundle("1.0");
    // Answers whether the store names a class object by that name. Adopt releases the reference
    // once the check is done.
    auto hasClass = [](const VProcess& process, const char* store, const char* name) {
        VRefPtr<VJSONObject> object =
            VRefPtr<VJSONObject>::Adopt(process.GetClassObject(VString(store), VString(name)));
        return static_cast<bool>(object);
    };
    // The test program's store is set aside, so that this process makes the
    // store and ends it.
    VJSONClassStore::DeInitProcessStore();
    {
        VProcess process;
        // There is no store until Init, so class lookups answer nothing before it.
        EXPECT_EQ(nullptr, process.GetClassStore());
        EXPECT_FALSE(hasClass(process, "zanth", "Object"));
        ASSERT_TRUE(process.Init(0));
        ASSERT_NE(nullptr, process.GetClassStore());
        EXPECT_EQ(VString("zanth"), process.GetClassStore()->GetName());
        for (const char* name : {"Object", "Class", "Function"})
            EXPECT_TRUE(hasClass(process, "zanth", name)) << name;
        EXPECT_FALSE(hasClass(process, "Zanth", "Object")) << "the store's name is compared exactly";
        EXPECT_FALSE(hasClass(process, "zanth", "Nothing"));
    }
    // Destroying the process ended the store it made.
    EXPECT_EQ(nullptr, VJSONClassStore::GetProcessStore());
    VProcess::sInstance = fSaved;
    // The program's store is made again, both for the next block and for the tests that follow.
    VJSONClassStore::InitProcessStore();
    {
        // A store already made is used and left to whoever made it.
        VProcess process;
        ASSERT_TRUE(process.Init(0));
        EXPECT_EQ(VJSONClassStore::GetProcessStore(), process.GetClassStore());
    }
    // A store that was already there survives the process that used it.
    EXPECT_NE(nullptr, VJSONClassStore::GetProcessStore());
    VProcess::sInstance = fSaved;
}

TEST_F(ProcessTest, ProcessOwnsItsMetricsAndStartsTheProgressManager)
{
    MakeBundle("1.0");
    // The test program's progress manager is set aside, so that this process
    // starts it and stops it.
    VProgressManager::Deinit();
    {
        VProcess process;
        // The metrics manager exists from construction and is registered as the process manager at
        // once. The progress manager, by contrast, is not started until Init.
        ASSERT_NE(nullptr, process.GetMetricsManager());
        EXPECT_EQ(process.GetMetricsManager(), VMetricsManager::GetProcessManager());
        EXPECT_EQ(nullptr, VProgressManager::sProgressManager);
        ASSERT_TRUE(process.Init(0));
        EXPECT_NE(nullptr, VProgressManager::sProgressManager);
    }
    // Destruction stops the progress manager and empties the process metrics slot.
    EXPECT_EQ(nullptr, VProgressManager::sProgressManager);
    EXPECT_EQ(nullptr, VMetricsManager::GetProcessManager());
    VProcess::sInstance = fSaved;
    // The program's progress manager is started again for later tests.
    VProgressManager::Init();
}

TEST_F(ProcessTest, RunDoesTheApplicationsRunAndEndsTheMainTask)
{
    // Run ends the main task, so it runs in a child process of its own.
    pid_t pid = fork();
    // A failed fork ends the test here instead of running Run in the test program itself.
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ProbeProcess process;
        // Init must succeed and leave the process running before Run.
        bool ok = process.Init(0) && process.IsRunning();
        process.Run();
        // The answer leaves through a new image: a sanitizer would count the
        // parent's threads, which a forked child never has, as leaked at exit.
        execl("/bin/sh", "sh", "-c", (ok && process.fRan && process.fQuit && !process.IsRunning()) ? "exit 0" : "exit 1",
              static_cast<char*>(nullptr));
        // Reached only when execl fails; exit code 3 makes the parent's check fail.
        _exit(3);
    }
    int status = 0;
    // A child ended by a signal fails the WIFEXITED check rather than the exit code check.
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(ProcessTest, ActivityTokensAndProcessIds)
{
    // Uses the program's own process object, which the tests above left out of sInstance.
    VProcess::sInstance = fSaved;
    ASSERT_NE(nullptr, fSaved);
    // With 0, only tokens alive right now count.
    EXPECT_FALSE(fSaved->HasSomeActivityTokens(0));
    {
        // The token counts only while it is in scope.
        VActivityToken token(VString("busy"));
        EXPECT_TRUE(fSaved->HasSomeActivityTokens(0));
    }
    EXPECT_FALSE(fSaved->HasSomeActivityTokens(0));
    // A larger argument still sees the token that just ended, so the argument reaches back over a
    // span of time.
    EXPECT_TRUE(fSaved->HasSomeActivityTokens(60000));

    EXPECT_EQ(getpid(), VProcess::GetSystemID());
    EXPECT_TRUE(VProcess::IsProcessRunning(getpid()));
    pid_t child = fork();
    if (child == 0) {
        // A child that exits at once; _exit runs only if execl fails.
        execl("/bin/true", "true", static_cast<char*>(nullptr));
        _exit(0);
    }
    // Once the child has exited and been reaped, its pid no longer names a running process.
    ASSERT_EQ(child, waitpid(child, nullptr, 0));
    EXPECT_FALSE(VProcess::IsProcessRunning(child));
}

// An IPC process with one flag option, recording what its parse saw.
class ProbeIPC : public VProcessIPC {
public:
    // Adds one flag and the positional arguments, and copies the arguments the parser holds. It
    // answers Parse's result, which the cases below tie to Init's result and the exit code.
    int32_t DoParseCommandLine(VCommandLineParser& parser) override
    {
        parser.AddFlag(fFlag, VString("flag"), VString("a flag"));
        parser.AddPositionalArguments(fPositional);
        // The copy is taken before parsing, so it shows which arguments reached the parser at all.
        // The test checks that no "-psn_" argument did.
        fArguments = parser.GetInfos().GetArguments();
        return parser.Parse();
    }
    // Only counts the requests, so a quit signal never stops a probe's run by itself.
    void QuitAsynchronously(const VString*) override { ++fQuitRequests; }
    void DoRun() override
    {
        fRan = true;
        if (fRun)
            fRun();
    }

    bool fFlag = false;
    bool fRan = false;
    std::function<void()> fRun;
    std::vector<VString> fPositional;
    std::vector<VString> fArguments;
    // Atomic, because WaitForCount reads it while quit requests arrive through signal handling.
    std::atomic<int> fQuitRequests{0};
};

TEST_F(ProcessTest, CommandLineDecidesInitAndExitCode)
{
    MakeBundle("1.0");
    struct Case {
        std::vector<const char*> argv;
        bool initOK;
        int32_t exitCode;
        bool handlersInstalled;
    } cases[] = {
        {{"prog", "--flag", "-psn_0_12345", "file"}, true, 0, true},
        {{"prog", "--help"}, false, 0, false},
        {{"prog", "--bogus"}, false, 1, false},
        {{"prog"}, true, 0, true},
    };
    for (const Case& c : cases) {
        // Each case is labelled by its last argument.
        SCOPED_TRACE(c.argv.back());
        // Reset for each case, so the check below sees only what this case's Init installed.
        DefaultQuitSignals();
        std::vector<char*> argv;
        for (const char* a : c.argv)
            argv.push_back(const_cast<char*>(a));
        // The globals point into argv, which lives for this iteration only; TearDown empties them.
        sProcessCommandLineArgc = static_cast<int32_t>(argv.size());
        sProcessCommandLineArgv = argv.data();
        {
            ProbeIPC process;
            // The IPC instance is registered at construction, before Init.
            EXPECT_EQ(&process, VProcessIPC::sInstance);
            // The exit code starts at 1 and is set by the command-line parse during Init.
            EXPECT_EQ(1, process.GetExitCode());
            // Help and error texts are captured and dropped, so they stay out of the test output.
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            EXPECT_EQ(c.initOK, process.Init(0));
            testing::internal::GetCapturedStdout();
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(c.exitCode, process.GetExitCode());
            // Quit handlers are installed only when Init succeeded: "--help" and "--bogus" end
            // start-up before that step.
            EXPECT_EQ(c.handlersInstalled, HandlerInstalled(SIGTERM));
            for (const VString& argument : process.fArguments)
                EXPECT_FALSE(argument.BeginsWithRawString(VString("-psn_")));
            // Only the first case has four arguments: the flag, the "-psn_" argument, and the one
            // positional "file".
            if (c.argv.size() == 4) {
                EXPECT_TRUE(process.fFlag);
                ASSERT_EQ(1u, process.fPositional.size());
                EXPECT_EQ(VString("file"), process.fPositional[0]);
            }
        }
        // Destruction cleared the IPC instance.
        EXPECT_EQ(nullptr, VProcessIPC::sInstance);
        VProcess::sInstance = fSaved;
    }
}

TEST_F(ProcessTest, NotifiersOfTheIPCFrame)
{
    MakeBundle("1.0");
    // With no arguments, the command-line step has nothing to parse.
    sProcessCommandLineArgc = 0;
    for (uint32_t flags : {0u, VProcess::kInitCreateFileSystemNotifier}) {
        SCOPED_TRACE(flags);
        {
            ProbeIPC process;
            EXPECT_EQ(nullptr, process.GetSleepNotifier());
            ASSERT_TRUE(process.Init(flags));
            // The change notifier only when asked; the sleep notifier always.
            EXPECT_EQ(process.GetFileSystemNotifier(), VFileSystemNotifier::Instance());
            // With flags of 0, there is no file-system change notifier; with the flag, there is
            // one.
            EXPECT_EQ(flags != 0, process.GetFileSystemNotifier() != nullptr);
            EXPECT_NE(nullptr, process.GetSleepNotifier());
            EXPECT_EQ(process.GetSleepNotifier(), VSleepNotifier::Instance());
        }
        // Both notifier singletons end with the process.
        EXPECT_EQ(nullptr, VFileSystemNotifier::Instance());
        EXPECT_EQ(nullptr, VSleepNotifier::Instance());
        VProcess::sInstance = fSaved;
    }
}

TEST_F(ProcessTest, QuitSignalsAskTheRunningProcessToQuit)
{
    MakeBundle("1.0");
    // Run ends the main task, so the whole case runs in a child. The codes 10 to 17 each name the
    // step that failed, and 0 means every step passed.
    int code = RunInChild(fTemp.Path("races"), [] {
        ProbeIPC process;
        if (!process.Init(0))
            return 10;
        for (int signal : {SIGTERM, SIGINT, SIGQUIT}) {
            if (!HandlerInstalled(signal))
                return 11;
        }
        int result = 0;
        process.fRun = [&] {
            // Raised from inside DoRun, so the process is running when the signal arrives. The run
            // then waits up to a minute for the first request to be counted.
            raise(SIGTERM);
            if (WaitForCount(process.fQuitRequests, 1) != 1) {
                result = 12;
                return;
            }
            // SIGINT also prints the interrupt message to stdout. It is captured here and must
            // match exactly.
            testing::internal::CaptureStdout();
            raise(SIGINT);
            int count = WaitForCount(process.fQuitRequests, 2);
            if (testing::internal::GetCapturedStdout() != XPosixProcessIPC::kInterruptMessage)
                result = 13;
            else if (count != 2)
                result = 14;
            // SIGQUIT is handled once, then goes back to its default action.
            raise(SIGQUIT);
            // The result == 0 guards keep the earliest failure code rather than overwriting it.
            if (result == 0 && WaitForCount(process.fQuitRequests, 3) != 3)
                result = 15;
            else if (result == 0 && HandlerInstalled(SIGQUIT))
                result = 16;
        };
        process.Run();
        // 17 when Run never reached DoRun.
        return process.fRan ? result : 17;
    });
    EXPECT_EQ(0, code);
}

TEST_F(ProcessTest, QuitSignalBeforeRunEndsTheMainTaskWithoutReachingTheObject)
{
    MakeBundle("1.0");
    int code = RunInChild(fTemp.Path("races"), [] {
        ProbeIPC process;
        if (!process.Init(0))
            return 10;
        // Raised after Init but before Run. The loop waits up to 60 seconds for the process to
        // stop counting as running.
        raise(SIGTERM);
        for (int i = 0; i < 6000 && process.IsRunning(); ++i)
            usleep(10000);
        if (process.IsRunning())
            return 11;
        // Run then skips DoRun, and the signal never became a call to QuitAsynchronously on the
        // object.
        process.Run();
        if (process.fRan)
            return 12;
        return process.fQuitRequests.load() == 0 ? 0 : 13;
    });
    EXPECT_EQ(0, code);
}

// A process whose teardown is slow, counting quit requests that reach it
// while its destruction has begun, and telling when its DoRun began.
std::atomic<int> gQuitsWhileTornDown{0};
// Read by the hammer thread, which never uses the process object.
std::atomic<bool> gRunBegan{false};

class SlowTeardownIPC : public VProcessIPC {
public:
    // The derived destructor runs before VProcessIPC's own teardown. Clearing fWhole first marks
    // every later quit request as arriving during destruction, for a window of at least 50 ms.
    ~SlowTeardownIPC() override
    {
        fWhole.store(false);
        // Slept out whole: the signals would cut a plain sleep short.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        while (std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_until(end);
    }
    void DoRun() override
    {
        gRunBegan.store(true);
        // DoRun waits, for a minute at most, until a hammered SIGTERM has reached the object.
        WaitForCount(fQuitRequests, 1);
    }
    void QuitAsynchronously(const VString* text) override
    {
        // A request that arrives after fWhole was cleared counts as one that reached the object
        // during its teardown.
        if (!fWhole.load())
            ++gQuitsWhileTornDown;
        ++fQuitRequests;
        // The request is still passed on, so the base class handles it as usual.
        VProcessIPC::QuitAsynchronously(text);
    }

    std::atomic<bool> fWhole{true};
    std::atomic<int> fQuitRequests{0};
};

TEST_F(ProcessTest, QuitSignalsDuringTheProcessTeardownReachNothing)
{
    MakeBundle("1.0");
    int code = RunInChild(fTemp.Path("races"), [] {
        // Held in an optional, so reset() can destroy the object at a chosen moment while the
        // signals keep coming.
        std::optional<SlowTeardownIPC> process(std::in_place);
        if (!process->Init(0))
            return 10;
        // From the start of DoRun until the object is gone, SIGTERM keeps
        // coming. Not before: a signal before Run ends the main task without
        // reaching the object (see the test above), and Run then runs nothing.
        std::atomic<bool> hammering{true};
        // Sends SIGTERM to this process every 200 microseconds, once DoRun has begun and until
        // hammering is cleared.
        std::thread hammer([&] {
            while (!gRunBegan.load())
                usleep(100);
            while (hammering.load()) {
                kill(getpid(), SIGTERM);
                usleep(200);
            }
        });
        process->Run();
        gRunBegan.store(true);  // a Run that never began DoRun leaves no hammer waiting
        // Read while the object still exists; reset() destroys it.
        int quits = process->fQuitRequests.load();
        // Destroyed while SIGTERM keeps arriving. Any request that reaches QuitAsynchronously in
        // this window raises gQuitsWhileTornDown.
        process.reset();
        // Stopped only after the object is gone, so the signals cover the whole teardown.
        hammering.store(false);
        hammer.join();
        // 11 when no signal reached DoRun, so the teardown window was never tested.
        if (quits == 0)
            return 11;
        return gQuitsWhileTornDown.load() == 0 ? 0 : 12;
    });
    EXPECT_EQ(0, code);
}

TEST_F(ProcessTest, SecondQuitSignalEndsTheProcess)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A zero core-size limit, so the SIGQUIT default action below leaves no core file.
        struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        // Only the handler object is built, not a process; Init installs the quit handlers. The
        // child exits with 2 if that fails.
        XPosixProcessIPC handlers;
        if (!handlers.Init())
            _exit(2);
        // The first SIGQUIT is handled, and the 100 ms pause lets that finish. The second then
        // takes the default action and ends the child, so _exit(0) is not reached.
        raise(SIGQUIT);
        usleep(100000);
        raise(SIGQUIT);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    // The parent expects the child to be killed by SIGQUIT, not to exit.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGQUIT, WTERMSIG(status));
}

}  // namespace
}  // namespace bkit
