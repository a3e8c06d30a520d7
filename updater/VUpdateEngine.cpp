// VUpdateEngine.cpp - start-up, the run of one update, its log, its failure notice, logging and error raisers.
#include "updater/VUpdateEngine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "basekit/bags/VValueBag.h"
#include "basekit/files/VFolder.h"
#include "basekit/json/VJSONObject.h"
#include "basekit/json/VJSONValue.h"
#include "basekit/platform/DefaultApplication.h"
#include "basekit/platform/PosixError.h"
#include "basekit/platform/SystemNotice.h"
#include "basekit/runtime/VComponentManager.h"
#include "basekit/runtime/VErrorBase.h"
#include "basekit/runtime/VErrorContext.h"
#include "basekit/runtime/VLog4jMsgFileLogger.h"
#include "basekit/runtime/VSystem.h"
#include "basekit/runtime/VTask.h"
#include "basekit/text/ControlEscapes.h"
#include "basekit/text/PathBytes.h"
#include "basekit/text/VIntlMgr.h"
#include "basekit/values/VTime.h"
#include "basekit/xml/VLocalizationManager.h"
#include "basekit/xml/VUTIManager.h"
#include "updater/VUpdateEngineErrorText.h"

using namespace bkit;

VUpdateEngine::VUpdateEngine() = default;

namespace {

const OsType kLocalizedSignatures[] = {kBKIT_SIGNATURE, MakeOsType("xmlc"), MakeOsType("PW32"), kUpdaterSignature};

}  // namespace

VUpdateEngine::~VUpdateEngine()
{
    _UnlockInstallFolder();
    if (fLocalizationManager != nullptr) {
        // The registries hold plain pointers: they let go before the manager does.
        for (OsType signature : kLocalizedSignatures) {
            if (VErrorBase::GetLocalizer(signature) == fLocalizationManager)
                VErrorBase::UnregisterLocalizer(signature);
        }
        VUTIManager::GetUTIManager()->SetLocalizationManager(nullptr);
        if (GetLocalizer() == fLocalizationManager)
            SetLocalizer(nullptr);
        ReleaseRefCountable(&fLocalizationManager);
    }
    _DeInitLog();
}

bool VUpdateEngine::Init(uint32_t flags)
{
    bool ok = VProcessIPC::Init(flags);
    if (ok)
        _InitLocalizationManager();
    return ok;
}

bool VUpdateEngine::_InitLocalizationManager()
{
    if (fLocalizationManager != nullptr)
        return true;
    VFolder* bundle = RetainFolder(kProcessFolderBundle);
    uint32_t dialect = VComponentManager::GetLocalizationLanguage(bundle, true, 0);
    fLocalizationManager = new VLocalizationManager(dialect);
    if (bundle != nullptr)
        fLocalizationManager->LoadDefaultLocalizationFoldersForComponentOrPlugin(bundle);
    SetLocalizer(fLocalizationManager);
    VUTIManager::GetUTIManager()->SetLocalizationManager(fLocalizationManager);
    for (OsType signature : kLocalizedSignatures)
        VErrorBase::RegisterLocalizer(signature, fLocalizationManager);
    ReleaseRefCountable(&bundle);
    return true;
}

void VUpdateEngine::DoQuit()
{
    _DeInitLog();
}

void VUpdateEngine::QuitAsynchronously(const VString* text)
{
    VProcessIPC::QuitAsynchronously(text);
    // Nobody may be left to answer (a shutdown, a service manager).
    platform::SetNoticeWaitsEnded(true);
}

void VUpdateEngine::_DeInitLog()
{
    if (ILogger* logger = GetLogger())
        logger->Flush();
    if (fLogFile != nullptr) {
        // Stopped, the writer names no file.
        VString path = _LogFilePosixPath();
        fLogFile->Stop();
        // A run that succeeded but kept no log (a full disk) must not pass
        // for one that did; the update itself stands, and so does its code.
        int err = fLogFile->GetWriteError();
        if (err != 0 && !fLogWriteFailureShown && !path.IsEmpty()) {
            std::string line = to_string(EscapeControls(LogNotWrittenText(path, err))) + "\n";
            // By descriptor: a run that answered its caller closed the stream.
            ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
            (void)ignored;
        }
        delete fLogFile;
        fLogFile = nullptr;
    }
}

VString VUpdateEngine::_LogFilePosixPath() const
{
    VString posix;
    if (fLogFile == nullptr || !fLogFile->IsStarted())
        return posix;
    // The file this run wrote: number 1 may be an earlier run's, or full.
    VFilePath path;
    fLogFile->GetLogFolderPath(path);
    VString name;
    fLogFile->GetCurrentLogFileName(name);
    path.ToSubFile(name);
    path.GetPosixPath(posix);
    return posix;
}

namespace {

void NowTexts(VString& date, VString& time)
{
    VTime now;
    VTime::Now(now);
    now.FormatByOS(date, time, false);
}

}  // namespace

void VUpdateEngine::DoRun()
{
    StErrorContextInstaller context(true, true);

    bool logStarted = _InitLog();
    if (!logStarted && context.GetLastError() != VE_OK)
        fSilent = false;  // a log that cannot start always leads to a notice

    VString date, time;
    NowTexts(date, time);
    LogInfo("Updater starting - %S - %S", &date, &time);

    if (context.GetLastError() == VE_OK)
        _ApplyUpdate();

    DumpErrorStack(context.GetContext(), true);

    NowTexts(date, time);
    if (context.GetLastError() != VE_OK) {
        LogInfo("Update failed - %S - %S", &date, &time);
        if (!fSilent)
            _ShowFailureNotice(context.GetContext());
    } else {
        LogInfo("Update successful - %S - %S", &date, &time);
    }
    // The process logger logs the errors again as they leave the run: in the
    // words this run used.
    KeepErrorTexts(context.GetContext());
}

void VUpdateEngine::_ApplyUpdate()
{
    StErrorContextInstaller context(true, true);

    // A name whose set-aside name would not fit is refused before anything
    // is copied or moved: a run that failed half-way would leave the old
    // bundle beside the new one under a name no later run can give it.
    for (const VFilePath* app : {&fOutdatedApp, &fInstallApp}) {
        VString name;
        if (!app->IsValid())
            continue;
        app->GetFolderName(name, true);
        const size_t length = PathBytesFromText(name).size();
        if (length > kLongestAppName) {
            VString path, lengthText, limitText;
            app->GetPath(path);
            lengthText.FromCString(std::to_string(length).c_str());
            limitText.FromCString(std::to_string(kLongestAppName).c_str());
            StThrowError<> error(VE_UPDATER_NAME_TOO_LONG);
            error->SetString(VString("path"), path);
            error->SetString(VString("length"), lengthText);
            error->SetString(VString("limit"), limitText);
            return;
        }
    }

    // One run at a time changes an application's folder, each holding its
    // lock only while it does: a run waiting for its caller below holds up
    // no other. A run stopped between the two renames of a swap left the
    // application in its work folder; whatever this run was started for, it
    // goes back to its path before anything is checked.
    VFilePath folderPath(fInstallApp);
    if (fInstallApp.IsValid() && folderPath.ToParent().IsValid() && VFolder(folderPath).Exists()) {
        if (!_LockInstallFolder(folderPath))
            return;
        if (!_LockStillHeld())
            return;
        _ClearStoppedWorkFolders(folderPath);
        if (!_LockStillHeld())
            return;
        _UnlockInstallFolder();
    }

    VFolder outdated(fOutdatedApp);
    VFolder upToDate(fUpToDateApp);
    if (!outdated.Exists())
        ThrowErrorWithPath(VE_UPDATER_OUTDATED_APP_MISSING, fOutdatedApp);
    // A folder that is no application would be swapped in, and only its
    // restart would fail, with the working application set aside. A reason
    // means something is there: it is refused, not missing.
    std::string whyNot;
    if (!_IsApplicationBundle(fUpToDateApp, &whyNot)) {
        ThrowErrorWithPath(whyNot.empty() ? VE_UPDATER_UPTODATE_APP_MISSING : VE_UPDATER_UPTODATE_APP_REFUSED,
                           fUpToDateApp, whyNot);
    }
    if (context.GetLastError() != VE_OK)
        return;

    if (fClientInfoFile.IsValid() && fClientInfoFile.IsFile()) {
        if (!_FinishClientCustomization())
            return;
    }

    if (fLogProgressToCaller) {
        errno = 0;
        bool written = fprintf(stdout, "%s,%d\n", "waitquit", -1) >= 0;
        written = fflush(stdout) == 0 && written;
        // A caller that no longer reads loses the line; the update goes on.
        if (!written)
            LogError("Progress line to the caller not written (%s)", strerror(errno != 0 ? errno : EIO));
        fclose(stdin);
        fclose(stdout);
        fclose(stderr);
        // The descriptors stay taken (by /dev/null): a file opened later, a
        // copied one among them, must never become standard output, where
        // the quit-signal handler writes its line.
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
        fLogProgressToCaller = false;
    }

    LogInfo("Waiting for external process to quit");
    _WaitForPidToQuit();
    if (context.GetLastError() != VE_OK) {
        LogError("External process wait failed");
        _ThrowError(VE_UPDATER_WAIT_FAILED);
        return;
    }

    LogInfo("Proceeding with up-to-date application install...");
    VFolder install(fInstallApp);
    // The swap takes the lock again and lets it go once the new bundle
    // stands at its path: the restart and the Trash move of the old bundle,
    // which waits in the run's own work folder, change nothing another run
    // looks at.
    const bool installed = _SwapApplications(outdated, upToDate, install);
    if (!installed || context.GetLastError() != VE_OK) {
        LogError("Up-to-date application install failed");
        // Another item at the path is told as it is, with where each item
        // stands; a run that lost its lock stopped, one that could not take
        // it tried nothing, and one on a file system that empties renamed
        // folders changed nothing, and each says so: nothing failed; any
        // other failure as one of the install.
        if (!fLockLost && !fLockRefused && !fRenamesEmptyFolders &&
            !TellsSwapAtPath(context.GetLastError()))
            ThrowErrorWithPath(VE_UPDATER_INSTALL_FAILED, fInstallApp);
        _FinishWithOldBundle(false);
        // Where the old bundle is when not at its path, and what the next
        // run does with it, is what the notice says last.
        _ThrowOldBundlePlace();
        return;
    }

    LogInfo("Proceeding with up-to-date application restart...");
    _LaunchApplication(fInstallApp);
    const bool restarted = context.GetLastError() == VE_OK;
    if (!restarted)
        LogError("Up-to-date application restart failed");
    else
        LogInfo("Up-to-date application restarted");
    // Done with the old bundle: in the Trash, deleted, or kept beside the
    // application where a failed restart leaves it for the user, each said.
    // Only a run stopped before now leaves its work folder, and the bundle
    // in it, to the next run.
    _FinishWithOldBundle(restarted);
}

bool VUpdateEngine::_InitLog()
{
    if (!fLogFolder.IsValid() || !fLogFolder.IsFolder())
        return false;
    VFolder* folder = new VFolder(fLogFolder);
    if (!folder->Exists() && folder->CreateRecursive() != VE_OK) {
        folder->Release();
        return false;
    }
    int16_t year, month, day, hour, minute, second, millisecond;
    VTime now;
    VTime::Now(now);
    now.GetLocalTime(year, month, day, hour, minute, second, millisecond);
    char name[64];
    snprintf(name, sizeof(name), "%04d-%02d-%02d_%02d-%02d-%02d_log", year, month, day, hour, minute, second);
    fLogFile = new VLog4jMsgFileLogger(folder, VString(name));
    folder->Release();
    fLogFile->Start();
    if (!fLogFile->IsStarted()) {
        // Why no file could be made there (a read-only disk, a folder of
        // another user) is what the user needs to mend it.
        StThrowError<> error(VE_UPDATER_LOG_FAILED, PosixErrorFromErrno(fLogFile->GetStartError()));
        VString path;
        fLogFolder.GetPath(path);
        error->SetString(VString("path"), path);
    }
    return fLogFile->IsStarted();
}

void VUpdateEngine::_ShowFailureNotice(VErrorContext* context)
{
    // Each text is escaped here, where it is shown, once: the line break
    // between them is the notice's own.
    VString message = EscapeControls(FailureText(context));

    std::string logPath;
    VString logPathText;
    // A writer that could not start has no file to point at.
    if (fLogFile != nullptr && fLogFile->IsStarted()) {
        if (ILogger* logger = GetLogger())
            logger->Flush();
        VString posix = _LogFilePosixPath();
        if (int err = fLogFile->GetWriteError()) {
            // Pointing at a file without the run's lines would send the user
            // to an empty log.
            VString line = EscapeControls(LogNotWrittenText(posix, err));
            message.AppendPrintf("\r\n%S", &line);
            fLogWriteFailureShown = true;
        } else {
            logPath = PathBytesFromText(posix);
            logPathText = posix;
            VString line = LocalizeString(VString("MoreInformationsAvailableInLogFile"),
                                          VString("More information is available in the log file '{LogFilePath}'"));
            if (!line.IsNull() && !line.IsEmpty()) {
                VValueBag* values = new VValueBag;
                values->SetString("LogFilePath", EscapeControls(posix));
                line.Format(values, true);
                values->Release();
                message.AppendPrintf("\r\n%S", &line);
            }
        }
    }

    ENotificationResponse answer = eNotificationResponseNone;
    VSystem::DisplayNotification(VString(), message, kNotificationYesNo, &answer);
    if (answer == eNotificationResponseYes && !logPath.empty()) {
        std::string why;
        if (platform::OpenWithDefaultApplication(logPath.c_str(), &why) != VE_OK) {
            // The user asked for the log and sees nothing open: say why, to
            // the user and in the log itself.
            VString reason = PathTextFromBytes(why);
            VString text = LogNotOpenedText(logPathText, reason);
            LogError("%S", &text);
            std::string line = to_string(EscapeControls(text)) + "\n";
            ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
            (void)ignored;
        }
    }
}

// --- logging ---

void Log(EMessageLevel level, const char* format, va_list args)
{
    VString message;
    message.VPrintf(format, args);
    VProcess* process = VProcess::sInstance;
    ILogger* logger = process != nullptr ? process->GetLogger() : nullptr;
    if (logger == nullptr)
        return;
    VValueBag* bag = new VValueBag;
    ILoggerBagKeys::message.Set(bag, message);
    // An entry without a level is an entry of the key's default level.
    if (static_cast<int32_t>(level) != ILoggerBagKeys::level.GetDefault())
        ILoggerBagKeys::level.Set(bag, static_cast<int32_t>(level));
    ILoggerBagKeys::component_signature.Set(bag, kUpdaterSignature);
    logger->LogBag(bag);
    bag->Release();
}

void LogInfo(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Log(EML_Information, format, args);
    va_end(args);
}

void LogError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Log(EML_Error, format, args);
    va_end(args);
}

void LogDebug(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Log(EML_Debug, format, args);
    va_end(args);
}

void _LogError(VRefPtr<VErrorBase> error)
{
    if (!error)
        return;
    VString text = ErrorTextForUser(*error);
    LogError("%S", &text);
}

void DisplayMessage(const char* message)
{
    VString text;
    text.FromCString(message != nullptr ? message : "");
    VSystem::DisplayNotification(VString("Debug"), text, 0, nullptr);
}

void DumpErrorStack(VErrorContext* context, bool newestFirst)
{
    if (context == nullptr || context->IsEmpty())
        return;
    std::vector<ToldError> told = TellErrors(context);
    for (size_t i = 0; i < told.size(); ++i) {
        const ToldError& one = told[newestFirst ? told.size() - 1 - i : i];
        // A reason is told within the line of the error above it.
        if (!one.isReason)
            LogError("%S", &one.text);
    }
}

// --- error raisers ---

namespace {

VString PathText(const VFilePath& path)
{
    VString text;
    path.GetPath(text);
    return text;
}

}  // namespace

VError ThrowErrorWithPath(VError code, const VFilePath& path, const std::string& reason)
{
    if (code == VE_OK)
        return code;
    StThrowError<> error(code);
    error->SetString(VString("path"), PathText(path));
    if (!reason.empty()) {
        error->SetString(VString(kReasonParameter), PathTextFromBytes(reason));
    }
    return code;
}

VError ThrowErrorWithPaths(VError code, const VFilePath& src, const VFilePath& dst)
{
    if (code == VE_OK)
        return code;
    StThrowError<> error(code);
    error->SetString(VString("srcPath"), PathText(src));
    error->SetString(VString("dstPath"), PathText(dst));
    return code;
}

VError ThrowServiceError(VError code, const VString& name)
{
    if (code == VE_OK)
        return code;
    StThrowError<> error(code);
    error->SetString(VString("ServiceName"), name);
    return code;
}
