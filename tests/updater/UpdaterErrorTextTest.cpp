// UpdaterErrorTextTest.cpp - the words and the paths of the errors the updater shows and logs.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "basekit/files/VFileError.h"
#include "basekit/files/VFolder.h"
#include "basekit/json/VJSONObject.h"
#include "basekit/runtime/VErrorBase.h"
#include "basekit/runtime/VErrorContext.h"
#include "support/StMount.h"
#include "support/TempFolder.h"
#include "updater/UpdaterTestSupport.h"
#include "updater/VUpdateEngineErrorText.h"

extern char** environ;

namespace bkit {
namespace {

// --- telling records (no localizer here: codes have no texts of their own) ---

class ErrorTextTest : public test::TempFolderTest {
protected:
    // A record of code with the internal form of these paths of the temporary
    // folder (key, POSIX path inside it).
    VErrorBase* Record(VError code, const std::vector<std::pair<const char*, std::string>>& paths = {})
    {
        // Returned holding the one reference that new gives it. Each test pushes it into a context
        // and then releases it, so from then on the context's reference is the one that keeps it
        // alive.
        VErrorBase* error = new VErrorBase(code);
        // Every path is stored in the internal form, not as a POSIX path. Any text that shows the
        // path has to convert it back, which is what the expected "'...'" strings check.
        for (const auto& [key, name] : paths)
            error->SetString(VString(key), Internal(name));
        return error;
    }
    // The internal form that a text must never show. A trailing "/" in name marks a folder path in
    // the cases below.
    VString Internal(const std::string& name) const { return fTemp.FilePath(name).GetPath(); }
    // What the user reads for a POSIX path inside the temporary folder.
    std::string Shown(const std::string& name) const { return "'" + fTemp.Path(name) + "'"; }
};

// Each case pushes its records oldest first into a fresh context and compares what TellErrors
// gives, one string per record and in the same order. Records told as the reason of another get
// the "(reason) " prefix.
TEST_F(ErrorTextTest, RecordsAreToldInWordsWithTheirPosixPathsAndTheirReason)
{
    struct Case {
        const char* what;
        // A lambda, so that each case's records are created only when the loop reaches it, with
        // this captured for fTemp's paths.
        std::function<std::vector<VErrorBase*>()> records;  // oldest first
        std::vector<std::string> told;                       // oldest first, "(reason) " marks a reason
    };
    // The codes shown as "bkit error N" or "UPQN error N" come straight from the code of each
    // record. The test only pins the words around them.
    const Case cases[] = {
        {"a code without a text", [this] { return std::vector{Record(MakeBKitError(9999), {{"path", "a/"}})}; },
         {"An unexpected error occurred (bkit error 9999). Path: " + Shown("a/") + "."}},
        {"paths of a copy",
         [this] {
             // Keys "from" and "to" are told as "Source:" and "Destination:", in that order.
             return std::vector{Record(MakeVError(MakeOsType("UPQN"), 13), {{"from", "New.app/"}, {"to", "App.app/"}})};
         },
         {"An unexpected error occurred (UPQN error 13). Source: " + Shown("New.app/") +
          ". Destination: " + Shown("App.app/") + "."}},
        {"a native reason beneath",
         [this] {
             // The POSIX record is pushed first, beneath the file error. It is told as a reason
             // and borrows the file error's path. The file error gets its words followed by
             // "Reason: Read-only file system."
             return std::vector<VErrorBase*>{new VErrorBase(MakePOSIXVError(EROFS)),
                                             new VFileError(fTemp.FolderPath("a"), VE_CANNOT_CREATE_FOLDER)};
         },
         {"(reason) Read-only file system. Path: " + Shown("a/") + ".",
          "An unexpected error occurred (bkit error 652). Path: " + Shown("a/") + ". Reason: Read-only file system."}},
        {"a code that is its reason translated",
         [this] {
             // Same layout as above, but the upper code already says "access denied". The native
             // record is still told as a reason, while the upper record gets no "Reason:"
             // sentence.
             return std::vector<VErrorBase*>{new VErrorBase(MakePOSIXVError(EACCES)),
                                             new VFileError(fTemp.FolderPath("a"), VE_ACCESS_DENIED)};
         },
         {"(reason) Permission denied. Path: " + Shown("a/") + ".",
          "An unexpected error occurred (bkit error 5). Path: " + Shown("a/") + "."}},
        {"a native record with a path of its own is no reason",
         [this] {
             // The native record has its own "path", so it is told as an error in its own right
             // and not as the reason of the record above. That record therefore gets no "Reason:".
             return std::vector{Record(MakePOSIXVError(ENOENT), {{"path", "b"}}), Record(MakeBKitError(9999))};
         },
         {"No such file or directory. Path: " + Shown("b") + ".", "An unexpected error occurred (bkit error 9999)."}},
        // The file manager's generic failure says nothing of why: the POSIX
        // error it carries does. One with a number of its own keeps its words.
        {"the file manager's generic failure told by the error beneath it",
         [this] {
             // The first generic record carries EFBIG and is told by that error's words.
             VErrorBase* generic = new VErrorBase(MakeVError(kCOCO_SIGNATURE, 512));
             generic->SetUnderlyingError(MakePOSIXVError(EFBIG));
             // Code 642 has words of its own, so the EROFS it carries does not replace them.
             VErrorBase* readOnly = new VErrorBase(MakeVError(kCOCO_SIGNATURE, 642));
             readOnly->SetUnderlyingError(MakePOSIXVError(EROFS));
             // The last generic record carries nothing, so its own generic words are what the copy
             // error above it borrows as its reason.
             return std::vector<VErrorBase*>{generic, new VFileError(fTemp.FilePath("a"), VE_FILE_CANNOT_COPY),
                                             readOnly, new VFileError(fTemp.FilePath("b"), VE_FILE_CANNOT_COPY),
                                             new VErrorBase(MakeVError(kCOCO_SIGNATURE, 512)),
                                             new VFileError(fTemp.FilePath("c"), VE_FILE_CANNOT_COPY)};
         },
         {"(reason) File too large. Path: " + Shown("a") + ".",
          "An unexpected error occurred (bkit error 605). Path: " + Shown("a") + ". Reason: File too large.",
          "(reason) The file couldn't be saved because the volume is read only. Path: " + Shown("b") + ".",
          "An unexpected error occurred (bkit error 605). Path: " + Shown("b") +
              ". Reason: The file couldn't be saved because the volume is read only.",
          "(reason) The file couldn't be saved. Path: " + Shown("c") + ".",
          "An unexpected error occurred (bkit error 605). Path: " + Shown("c") +
              ". Reason: The file couldn't be saved."}},
        {"a text given by its creator",
         [] {
             // A user-generated record is told with exactly the text it was given.
             return std::vector<VErrorBase*>{new VErrorUserGenerated(MakeBKitError(1), VString("Given words."))};
         },
         {"Given words."}},
        // Escaped once where they are shown, never here: escaped here too,
        // a backslash would show doubled twice.
        {"paths and texts holding controls and backslashes are told as they are",
         [this] {
             // The raw line break, escape character and backslash must come back unchanged in the
             // told text, because escaping happens only where a text is shown.
             return std::vector<VErrorBase*>{
                 new VErrorBase(MakePOSIXVError(EROFS)),
                 Record(MakeBKitError(9999), {{"path", "a\nb\x1B\\n/"}}),
                 new VErrorUserGenerated(MakeBKitError(1), VString("Given\rwords."))};
         },
         {"(reason) Read-only file system. Path: '" + fTemp.Path("a\nb\x1B\\n/") + "'.",
          "An unexpected error occurred (bkit error 9999). Path: '" + fTemp.Path("a\nb\x1B\\n/") +
              "'. Reason: Read-only file system.",
          "Given\rwords."}},
        {"a reason in words",
         [this] {
             VErrorBase* refused = Record(MakeVError(MakeOsType("UPQN"), 2), {{"path", "New.app/"}});
             // A reason given in words under kReasonParameter is appended after "Reason: " as it
             // stands.
             refused->SetString(VString(kReasonParameter), VString("the executable 'x' is a folder."));
             return std::vector<VErrorBase*>{refused};
         },
         {"An unexpected error occurred (UPQN error 2). Path: " + Shown("New.app/") +
          ". Reason: the executable 'x' is a folder."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Adopt takes over the reference from new, so the context is released when the case ends.
        VRefPtr<VErrorContext> context = VRefPtr<VErrorContext>::Adopt(new VErrorContext(true, true));
        // records() runs once per case, so every pointer pushed is the same one released just
        // after.
        for (VErrorBase* error : c.records()) {
            context->PushError(error);
            // The context has been handed the record, and this drops the reference the test held
            // from new.
            error->Release();
        }
        std::vector<std::string> told;
        for (const ToldError& one : TellErrors(context.Get()))
            told.push_back((one.isReason ? "(reason) " : "") + to_string(one.text));
        EXPECT_EQ(c.told, told);
    }
}

// FailureText takes the newest record and, walking down from it, the first native record beneath
// it as its reason. That reason is shown with the path of the record it explains.
TEST_F(ErrorTextTest, AFailureIsShownWithTheFirstReasonBeneathIt)
{
    // Pushed last in most cases, so it is the failure being shown.
    const VError installFailed = MakeVError(MakeOsType("UPQN"), 100);
    struct Case {
        const char* what;
        std::function<std::vector<VErrorBase*>()> records;  // oldest first
        std::string shown;
    };
    const Case cases[] = {
        {"a reason beneath the records between",
         [&] {
             // Both native records lie beneath, and EROFS is the nearer to the top. The text
             // therefore says "Read-only file system" with the path of folder a, and ENOSPC is
             // never shown.
             return std::vector<VErrorBase*>{new VErrorBase(MakePOSIXVError(ENOSPC)),
                                             new VErrorBase(MakePOSIXVError(EROFS)),
                                             new VFileError(fTemp.FolderPath("a"), VE_CANNOT_CREATE_FOLDER),
                                             Record(installFailed, {{"path", "App.app/"}})};
         },
         "An unexpected error occurred (UPQN error 100). Path: " + Shown("App.app/") +
             ". Reason: Read-only file system. Path: " + Shown("a/") + "."},
        // "Permission denied" alone would not say of which file.
        {"a reason beneath a record that names the file it concerns",
         [&] {
             // The reason's words come from the bottom record. Its path comes from the record
             // above it: the expected text names only the source ("srcPath") and leaves the
             // destination out.
             return std::vector<VErrorBase*>{
                 new VErrorBase(MakeVError(MakeOsType("COCO"), 257)),
                 Record(MakeVError(MakeOsType("UPQN"), 8), {{"srcPath", "New.app/x"}, {"dstPath", "App.app/"}}),
                 Record(installFailed, {{"path", "App.app/"}})};
         },
         "An unexpected error occurred (UPQN error 100). Path: " + Shown("App.app/") +
             ". Reason: The file couldn't be opened because you don't have permission to view it. Source: " +
             Shown("New.app/x") + "."},
        {"the file manager's generic failure, with the error it carries",
         [&] {
             // The EFBIG that the generic record carries is the reason. It is shown with the path
             // of the copy error just above it.
             VErrorBase* generic = new VErrorBase(MakeVError(kCOCO_SIGNATURE, 512));
             generic->SetUnderlyingError(MakePOSIXVError(EFBIG));
             return std::vector<VErrorBase*>{generic, new VFileError(fTemp.FilePath("New.app/x"), VE_FILE_CANNOT_COPY),
                                             Record(installFailed, {{"path", "App.app/"}})};
         },
         "An unexpected error occurred (UPQN error 100). Path: " + Shown("App.app/") +
             ". Reason: File too large. Path: " + Shown("New.app/x") + "."},
        {"no native record", [&] { return std::vector{Record(MakeBKitError(9999)), Record(installFailed)}; },
         "An unexpected error occurred (UPQN error 100)."},
        {"a code that is its reason translated",
         [this] {
             // The newest record here is the file error, whose code already says access denied.
             // The shown text therefore ends at its path, and the records beneath add nothing.
             return std::vector<VErrorBase*>{new VErrorBase(MakePOSIXVError(EACCES)), Record(MakeBKitError(9999)),
                                             new VFileError(fTemp.FolderPath("a"), VE_ACCESS_DENIED)};
         },
         "An unexpected error occurred (bkit error 5). Path: " + Shown("a/") + "."},
        {"none", [] { return std::vector<VErrorBase*>{}; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh context for each case, so no records leak from the case before.
        VRefPtr<VErrorContext> context = VRefPtr<VErrorContext>::Adopt(new VErrorContext(true, true));
        for (VErrorBase* error : c.records()) {
            context->PushError(error);
            error->Release();
        }
        // With no records at all, the text is empty.
        EXPECT_EQ(c.shown, to_string(FailureText(context.Get())));
    }
    // A null context gives an empty text as well.
    EXPECT_EQ("", to_string(FailureText(nullptr)));
    // The log path is shown raw, line break included. The errno is turned into the system's words.
    EXPECT_EQ("The log file '/l/a\nb_1.txt' could not be written. Reason: No space left on device.",
              to_string(LogNotWrittenText(VString("/l/a\nb_1.txt"), ENOSPC)));
}

// After KeepErrorTexts the description holds the shown words with POSIX paths, while the "path"
// parameter keeps its internal form.
TEST_F(ErrorTextTest, KeptTextsLeaveThePathParametersAsStored)
{
    VRefPtr<VErrorContext> context = VRefPtr<VErrorContext>::Adopt(new VErrorContext(true, true));
    // The test's pointer stays usable after the Release below because the context holds the
    // record.
    VErrorBase* error = Record(MakeBKitError(9999), {{"path", "a/"}});
    context->PushError(error);
    error->Release();
    KeepErrorTexts(context.Get());

    VString description, path;
    // Read after KeepErrorTexts, so this is the kept text.
    error->GetErrorDescription(description);
    EXPECT_EQ("An unexpected error occurred (bkit error 9999). Path: " + Shown("a/") + ".", to_string(description));
    // The parameter is compared with Internal, so it was not rewritten into the POSIX form.
    error->GetParameters()->GetProperty(VString("path")).GetString(path);
    EXPECT_EQ(Internal("a/"), path);
}

// --- the built updater ---

struct UpdaterRun {
    // -1 when the run was killed after the time ran out (see Run), as well as before any wait.
    int status = -1;    // wait status
    std::string shown;  // the notice's file, or standard error without one
    std::string log;    // every log file of the "logs" folder
    std::string err;    // standard error
};

// How a run of the built updater is set up.
struct RunOptions {
    bool withNoticeFolder = true;  // BKIT_NOTICE_DIR set
    bool unprivileged = false;     // run as the unprivileged user
    std::string noticeFolder;      // BKIT_NOTICE_DIR, when not the "notices" folder
    std::string answer = "4";      // to every notice ("No")
    std::string path;              // PATH, when not the "open" folder followed by the test's
};


class UpdaterErrorTextTest : public test::TempFolderTest {
protected:
    void SetUp() override
    {
        test::TempFolderTest::SetUp();
        // An unprivileged run reaches the bundles and writes its notices.
        chmod(fTemp.Path().c_str(), 0755);
        // The outdated bundle, which several tests check still reads "old" afterwards.
        test::MakeSampleApp(fTemp, "App.app", "old");
        // The up-to-date bundle used by default.
        test::MakeSampleApp(fTemp, "New.app", "new");
    }

    // Runs the built updater (as the unprivileged user when asked) with no
    // graphical session, and answers its notices "No". With a notice folder
    // the shown text is the notice's file; without, the notice goes to
    // standard error, which is then the shown text.
    UpdaterRun Run(const std::vector<std::string>& args, bool withNoticeFolder, bool unprivileged = false)
    {
        // Only the two flags differ from the defaults. Answer, notice folder and PATH keep
        // RunOptions' values.
        RunOptions options;
        options.withNoticeFolder = withNoticeFolder;
        options.unprivileged = unprivileged;
        return Run(args, options);
    }

    UpdaterRun Run(const std::vector<std::string>& args, const RunOptions& options)
    {
        const bool withNoticeFolder = options.withNoticeFolder;
        const bool unprivileged = options.unprivileged;
        // Kept in a member so that AnswerNotices, called while the run is polled, gives this run's
        // answer.
        fAnswer = options.answer;
        // A fresh, empty notices folder for every run, so shown holds only this run's notices.
        test::TempFolder::RemoveTree(fTemp.Path("notices"));
        fTemp.MakeFolder("notices");
        // Mode 0777 lets an unprivileged run write its notices there too.
        chmod(fTemp.Path("notices").c_str(), 0777);  // past the umask
        // The logs folder is removed, so log holds only this run's files.
        test::TempFolder::RemoveTree(fTemp.Path("logs"));
        const char* path = getenv("PATH");
        // The user run the programs copied where it can reach them.
        const std::string program = unprivileged ? fForOthers.updater : BKIT_UPDATER_PROGRAM;
        const std::string openFolder = unprivileged ? fForOthers.openFolder : BKIT_OPEN_FOLDER;
        // PATH puts the "open" folder before the test's own PATH, falling back to /bin when PATH
        // is unset. DISPLAY and WAYLAND_DISPLAY are set empty so they override the session's
        // values, then dropped from envp below.
        std::vector<std::string> variables = {
            "PATH=" + (options.path.empty() ? openFolder + ":" + (path ? path : "/bin") : options.path),
            "XDG_DATA_HOME=" + fTemp.Path("xdg"), "DISPLAY=", "WAYLAND_DISPLAY="};
        // Without BKIT_NOTICE_DIR the notice goes to standard error, which is why shown becomes
        // err further down.
        if (withNoticeFolder)
            variables.push_back("BKIT_NOTICE_DIR=" +
                                (options.noticeFolder.empty() ? fTemp.Path("notices") : options.noticeFolder));
        test::ProgramLine line(program, args, variables);
        // The session's display variables, replaced by empty ones above, are
        // then left out: a headless session has none.
        std::vector<char*> envp;
        // The nullptr entry is kept on purpose: it ends the array that execve reads.
        for (char* entry : line.envp)
            if (entry == nullptr || (std::string(entry) != "DISPLAY=" && std::string(entry) != "WAYLAND_DISPLAY="))
                envp.push_back(entry);

        // O_CLOEXEC keeps the original descriptors out of the updater. The dup2 copies made in the
        // child have the flag cleared, so only standard input, output and error reach it.
        int err = open(fTemp.Path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        // Looked up before fork, so the child only switches identity and runs.
        const auto [uid, gid] = test::NobodyIds();
        pid_t pid = fork();
        if (pid == 0) {
            // Order matters: groups and gid are dropped while still root, because after setuid
            // neither call would be allowed. Exit 126 tells an identity failure apart from an exec
            // failure (127). A non-root test just runs as itself.
            if (unprivileged && getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
                _exit(126);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            // On success execve never returns, so the next line runs only when the program could
            // not be started.
            execve(program.c_str(), line.argv.data(), envp.data());
            _exit(127);
        }
        // The parent needs neither descriptor. Closing them leaves the file written only by the
        // child.
        close(err);
        close(null);
        UpdaterRun run;
        // Polls in 10 ms steps, giving up after about 30 s of steps. Each step answers any notice
        // that is pending, so a run that waits for an answer is not left hanging.
        for (int waited = 0; pid > 0 && waited < 30000; waited += 10) {
            // WNOHANG returns at once. When it is pid, status holds the exit and the loop ends.
            if (waitpid(pid, &run.status, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            AnswerNotices();
            usleep(10000);
        }
        // The time ran out: the run is killed and reaped, and status is forced to -1 so no exit
        // code check can pass.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &run.status, 0);
            run.status = -1;
        }
        run.err = fTemp.ReadFile("stderr.txt");
        // With a notice folder, shown is the JSON notices. Without one, the notice was written to
        // standard error.
        run.shown = withNoticeFolder ? FolderText("notices", ".json") : run.err;
        run.log = FolderText("logs", ".txt");
        return run;
    }

    // Answers the pending notices in the notices folder with fAnswer.
    void AnswerNotices() { test::AnswerNotices(fTemp, "notices", fAnswer); }
    std::string fAnswer = "4";

    // Copies the programs for the unprivileged runs; false, with the reason
    // in whyNot, when that user cannot run them.
    bool PrepareUnprivilegedRuns(std::string& whyNot)
    {
        const auto [uid, gid] = test::NobodyIds();
        // Fills fForOthers, which Run uses for unprivileged runs.
        return test::CopyProgramsForOtherUsers(fTemp, "programs", uid, gid, fForOthers, whyNot);
    }

    // Runs every case of the table (what, args, unprivileged) with a notice
    // folder and without one, and hands each run to check. The unprivileged
    // cases are left out where that user cannot run the programs: false then,
    // with the reason in whyNot.
    template <typename Cases, typename Check>
    bool RunEachCase(const Cases& cases, std::string& whyNot, Check check)
    {
        // Prepared once for the whole table. When that fails, only the unprivileged cases are
        // skipped.
        const bool unprivilegedRuns = PrepareUnprivilegedRuns(whyNot);
        for (const auto& c : cases) {
            if (c.unprivileged && !unprivilegedRuns)
                continue;
            // Each case runs twice, once with its notice written to a file and once on standard
            // error.
            for (bool withNoticeFolder : {true, false}) {
                SCOPED_TRACE(std::string(c.what) + (withNoticeFolder ? ", notice" : ", standard error"));
                check(c, Run(c.args, withNoticeFolder, c.unprivileged));
            }
        }
        // The caller reports the skip after the other cases have been checked.
        return unprivilegedRuns;
    }

    // The updater and "open" folder copied where the unprivileged user can reach them.
    test::ProgramsForOtherUsers fForOthers;
    // The reason the unprivileged runs cannot happen, when they cannot.
    std::string fWhyNot;

    std::string FolderText(const std::string& folder, const std::string& extension)
    {
        return test::FolderText(fTemp, folder, extension);
    }

    // The internal form of a folder's path, which no text may show.
    std::string InternalForm(const std::string& posix)
    {
        // The trailing "/" gives the form of the path as a folder. That is what a text naming the
        // temporary folder would hold if it leaked the internal form.
        return to_string(VFilePath(VString((posix + "/").c_str()), FPS_POSIX).GetPath());
    }

    // The shown text and every error line of the log say expected and name
    // no path in its internal form; none is a bare number.
    void ExpectWordsAndPosixPaths(const UpdaterRun& run, const std::string& expected, bool withLog,
                                  const std::vector<std::string>& internalForms)
    {
        // Every case here is a failure, and a failure exits with 2.
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2) << run.status;
        EXPECT_NE(std::string::npos, run.shown.find(expected)) << run.shown;
        std::vector<std::string> texts = {run.shown};
        if (withLog) {
            // With a log, the same sentence must also appear as an error line.
            EXPECT_NE(std::string::npos, run.log.find("ERROR - " + expected)) << run.log;
            size_t start = 0;
            // Every "ERROR - " line is collected up to its line break. A last line without one is
            // taken to the end, then start becomes npos and the search stops.
            while ((start = run.log.find("ERROR - ", start)) != std::string::npos) {
                size_t end = run.log.find('\n', start);
                texts.push_back(run.log.substr(start, end - start));
                start = end;
            }
        }
        for (const std::string& text : texts) {
            // A text must say what went wrong in words, not as a bare error code.
            EXPECT_EQ(std::string::npos, text.find("Error code:")) << text;
            for (const std::string& internal : internalForms)
                EXPECT_EQ(std::string::npos, text.find(internal)) << internal << " in " << text;
        }
    }
};

TEST_F(UpdaterErrorTextTest, ErrorsAreShownAndLoggedInWordsWithTheirPosixPaths)
{
    // A plain file, given below where a log folder is expected.
    fTemp.WriteFile("plain", "x");
    // A folder of another user, in which the updater's user can make nothing.
    fTemp.MakeFolder("locked", getuid() == 0 ? 0755 : 0555);
    // The default log folder of the cases that log.
    const std::string logs = fTemp.Path("logs");
    const std::string app = fTemp.Path("App.app");
    const std::string upToDate = fTemp.Path("New.app");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool unprivileged;
        std::string expected;
        bool withLog;
    } cases[] = {
        {"a log folder the user cannot make", {"--log-dir", fTemp.Path("locked/logs"), app, upToDate}, true,
         "Access is denied. Path: '" + fTemp.Path("locked/logs") + "/'.", false},
        {"a log folder that is a file", {"--log-dir", fTemp.Path("plain"), app, upToDate}, false,
         "The folder '" + fTemp.Path("plain") + "/' cannot be created.", false},
        {"a missing outdated bundle", {"--log-dir", logs, fTemp.Path("Gone.app"), upToDate}, false,
         "The application to update cannot be found at '" + fTemp.Path("Gone.app") + "/'.", true},
        {"a missing up-to-date bundle", {"--log-dir", logs, app, fTemp.Path("Away.app")}, false,
         "The up-to-date application cannot be found at '" + fTemp.Path("Away.app") + "/'.", true},
    };
    std::string whyNot;
    // Only the temporary folder's own internal form is checked, which also covers every path
    // inside it.
    const bool unprivilegedRuns = RunEachCase(cases, whyNot, [&](const Case& c, const UpdaterRun& run) {
        ExpectWordsAndPosixPaths(run, c.expected, c.withLog, {InternalForm(fTemp.Path())});
    });
    // No failing case may have touched the outdated bundle.
    EXPECT_EQ("old", fTemp.ReadFile("App.app/Contents/content.txt"));
    // Reported last, so the cases that did run still count.
    if (!unprivilegedRuns)
        GTEST_SKIP() << "the unprivileged case did not run: " << whyNot;
}

TEST_F(UpdaterErrorTextTest, BundleOnAnotherMountIsNamedByItsPosixPath)
{
    // An 8 MB tmpfs at "mnt" stands for another volume. It is unmounted when the test ends.
    test::StTmpfs mount(fTemp.Path("mnt"), "size=8m");
    if (!mount.IsMounted())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string mnt = fTemp.Path("mnt");
    // The texts must hold neither of the internal forms nor the "mnt:" text.
    const std::vector<std::string> internalForms = {InternalForm(fTemp.Path()), InternalForm(mnt), "mnt:"};

    // A bundle under the mount that does not exist yet.
    UpdaterRun run = Run({"--log-dir", fTemp.Path("logs"), mnt + "/Apps/App.app", fTemp.Path("New.app")}, true);
    ExpectWordsAndPosixPaths(run, "The application to update cannot be found at '" + mnt + "/Apps/App.app/'.", true,
                             internalForms);

    // A volume that refuses the copy: the install fails, and says why.
    test::MakeSampleApp(fTemp, "mnt/App.app", "old");
    // Remounted read-only after the bundle was made, so the install cannot write there.
    ASSERT_TRUE(mount.MakeReadOnly());
    run = Run({"--log-dir", fTemp.Path("logs"), mnt + "/App.app", fTemp.Path("New.app")}, true);
    ExpectWordsAndPosixPaths(run, "The up-to-date application could not be installed at '" + mnt + "/App.app/'.", true,
                             internalForms);
    // The log gives the native reason of the refused copy.
    EXPECT_NE(std::string::npos, run.log.find("Reason: Read-only file system.")) << run.log;
    // The failed install left the old bundle as it was.
    EXPECT_EQ("old", fTemp.ReadFile("mnt/App.app/Contents/content.txt"));
}

// Each line of a log text is one entry of the writer: "<n> <time> [<source>] <LEVEL> - ...",
// the numbers consecutive. The offending line otherwise.
std::string LineThatIsNoEntry(const std::string& log)
{
    // The number of the last entry accepted. 0 before the first line.
    unsigned long long previous = 0;
    size_t start = 0;
    // Only text ending in a line break is checked here. A remainder without one is handled after
    // the loop.
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = log.substr(start, end - start);
        size_t blank = line.find(' ');
        // The line must start with at least one digit, and only digits may come before its first
        // blank.
        bool numbered = blank != std::string::npos && blank > 0 &&
                        line.find_first_not_of("0123456789") == blank;
        unsigned long long number = numbered ? std::stoull(line.substr(0, blank)) : 0;
        // A new file (a new run) starts again from 1.
        bool next = numbered && (number == previous + 1 || number == 1);
        // For a line starting "12 ", the blank is at 2. The check then needs '-' at 7, 'T' at 13
        // and " [" at 26 and 27, so the line must be longer than 27 characters.
        bool shaped = next && line.size() > blank + 25 && line[blank + 5] == '-' && line[blank + 11] == 'T' &&
                      line.compare(blank + 24, 2, " [") == 0;
        // The first line that is not an entry is returned as it stands.
        if (!shaped)
            return line;
        previous = number;
    }
    // Empty when the log is empty or ends in a line break. Otherwise the trailing text is returned
    // even if it is well formed, so every entry must end its line.
    return start == log.size() ? std::string() : log.substr(start);
}

TEST_F(UpdaterErrorTextTest, ControlsInPathsAreShownAndLoggedEscaped)
{
    // The name holds a line break followed by text shaped like a whole log entry, and a terminal
    // escape sequence. Written raw, it would add a forged entry to the log and reach the terminal.
    const std::string forged = "New\n1 2026-01-01T00:00:00.000 [X] INFO - forged\x1B[2J.app";
    // The same name as it must appear: the line break as backslash-n and the escape character as
    // "\x1B".
    const std::string escaped = "New\\n1 2026-01-01T00:00:00.000 [X] INFO - forged\\x1B[2J.app";
    // A bundle whose name holds a carriage return and a line break, updated for real in the second
    // case.
    const std::string aside = "Ap\rp\n.app";
    test::MakeSampleApp(fTemp, aside, "old");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        std::string shown;   // empty: nothing shown
        std::string logged;  // in one line of the log
    } cases[] = {
        {"a missing up-to-date bundle whose name forges a log line",
         {"--log-dir", fTemp.Path("logs"), fTemp.Path("App.app"), fTemp.Path(forged)}, 2,
         "The up-to-date application cannot be found at '" + fTemp.Path(escaped) + "/'.",
         "ERROR - The up-to-date application cannot be found at '" + fTemp.Path(escaped) + "/'."},
        {"an application updated at a path with a line break",
         {"--log-dir", fTemp.Path("logs"), fTemp.Path(aside), fTemp.Path("New.app")}, 0, "",
         "Restarting installed application (open -a \"" + fTemp.Path("Ap\\rp\\n.app") + "/\")"},
    };
    for (const Case& c : cases) {
        for (bool withNoticeFolder : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (withNoticeFolder ? ", notice" : ", standard error"));
            // Each run starts with fresh notices and logs folders, so every check below sees this
            // run only.
            UpdaterRun run = Run(c.args, withNoticeFolder);
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == c.exitCode) << run.status;
            // No line break from the name may split the log: every line must still be a numbered
            // entry.
            EXPECT_EQ("", LineThatIsNoEntry(run.log)) << run.log;
            EXPECT_NE(std::string::npos, run.log.find(c.logged)) << run.log;
            if (c.shown.empty()) {
                // The successful update shows no notice and writes nothing to standard error.
                EXPECT_EQ("", run.shown);
                continue;
            }
            // The notice's file is JSON, which writes a backslash as two (and
            // a raw line break as a backslash and an "n").
            std::string expected = c.shown;
            // Each backslash is doubled for the JSON form. at += 2 moves past the inserted one and
            // the original, so "\\n" becomes "\\\\n" and not a run of ever more backslashes.
            for (size_t at = 0; withNoticeFolder && (at = expected.find('\\', at)) != std::string::npos; at += 2)
                expected.insert(at, 1, '\\');
            EXPECT_NE(std::string::npos, run.shown.find(expected)) << run.shown;
            // A raw line break followed by the forged entry's number would mean the forged entry
            // made it into the shown text.
            EXPECT_EQ(std::string::npos, run.shown.find("\n1 2026")) << run.shown;
            EXPECT_EQ(std::string::npos, run.shown.find('\x1B')) << run.shown;
        }
        // Made again after each case, so the next case gets a fresh up-to-date bundle whatever the
        // run did with this one.
        test::MakeSampleApp(fTemp, "New.app", "new");
    }
}

TEST_F(UpdaterErrorTextTest, FailuresUsersMeetAreShownWithTheirReason)
{
    // A mount to be made read-only, and a small one meant to run out of space.
    test::StTmpfs readOnly(fTemp.Path("ro"), "size=4m");
    test::StTmpfs small(fTemp.Path("small"), "size=256k");
    if (!readOnly.IsMounted() || !small.IsMounted())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    test::MakeSampleApp(fTemp, "ro/App.app", "old");
    // The log folder made on the mount before it turns read-only.
    fTemp.MakeFolder("ro/logs");
    ASSERT_TRUE(readOnly.MakeReadOnly());
    test::MakeSampleApp(fTemp, "small/App.app", "old");
    // Installed onto the small mount, the case expects this bundle to fail for lack of space.
    test::MakeLargeApp(fTemp, "Large.app", "large", 200);
    // A log folder there, in which the updater's user can make nothing.
    fTemp.MakeFolder("closed");
    // Mode 0755 on a folder owned by the test's user: the unprivileged run can read it but make
    // nothing in it.
    chmod(fTemp.Path("closed").c_str(), 0755);

    const std::string logs = fTemp.Path("logs");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool unprivileged;
        std::string expected;
        // The full-disk case checks the wording only up to "Reason: ". Its native words vary, so
        // only this word must follow.
        std::string reasonWord = "";  // also shown after "Reason: "
    } cases[] = {
        {"an application on a read-only mount",
         {"--log-dir", logs, fTemp.Path("ro/App.app"), fTemp.Path("New.app")}, false,
         "The up-to-date application could not be installed at '" + fTemp.Path("ro/App.app") +
             "/'. Reason: Read-only file system."},
        {"an application on a full disk", {"--log-dir", logs, fTemp.Path("small/App.app"), fTemp.Path("Large.app")},
         false,
         "The up-to-date application could not be installed at '" + fTemp.Path("small/App.app") + "/'. Reason: ",
         "space"},
        {"a log folder on a read-only mount",
         {"--log-dir", fTemp.Path("ro/logs"), fTemp.Path("App.app"), fTemp.Path("New.app")}, false,
         "The log file cannot be started in the folder '" + fTemp.Path("ro/logs") +
             "/'. Reason: Read-only file system."},
        {"a log folder of another user",
         {"--log-dir", fTemp.Path("closed"), fTemp.Path("App.app"), fTemp.Path("New.app")}, true,
         "The log file cannot be started in the folder '" + fTemp.Path("closed") + "/'. Reason: Permission denied."},
    };
    std::string whyNot;
    const bool unprivilegedRuns = RunEachCase(cases, whyNot, [&](const Case& c, const UpdaterRun& run) {
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2) << run.status;
        size_t at = run.shown.find(c.expected);
        EXPECT_NE(std::string::npos, at) << run.shown;
        if (at != std::string::npos && !c.reasonWord.empty()) {
            // Searched only after the expected sentence, so that the word counts only when it
            // belongs to the reason.
            EXPECT_NE(std::string::npos, run.shown.find(c.reasonWord, at + c.expected.size())) << run.shown;
        }
    });
    // None of the failures changed an application.
    EXPECT_EQ("old", fTemp.ReadFile("ro/App.app/Contents/content.txt"));
    EXPECT_EQ("old", fTemp.ReadFile("small/App.app/Contents/content.txt"));
    EXPECT_EQ("old", fTemp.ReadFile("App.app/Contents/content.txt"));
    if (!unprivilegedRuns)
        GTEST_SKIP() << "the unprivileged case did not run: " << whyNot;
}

TEST_F(UpdaterErrorTextTest, ALogThatCannotBeWrittenIsSaid)
{
    test::StTmpfs full(fTemp.Path("full"), "size=64k");
    if (!full.IsMounted())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // The disk takes the log file, but none of its lines.
    fTemp.WriteFile("full/filler", std::string(64 * 1024, 'x'));
    // The file's name, between the folder and the rest of the sentence, is not known in advance,
    // so the sentence is checked in two parts.
    const std::string notWritten = "The log file '" + fTemp.Path("full") + "/";
    const std::string because = "' could not be written. Reason: No space left on device.";

    // An update that succeeds stands, and keeps its code; the missing log is said.
    UpdaterRun run = Run({"--log-dir", fTemp.Path("full"), fTemp.Path("App.app"), fTemp.Path("New.app")}, false);
    // A log that cannot be written does not turn a successful update into a failure.
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_EQ("new", fTemp.ReadFile("App.app/Contents/content.txt"));
    // No notice folder here, so shown is standard error.
    EXPECT_NE(std::string::npos, run.shown.find(notWritten)) << run.shown;
    EXPECT_NE(std::string::npos, run.shown.find(because)) << run.shown;
    // The run created exactly one log file, and it stayed empty.
    std::vector<std::string> files = fTemp.List("full");
    std::erase(files, "filler");
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ("", fTemp.ReadFile("full/" + files[0]));

    // A failed one says it in its notice, in place of sending the user to the file.
    run = Run({"--log-dir", fTemp.Path("full"), fTemp.Path("App.app"), fTemp.Path("Away.app")}, true);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2) << run.status;
    EXPECT_NE(std::string::npos, run.shown.find("The up-to-date application cannot be found")) << run.shown;
    // The notice itself says the log could not be written.
    EXPECT_NE(std::string::npos, run.shown.find(because)) << run.shown;
    // The notice does not send the user to a log file that holds nothing.
    EXPECT_EQ(std::string::npos, run.shown.find("More information")) << run.shown;
    // Said once, in the notice, and not again on standard error.
    EXPECT_EQ("", fTemp.ReadFile("stderr.txt")) << "said once, in the notice";
}

// The text of each notice file of temp's folder (a notice without a title
// bears its text as its title), read by a JSON reader of its own, which
// refuses text that is not UTF-8; one after the other.
std::vector<std::string> NoticeMessages(const test::TempFolder& temp, const std::string& folder)
{
    std::vector<std::string> messages;
    for (const std::string& name : temp.List(folder)) {
        // Only ".json" files are notices. Any other file is skipped, and names under five
        // characters cannot end in ".json".
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0)
            continue;
        // The parse throws on a file that is not valid JSON or holds text that is not UTF-8. The
        // test wraps the call in ASSERT_NO_THROW.
        nlohmann::json notice = nlohmann::json::parse(temp.ReadFile(folder + "/" + name));
        // at throws when either key is missing, so every notice must carry both.
        messages.push_back(notice.at("title").get<std::string>() + notice.at("message").get<std::string>());
    }
    return messages;
}

// A name holding a backslash and an "n" and one holding a line break were
// shown alike; each text is escaped once, where it is shown, so that they
// read differently in the notice and in the log (a text escaped twice would
// show the backslash doubled twice).
TEST_F(UpdaterErrorTextTest, ABackslashAndALineBreakReadDifferently)
{
    struct Case {
        const char* what;
        std::string name;   // of the missing up-to-date bundle
        std::string shown;  // as the notice's message and the log show it
    } cases[] = {
        {"a backslash and an n", "A\\nB.app", "A\\\\nB.app"},
        {"a line break", "A\nB.app", "A\\nB.app"},
        {"a backslash before a line break", "A\\\nB.app", "A\\\\\\nB.app"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdaterRun run = Run({"--log-dir", fTemp.Path("logs"), fTemp.Path("App.app"), fTemp.Path(c.name)}, true);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2) << run.status;
        const std::string sentence = "The up-to-date application cannot be found at '" + fTemp.Path(c.shown) + "/'.";
        std::vector<std::string> messages;
        ASSERT_NO_THROW(messages = NoticeMessages(fTemp, "notices"));
        // Exactly one notice per failed run.
        ASSERT_EQ(1u, messages.size()) << run.shown;
        // The sentence must open the text, followed by a CRLF and the pointer to the log file.
        EXPECT_EQ(0u, messages[0].find(sentence + "\r\nMore information is available in the log file '"))
            << messages[0];
        // The log line ends with " ()" and a line break. The sentence was escaped there only once,
        // like in the notice.
        EXPECT_NE(std::string::npos, run.log.find("ERROR - " + sentence + " ()\n")) << run.log;
        // The escaped names leave every log line a whole entry.
        EXPECT_EQ("", LineThatIsNoEntry(run.log)) << run.log;
    }
}

TEST_F(UpdaterErrorTextTest, EachMessageUsersMeetSaysWhy)
{
    // A short helper for paths inside the temporary folder.
    const auto P = [this](const std::string& name) { return fTemp.Path(name); };
    // An up-to-date bundle refused by the check, and one that cannot start.
    test::MakeSampleApp(fTemp, "Out.app", "new");
    fTemp.WriteFile("real.plist", fTemp.ReadFile("Out.app/Contents/Info.plist"));
    unlink(P("Out.app/Contents/Info.plist").c_str());
    fTemp.MakeLink("Out.app/Contents/Info.plist", P("real.plist"));
    test::MakeSampleApp(fTemp, "Climbing.app", "new");
    // An executable name that climbs out of the MacOS folder.
    fTemp.WriteFile("Climbing.app/Contents/Info.plist",
                    "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>CFBundleExecutable</key>\n"
                    "\t<string>../MacOS/x</string>\n</dict>\n</plist>\n");
    // The script names an interpreter that does not exist. Starting it fails with "No such file or
    // directory", which the restart case expects.
    test::MakeSampleApp(fTemp, "NoStart.app", "new", "#!/nonexistent/sh\n");
    // Root's bundle whose executable others may run but not read (nor copy).
    test::MakeSampleApp(fTemp, "Secret.app", "new", "#!/bin/sh\n", 0711);
    // The unprivileged user's own application, and folders it cannot write.
    for (const char* folder : {"user", "user/logs"})
        fTemp.MakeFolder(folder);
    // The unprivileged user's own application, made over to that user below together with its
    // folders.
    test::MakeSampleApp(fTemp, "user/App.app", "old");
    ::nftw(
        P("user").c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) {
            // Each entry walked gets the unprivileged user's ids. FTW_PHYS, passed below, keeps
            // links from being followed, and lchown changes the link itself.
            const auto [user, group] = test::NobodyIds();
            return ::lchown(path, user, group);
        },
        16, FTW_PHYS);
    // Owned by the test's user with mode 0755, so the unprivileged run cannot write its notice
    // there.
    fTemp.MakeFolder("closed-notices", 0755);
    // A file given as the notice folder.
    fTemp.WriteFile("plain", "x");

    const std::string logs = P("logs");
    // The failure sentence shared by the cases that point at the missing Away.app.
    const std::string missing = "The up-to-date application cannot be found at '" + P("Away.app") + "/'.";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        RunOptions options;
        bool bothWays;                     // also without a notice folder (shown on standard error)
        std::vector<std::string> shown;    // each in the shown text, and in the log when logged
        bool logged;
        std::vector<std::string> said;     // each on standard error
    };
    // Each of these holds RunOptions' defaults except the fields set just below.
    RunOptions unprivileged, closedNotices, fileNotices, yes;
    unprivileged.unprivileged = true;
    closedNotices.unprivileged = true;
    closedNotices.noticeFolder = P("closed-notices");
    fileNotices.noticeFolder = P("plain");
    // "3" answers each notice with the other choice that the "yes" case's name stands for: opening
    // the log.
    yes.answer = "3";
    // PATH is only the "open" folder, so no xdg-open is found when the log is to be opened.
    yes.path = BKIT_OPEN_FOLDER;  // and no xdg-open
    const Case cases[] = {
        {"an up-to-date bundle whose information list leads out of it",
         {"--log-dir", logs, P("App.app"), P("Out.app")}, {}, true,
         {"The up-to-date application at '" + P("Out.app") +
          "/' was refused: once installed, it could not be started. Reason: the information list '" + P("Out.app") + "/Contents/Info.plist' leads out of the bundle '" +
          P("Out.app") + "'."},
         true, {}},
        {"an up-to-date bundle whose executable name climbs",
         {"--log-dir", logs, P("App.app"), P("Climbing.app")}, {}, true,
         {"The up-to-date application at '" + P("Climbing.app") +
          "/' was refused: once installed, it could not be started. Reason: the executable name '../MacOS/x' of '" + P("Climbing.app") + "' is not a plain file name."},
         true, {}},
        {"a restart that fails", {"--log-dir", logs, P("App.app"), P("NoStart.app")}, {}, true,
         {"The updated application '" + P("App.app") + "/' could not be restarted. Reason: cannot start '" +
          P("App.app/Contents/MacOS/app") + "': No such file or directory."},
         true, {}},
        {"a notice folder that is a file", {"--log-dir", logs, P("App.app"), P("Away.app")}, fileNotices, false, {},
         false,
         {"The notice could not be written to the folder '" + P("plain") +
              "' (BKIT_NOTICE_DIR). Reason: Not a directory.",
          missing}},
        {"a notice folder the user cannot write", {P("user/App.app"), P("Away.app")}, closedNotices, false, {},
         false,
         {"The notice could not be written to the folder '" + P("closed-notices") +
              "' (BKIT_NOTICE_DIR). Reason: Permission denied.",
          missing}},
        {"an executable the user cannot read",
         {"--log-dir", P("user/logs"), P("user/App.app"), P("Secret.app")}, unprivileged, true,
         {"The file couldn't be opened because you don't have permission to view it.",
          "'" + P("Secret.app/Contents/MacOS/app") + "'"},
         false, {}},
        {"a notice answered Yes without a program to open the log", {"--log-dir", logs, P("App.app"), P("Away.app")},
         yes, false, {missing}, true,
         {"The log file '" + logs + "/",
          "_1.txt' could not be opened. Reason: no program named xdg-open, which opens files, was found on PATH."}},
    };
    // Prepared before the loop. Its reason is kept in fWhyNot for the skip at the end.
    const bool unprivilegedRuns = PrepareUnprivilegedRuns(fWhyNot);
    for (const Case& c : cases) {
        if (c.options.unprivileged && !unprivilegedRuns)
            continue;
        for (bool withNoticeFolder : {true, false}) {
            // Cases whose point lies in the notice folder or in the answer run only with it.
            if (!withNoticeFolder && !c.bothWays)
                continue;
            SCOPED_TRACE(std::string(c.what) + (withNoticeFolder ? ", notice" : ", standard error"));
            // Removes App.app and the "_old0001" copies that an earlier run may have left, so each
            // run starts alike.
            for (const char* name : {"App.app", "App_old0001.app", "user/App_old0001.app"})
                test::TempFolder::RemoveTree(P(name));
            test::MakeSampleApp(fTemp, "App.app", "old");
            RunOptions options = c.options;
            // The case's options with this pass's choice of notice folder.
            options.withNoticeFolder = withNoticeFolder;
            UpdaterRun run = Run(c.args, options);
            // Each of these runs fails, and the updater exits with 2.
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2) << run.status;
            for (const std::string& text : c.shown) {
                EXPECT_NE(std::string::npos, run.shown.find(text)) << text << "\nin: " << run.shown;
                // Logged cases must also carry each shown text in the log.
                if (c.logged) {
                    EXPECT_NE(std::string::npos, run.log.find(text)) << text << "\nin: " << run.log;
                }
            }
            // The texts said on standard error, for example a notice that could not be written,
            // along with the failure it was meant to show.
            for (const std::string& text : c.said) {
                EXPECT_NE(std::string::npos, run.err.find(text)) << text << "\nin: " << run.err;
                if (c.logged) {
                    EXPECT_NE(std::string::npos, run.log.find(text)) << text << "\nin: " << run.log;
                }
            }
        }
    }
    // The unprivileged user's application was never replaced: each of its runs failed.
    EXPECT_EQ("old", fTemp.ReadFile("user/App.app/Contents/content.txt"));
    // Reported last, after the cases that could run.
    if (!unprivilegedRuns)
        GTEST_SKIP() << "the unprivileged cases did not run: " << fWhyNot;
}

}  // namespace
}  // namespace bkit
