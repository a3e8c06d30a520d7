// UpdaterFixture.h - the fixture of the updater's engine tests: a parsed command line, a swap, a whole update.
//
// UpdaterTest builds on UpdateEngineTest (UpdaterTestSupport.h): it parses
// a command line as the process would, swaps two sample bundles as the
// install does, runs a whole update with a restart command that succeeds,
// and lists what a run left in the test's folder and in its Trash.
// StUpdaterWords registers the updater's words for its codes.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <iostream>
#include <string>
#include <vector>

#include "basekit/files/VFolder.h"
#include "basekit/platform/FaultSeam.h"
#include "basekit/process/VCommandLineParser.h"
#include "basekit/runtime/VErrorContext.h"
#include "basekit/text/PathBytes.h"
#include "basekit/xml/VLocalizationManager.h"
#include "process/ProcessTestSupport.h"
#include "updater/UpdaterTestSupport.h"
#include "updater/VUpdateEngine.h"
#include "updater/VUpdateEngineErrorText.h"

namespace bkit::test {

// The words of the updater's bundle (the built one, or a copy of it given by
// its program) for the updater's codes, while it lives.
class StUpdaterWords {
public:
    explicit StUpdaterWords(const std::string& program = BKIT_UPDATER_PROGRAM)
    {
        VFilePath bundlePath(PathTextFromBytes(program), FPS_POSIX);
        bundlePath.ToParent().ToParent().ToParent();
        VFolder bundle(bundlePath);
        fLoaded = fTexts->LoadDefaultLocalizationFoldersForComponentOrPlugin(&bundle);
        VErrorBase::RegisterLocalizer(kUpdaterSignature, fTexts.Get());
    }
    ~StUpdaterWords() { VErrorBase::UnregisterLocalizer(kUpdaterSignature); }
    StUpdaterWords(const StUpdaterWords&) = delete;
    StUpdaterWords& operator=(const StUpdaterWords&) = delete;
    bool IsLoaded() const { return fLoaded; }

private:
    VRefPtr<VLocalizationManager> fTexts = VRefPtr<VLocalizationManager>::Adopt(new VLocalizationManager(1033));
    bool fLoaded = false;
};

class UpdaterTest : public UpdateEngineTest {
protected:
    struct Parsed {
        int32_t result;
        std::string out;
        std::string err;
    };
    Parsed Parse(std::initializer_list<const char*> args)
    {
        // As the process reads its arguments: bytes, every one kept.
        std::vector<VString> list = {VString("updater")};
        for (const char* a : args)
            list.push_back(PathTextFromBytes(a));
        VCommandLineParser parser(list);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int32_t result = fEngine->DoParseCommandLine(parser);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        return {result, out, err};
    }

    void MakeApp(const std::string& name, const std::string& content, mode_t executableMode = 0755)
    {
        MakeSampleApp(fTemp, name, content, "#!/bin/sh\n", executableMode);
    }

    // Empties the test's folder and lays out the outdated Name.app ("old")
    // and the up-to-date New.app ("new"), for the next case of a table.
    void MakeAppsAfresh()
    {
        for (const std::string& name : fTemp.List(""))
            TempFolder::RemoveTree(fTemp.Path(name));
        MakeApp("Name.app", "old");
        MakeApp("New.app", "new");
    }

    // Lays out the outdated Apps/Name.app ("old") and the up-to-date
    // New.app ("new") in the test's folder.
    void MakeAppsInFolder()
    {
        ASSERT_TRUE(fTemp.MakeFolder("Apps"));
        MakeApp("Apps/Name.app", "old");
        MakeApp("New.app", "new");
    }

    // Swaps outdatedName for the bundle upToDateName; the old bundle, kept
    // beside the application under its free name as a run whose restart
    // failed keeps it, or null when nothing was installed. One that is to
    // stand for a run stopped right after its swap stays in the run's work
    // folder (the bundle returned is then the installed one).
    VRefPtr<VFolder> Swap(const std::string& upToDateName = "New.app", const std::string& outdatedName = "Name.app",
                          bool stopped = false)
    {
        VFolder outdated(fTemp.FolderPath(outdatedName)), upToDate(fTemp.FolderPath(upToDateName)),
            install(fTemp.FolderPath(outdatedName));
        if (!fEngine->_SwapApplications(outdated, upToDate, install))
            return VRefPtr<VFolder>();
        if (stopped)
            return VRefPtr<VFolder>::Adopt(new VFolder(install.GetPath()));
        const VFilePath kept = fEngine->_FreePathBeside();
        fEngine->_FinishWithOldBundle(false);
        return VRefPtr<VFolder>::Adopt(new VFolder(kept));
    }

    // The items of the test's folder, less the Trash's and the restart
    // command's folders.
    std::vector<std::string> Items()
    {
        std::vector<std::string> items = fTemp.List("");
        std::erase_if(items, [](const std::string& name) { return name == "xdg" || name == "bin"; });
        return items;
    }

    // The contents.txt of every bundle in the Trash, sorted.
    // What the home Trash and the top Trash of Apps hold, sorted.
    std::vector<std::string> TrashedContents()
    {
        std::vector<std::string> contents;
        const std::string top = "Apps/.Trash-" + std::to_string(getuid()) + "/files";
        for (const std::string& files : {std::string("xdg/Trash/files"), top})
            for (const std::string& name : fTemp.List(files))
                contents.push_back(fTemp.ReadFile(files + "/" + name + "/Contents/content.txt"));
        std::sort(contents.begin(), contents.end());
        return contents;
    }

    // The command line of an update of outdatedName by upToDateName, parsed,
    // and a restart command that succeeds, for _ApplyUpdate to run (PATH:
    // the test's bin first).
    void ReadyRun(const std::string& outdatedName, const std::string& upToDateName)
    {
        fTemp.MakeFolder("bin");
        fTemp.WriteFile("bin/open", "#!/bin/sh\nexit 0\n", 0755);
        ASSERT_EQ(0, Parse({fTemp.Path(outdatedName).c_str(), fTemp.Path(upToDateName).c_str()}).result);
    }

    // Empties the test's folder but Apps (and keep, when given) and Apps
    // itself, then lays out Apps/Name.app ("old"), New.app ("new") and
    // Newer.app ("newer"); with topTrash, a file at that name in Apps where
    // the mount's own Trash would be, so that old bundles go to the home
    // Trash the test reads.
    void LayOutApps(const std::string& topTrash, const std::string& keep = std::string())
    {
        for (const std::string& name : fTemp.List("")) {
            if (name != "Apps" && name != keep)
                TempFolder::RemoveTree(fTemp.Path(name));
        }
        for (const std::string& name : fTemp.List("Apps"))
            TempFolder::RemoveTree(fTemp.Path("Apps/" + name));
        if (!topTrash.empty())
            fTemp.WriteFile("Apps/" + topTrash, "not a Trash");
        MakeApp("Apps/Name.app", "old");
        MakeApp("New.app", "new");
        MakeApp("Newer.app", "newer");
    }

    // Runs the update ReadyRun readied in a child stopped (SIGKILL) right
    // before the n-th operation op, without the one-step exchange unless
    // oneStep; true when it was stopped, false when it ended first.
    bool RunStoppedAt(FaultOperation op, int n, bool oneStep)
    {
        pid_t child = fork();
        if (child == 0) {
            if (!oneStep)
                FaultSeam::ArmAlways(FaultOperation::kRenameFlag, EINVAL);
            FaultSeam::ArmStop(op, n);
            StErrorContextInstaller errors(true, true);
            StEnvironmentVariable path("PATH", fTemp.Path("bin") + ":/usr/bin:/bin");
            fEngine->_ApplyUpdate();
            _exit(0);
        }
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFSIGNALED(status);
    }

    // The whole update of outdatedName by upToDateName, as a run does it,
    // with a restart command that succeeds; the error it leaves.
    VError ApplyUpdate(const std::string& outdatedName, const std::string& upToDateName)
    {
        ReadyRun(outdatedName, upToDateName);
        StErrorContextInstaller errors(true, true);
        StEnvironmentVariable path("PATH", fTemp.Path("bin") + ":/usr/bin:/bin");
        fEngine->_ApplyUpdate();
        // A failed run's errors, oldest first, for the test's output: what
        // a failure under a loaded machine needs to be understood.
        fLastNotice.clear();
        if (errors.GetLastError() != VE_OK) {
            fLastNotice = PathBytesFromText(FailureText(errors.GetContext()));
            for (VErrorBase* error : errors.GetContext()->GetErrors()) {
                VString text = ErrorTextForUser(*error);
                std::cerr << "  run error: " << PathBytesFromText(text) << "\n";
            }
        }
        return errors.GetLastError();
    }
    std::string fLastNotice;  // the notice's text of ApplyUpdate's last run, if it failed
};

}  // namespace bkit::test
