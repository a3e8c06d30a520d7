// VDebugMgr.cpp - debug messages, failed assertions and thrown errors.
#include "basekit/runtime/VDebugMgr.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "basekit/bags/VValueBag.h"
#include "basekit/platform/BundleInfo.h"
#include "basekit/platform/filesafety/ProcessTable.h"
#include "basekit/runtime/ILogger.h"
#include "basekit/runtime/VErrorBase.h"
#include "basekit/runtime/VSystem.h"
#include "basekit/runtime/VTask.h"
#include "basekit/runtime/VTaskMgr.h"
#include "basekit/runtime/mac/XMacStackCrawl.h"
#include "basekit/text/VString.h"

namespace bkit {

// The one process-wide instance; as a static object its destructor runs while the process takes
// its statics down.
VDebugMgr VDebugMgr::sInstance;

namespace {

// The assert file is set aside once an append-opened file, measured by ftell at its end, holds at
// least this many bytes.
constexpr long kAssertFileSplitSize = 10485761;  // more than 10 MiB written
// Longer main-bundle or executable paths are cut to this many bytes before the extension is
// stripped and "_asserts.txt" appended.
constexpr size_t kMaxAssertPathLength = 4095;

// The calling task's debug context, when the task manager runs and the
// calling thread is a task.
VDebugContext* CurrentDebugContext()
{
    // Before the task manager is up, VTask::GetCurrent is not called at all, and callers act as on
    // a thread that is no task.
    if (!VTaskMgr::IsInited()) return nullptr;
    VTask* task = VTask::GetCurrent();
    return task ? &task->GetDebugContext() : nullptr;
}

// Sets the context's guard for a scope (when it was free).
class StDebugGuard {
public:
    // The context is kept only when EnterGuard answers true, so the destructor calls LeaveGuard
    // only for a guard this object really took; a report made while the task's guard is taken sees
    // IsHeld false and writes nothing.
    explicit StDebugGuard(VDebugContext* context) : fContext(context && context->EnterGuard() ? context : nullptr) {}
    ~StDebugGuard() { if (fContext) fContext->LeaveGuard(); }
    bool IsHeld() const { return fContext != nullptr; }

private:
    VDebugContext* fContext;
};

void WriteUTF8ToConsole(const VString& text)
{
    // Converted to UTF-8 and written to stderr with no newline added, so the caller's text must
    // carry its own.
    std::string utf8 = to_string(text);
    std::fputs(utf8.c_str(), stderr);
}

std::string LocalDate(const char* format)
{
    std::time_t now = std::time(nullptr);
    struct tm local;
    // localtime_r fills the caller's struct instead of a shared static one, so concurrent reports
    // do not overwrite each other's date.
    localtime_r(&now, &local);
    char text[256];
    // strftime answers 0 when the text does not fit in 256 bytes, which gives an empty string.
    size_t length = std::strftime(text, sizeof(text), format, &local);
    return std::string(text, length);
}

}  // namespace

VDebugMgr::~VDebugMgr()
{
    // Nothing is reported while the process takes its statics down.
    fMessagesEnabled = false;
    // The sets and the path are allocated only on first need, so each may still be null here.
    delete fIgnoredLocations;
    delete fIgnoredErrors;
    delete fAssertFilePath;
    // Nulled so that any later call allocates afresh instead of touching freed memory.
    fIgnoredLocations = nullptr;
    fIgnoredErrors = nullptr;
    fAssertFilePath = nullptr;
}

bool VDebugMgr::Init()
{
    // Only messages are switched on; the break and file switches keep their values.
    fMessagesEnabled = true;
    return true;
}

void VDebugMgr::DeInit()
{
    // Passing null releases the reference SetDebugMessageHandler took on the current handler.
    SetDebugMessageHandler(nullptr);
    fMessagesEnabled = false;
    fWriteAssertFile = false;
    // The path is freed under the assert-file mutex so that no concurrent writer reads it
    // meanwhile; fAssertFileOpened stays set, so a later write recomputes the path and appends.
    std::lock_guard<std::recursive_mutex> lock(fAssertFileMutex);
    delete fAssertFilePath;
    fAssertFilePath = nullptr;
}

void VDebugMgr::SetDebugMessageHandler(IDebugMessageHandler* handler)
{
    // Setting the same handler again changes nothing, so its reference count stays balanced.
    if (handler == fHandler) return;
    if (handler) handler->Retain();
    IDebugMessageHandler* previous = fHandler;
    fHandler = handler;
    // The old handler is released only after fHandler points at the new one, so a release that
    // destroys it never leaves fHandler dangling.
    if (previous) previous->Release();
}

// Each setter answers the previous value, so a scope can restore it: bool old =
// SetBreakOnAssert(false); ... SetBreakOnAssert(old);
bool VDebugMgr::SetBreakOnAssert(bool on) { return std::exchange(fBreakOnAssert, on); }
bool VDebugMgr::SetBreakOnDebugMsg(bool on) { return std::exchange(fBreakOnDebugMsg, on); }
bool VDebugMgr::SetBreakOnError(bool on) { return std::exchange(fBreakOnError, on); }
bool VDebugMgr::SetMessagesEnabled(bool on) { return std::exchange(fMessagesEnabled, on); }
bool VDebugMgr::SetLogInDebugger(bool on) { return std::exchange(fLogInDebugger, on); }
bool VDebugMgr::SetWriteAssertFile(bool on) { return std::exchange(fWriteAssertFile, on); }

void VDebugMgr::StartLowLevelMode()
{
    // Low-level mode belongs to the calling task; on a thread that is no task these calls do
    // nothing.
    if (VDebugContext* context = CurrentDebugContext()) context->StartLowLevelMode();
}

void VDebugMgr::StopLowLevelMode()
{
    if (VDebugContext* context = CurrentDebugContext()) context->StopLowLevelMode();
}

// --- debug messages ---

void VDebugMgr::DebugMsg(const char* format, va_list args)
{
    VDebugContext* context = CurrentDebugContext();
    // In low-level mode VString formatting, the logger and the assert file are all bypassed; the
    // raw format and arguments go to stderr through vfprintf.
    if (context && context->IsInLowLevelMode()) {
        // No toolbox formatting in low-level mode: the format goes out as is.
        if (fLogInDebugger && fDebuggerPresent) vfprintf_console(format, args);
        if (fBreakOnDebugMsg) Break();
        return;
    }
    VString message;
    // Formatted here, then handed to the VString overload, which makes every check of its own.
    message.VPrintf(format, args);
    DebugMsg(message);
}

void VDebugMgr::DebugMsg(const VString& message)
{
    // With messages off the context stays null, the guard is not held, and only the break check
    // below runs.
    VDebugContext* context = fMessagesEnabled ? CurrentDebugContext() : nullptr;
    StDebugGuard guard(context);
    if (guard.IsHeld()) {
        if (!context->IsInLowLevelMode()) {
            if (fWriteAssertFile) WriteToAssertFile(message, true, true);
            ILogger* logger = ILogger::GetProcessLogger();
            if (logger && logger->ShouldLog(EML_Debug)) {
                VString text(message);
                // One trailing newline is stripped for the logger's record only; the assert file
                // and console get the message as given.
                if (!text.IsEmpty() && text.GetCPointer()[text.GetLength() - 1] == u'\n')
                    text.Truncate(text.GetLength() - 1);
                // Adopt takes over the reference from new, so the bag is released when bag leaves
                // scope.
                VRefPtr<VValueBag> bag = VRefPtr<VValueBag>::Adopt(new VValueBag());
                ILoggerBagKeys::message.Set(bag.Get(), text);
                ILoggerBagKeys::level.Set(bag.Get(), EML_Debug);
                logger->LogBag(bag.Get());
            }
        }
        // Console output needs the guard but not normal mode, unlike the file and logger above.
        if (fLogInDebugger && fDebuggerPresent) WriteUTF8ToConsole(message);
    }
    // The break is checked even when the guard was not taken, so a nested message can still stop
    // in the debugger.
    if (fBreakOnDebugMsg) Break();
}

// --- assertions ---

bool VDebugMgr::_BreakOrQuit(int32_t reply)
{
    // Quit always ends the process; Break ends it only when no debugger is present. Abort never
    // returns, so true is answered only for Break with a debugger.
    if (reply == eDebugReplyQuit || (reply == eDebugReplyBreak && !fDebuggerPresent)) Abort();
    return reply == eDebugReplyBreak;
}

bool VDebugMgr::_IsLocationIgnored(const std::string& location)
{
    std::lock_guard<std::mutex> lock(fIgnoredMutex);
    // The ignore-all flag wins over the per-location set, which may not be allocated yet.
    return fIgnoreAllAsserts || (fIgnoredLocations && fIgnoredLocations->count(location) != 0);
}

bool VDebugMgr::_IsErrorIgnored(VError code)
{
    std::lock_guard<std::mutex> lock(fIgnoredMutex);
    return fIgnoreAllErrors || (fIgnoredErrors && fIgnoredErrors->count(code) != 0);
}

bool VDebugMgr::AssertFailed(const char* condition, const char* file, int line)
{
    // Every early return below answers the break-on-assert switch, except an ignored location,
    // which answers false.
    bool answer = fBreakOnAssert;
    if (!fMessagesEnabled) return answer;
    // Written before the context checks, so this console line also appears on threads that are no
    // task and in low-level mode.
    if (fLogInDebugger && fDebuggerPresent) fprintf_console("Assert Failed: %s, %s, %d\n", condition, file, line);
    VDebugContext* context = CurrentDebugContext();
    if (!context || context->IsInLowLevelMode()) return answer;
    StDebugGuard guard(context);
    if (!guard.IsHeld()) return answer;

    // File name and line are joined with no separator: "a.cpp" and 12 give the key "a.cpp12".
    std::string location = std::string(file ? file : "") + std::to_string(line);
    if (_IsLocationIgnored(location)) return false;
    if (fWriteAssertFile) {
        VString text;
        text.Printf("Assert Failed: %s, %s, %d\n", condition, file, line);
        WriteToAssertFile(text, true, true);
    }
    // The logger decides on its own whether the assertion is logged.
    if (ILogger* logger = ILogger::GetProcessLogger()) logger->LogAssertIfNecessary(condition, file, line);
    if (!fHandler) return answer;

    // The handler runs while this task's guard is held, so debug messages it raises on this task
    // write nothing.
    int32_t reply = fHandler->AssertFailed(*context, condition, file, line);
    // Held across the switch so updates of the ignore sets are serialised; _BreakOrQuit does not
    // take fIgnoredMutex, so the non-recursive mutex is not locked twice.
    std::lock_guard<std::mutex> lock(fIgnoredMutex);
    switch (reply) {
    case eDebugReplyBreak:
    case eDebugReplyQuit:
        return _BreakOrQuit(reply);
    case eDebugReplyIgnoreThis:
        // Recorded so that the next failure at the same location answers false before the file,
        // logger or handler are reached.
        if (!fIgnoredLocations) fIgnoredLocations = new std::set<std::string>;
        fIgnoredLocations->insert(location);
        return false;
    case eDebugReplyIgnoreAll:
        fIgnoreAllAsserts = true;
        return false;
    // Continue and any unknown reply answer false: no break.
    default:
        return false;
    }
}

// --- errors ---

void VDebugMgr::ErrorThrown(VErrorBase* error)
{
    // The answer starts from the break-on-error switch; an ignored code clears it, and a handler's
    // reply replaces it.
    bool shouldBreak = fBreakOnError;
    // A null error gets no context, so only the final break check runs.
    VDebugContext* context = (fMessagesEnabled && error) ? CurrentDebugContext() : nullptr;
    if (context && !context->IsInLowLevelMode()) {
        StDebugGuard guard(context);
        if (guard.IsHeld()) {
            VError code = error->GetError();
            if (_IsErrorIgnored(code)) {
                shouldBreak = false;
            } else {
                VString dump;
                // The dump is built once and shared by the assert file and the console.
                error->DumpToString(dump);
                VString text("Error: ");
                text.AppendString(dump).AppendUniChar(u'\n');
                if (fWriteAssertFile) WriteToAssertFile(text, true, true);
                if (ILogger* logger = ILogger::GetProcessLogger()) logger->LogErrorIfNecessary(error);
                if (fLogInDebugger && fDebuggerPresent) WriteUTF8ToConsole(text);
                if (fHandler) {
                    int32_t reply = fHandler->ErrorThrown(*context, error);
                    // A Break or Quit reply may end the process here; only the ignore replies
                    // touch the sets afterwards.
                    shouldBreak = _BreakOrQuit(reply);
                    std::lock_guard<std::mutex> lock(fIgnoredMutex);
                    if (reply == eDebugReplyIgnoreThis) {
                        if (!fIgnoredErrors) fIgnoredErrors = new std::set<VError>;
                        fIgnoredErrors->insert(code);
                    } else if (reply == eDebugReplyIgnoreAll) {
                        fIgnoreAllErrors = true;
                    }
                }
            }
        }
    }
    // Break runs after the guard has been released.
    if (shouldBreak) Break();
}

// --- console, breaks ---

void VDebugMgr::fprintf_console(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf_console(format, args);
    va_end(args);
}

void VDebugMgr::vfprintf_console(const char* format, va_list args)
{
    // The console is stderr; nothing here checks for a debugger.
    std::vfprintf(stderr, format, args);
}

void VDebugMgr::Break()
{
    if (VTaskMgr::IsInited()) {
        // A non-zero break suppression count on the calling task skips the break.
        if (VTask* task = VTask::GetCurrent(); task && task->GetDebugContext().GetBreakSuppression() != 0) return;
    }
    // SIGTRAP is raised only under a tracer; untraced, its default action would end the process,
    // so Break then does nothing.
    if (platform::IsBeingTraced()) ::raise(SIGTRAP);
}

void VDebugMgr::Abort()
{
    // _Exit skips atexit handlers and stdio flushing, so every open C stream is flushed first.
    std::fflush(nullptr);
    std::_Exit(0);
}

bool VDebugMgr::_GetDebuggerType(int32_t* type)
{
    // Answers true in every case; the type is written only through a non-null pointer.
    if (type) *type = 2;
    return true;
}

// --- assertion file ---

std::string VDebugMgr::_GetAssertFilePath()
{
    std::lock_guard<std::recursive_mutex> lock(fAssertFileMutex);
    // A cached non-empty path is reused; an empty cached one is computed again.
    if (fAssertFilePath && !fAssertFilePath->empty()) return *fAssertFilePath;
    std::string path = platform::BundleInfo::GetMainBundlePath();
    // With no main bundle path, the executable's path is used.
    if (path.empty()) path = platform::BundleInfo::GetExecutablePath();
    if (path.size() > kMaxAssertPathLength) {
        // Cut on a character boundary: the path stays valid UTF-8.
        size_t cut = kMaxAssertPathLength;
        while (cut > 0 && (static_cast<unsigned char>(path[cut]) & 0xC0) == 0x80) --cut;
        path.resize(cut);
    }
    size_t dot = path.rfind('.');
    // Everything from the last dot goes, so "/Apps/Tool.app" becomes "/Apps/Tool_asserts.txt".
    if (dot != std::string::npos) path.resize(dot);
    path += "_asserts.txt";
    if (!fAssertFilePath) fAssertFilePath = new std::string;
    *fAssertFilePath = path;
    return path;
}

FILE* VDebugMgr::_OpenAssertFile(bool withDate, bool withCrawl)
{
    std::lock_guard<std::recursive_mutex> lock(fAssertFileMutex);
    std::string path = _GetAssertFilePath();
    const char* bannerFormat = "%A, %B %d, %Y %I:%M:%S %p";
    FILE* file = nullptr;
    // Only the first open since start or a test reset truncates the file and writes the banner;
    // later opens append.
    if (!fAssertFileOpened) {
        fAssertFileOpened = true;
        file = std::fopen(path.c_str(), "w");
        if (file) std::fprintf(file, "Zanth log file opened on %s\n\n", LocalDate(bannerFormat).c_str());
    } else {
        file = std::fopen(path.c_str(), "a");
        // The file is positioned at its end before ftell, so ftell reports its size.
        if (file && std::fseek(file, 0, SEEK_END) == 0 && std::ftell(file) >= kAssertFileSplitSize) {
            std::fclose(file);
            // The full file is renamed with the counter appended, e.g. "Tool_asserts.txt0" on the
            // first rotation; the counter then reads 1, which the fresh file's banner shows.
            std::string aside = path + std::to_string(fRotationCounter);
            std::rename(path.c_str(), aside.c_str());
            ++fRotationCounter;
            file = std::fopen(path.c_str(), "w");
            if (file)
                std::fprintf(file, "%d nth log opened on %s\n\n", static_cast<int>(fRotationCounter),
                             LocalDate(bannerFormat).c_str());
        }
    }
    // When no file could be opened, even after a rotation, callers get null and drop their text.
    if (!file) return nullptr;
    // The date line is preceded by a blank line; without a date, a crawl is still set off by a
    // newline.
    if (withDate)
        std::fprintf(file, "\n%s\n", LocalDate("%m/%d/%y, %X").c_str());
    else if (withCrawl)
        std::fputc('\n', file);
    if (withCrawl) {
        // The stack crawl is written ahead of the text the caller then writes.
        XMacStackCrawl crawl;
        crawl.LoadFrames(4, 8);
        crawl.Dump(file);
    }
    return file;
}

void VDebugMgr::WriteToAssertFile(const VString& text, bool withDate, bool withCrawl)
{
    // Converted before locking, which keeps the locked span short; the mutex is recursive because
    // _OpenAssertFile and _GetAssertFilePath lock it again on the same thread.
    std::string utf8 = to_string(text);
    std::lock_guard<std::recursive_mutex> lock(fAssertFileMutex);
    if (FILE* file = _OpenAssertFile(withDate, withCrawl)) {
        std::fputs(utf8.c_str(), file);
        // Closed after every entry, so the next open measures the current size for rotation.
        std::fclose(file);
    }
}

void VDebugMgr::_ResetAssertFileForTesting()
{
    std::lock_guard<std::recursive_mutex> lock(fAssertFileMutex);
    // The next write truncates the file, writes the first banner and recomputes the path.
    fAssertFileOpened = false;
    fRotationCounter = 0;
    delete fAssertFilePath;
    fAssertFilePath = nullptr;
}

// --- VNotificationDebugMessageHandler ---

int32_t VNotificationDebugMessageHandler::AssertFailed(VDebugContext& context, const char* condition,
                                                       const char* file, int line)
{
    // Without UI the reply is Continue, so nothing is ignored and the caller's default decides.
    if (!context.IsUIAllowed()) return eDebugReplyContinue;
    VString text;
    text.Printf("Condition: %s\nFile: %s, %d", condition, file, line);
    ENotificationResponse response = eNotificationResponseNone;
    VSystem::DisplayNotification(VString("Assert Failed"), text, kNotificationRetryIgnoreAbort, &response);
    return _TranslateNotificationResponse(response);
}

int32_t VNotificationDebugMessageHandler::ErrorThrown(VDebugContext& context, VErrorBase* error)
{
    if (!context.IsUIAllowed()) return eDebugReplyContinue;
    VString dump;
    if (error) error->DumpToString(dump);
    VString text("Error: ");
    text.AppendString(dump).AppendUniChar(u'\n');
    ENotificationResponse response = eNotificationResponseNone;
    VSystem::DisplayNotification(VString("Error Thrown"), text, kNotificationRetryIgnoreAbort, &response);
    return _TranslateNotificationResponse(response);
}

int32_t VNotificationDebugMessageHandler::_TranslateNotificationResponse(int32_t response)
{
    switch (response) {
    case eNotificationResponseAbort:
        // Abort breaks when a debugger is attached, otherwise answers Quit, which _BreakOrQuit
        // turns into Abort.
        return VDebugMgr::Get()->GetDebuggerPresent() ? eDebugReplyBreak : eDebugReplyQuit;
    case eNotificationResponseRetry:
        // Retry continues without adding the location or code to the ignore sets.
        return eDebugReplyContinue;
    default:
        // Ignore and any other response, including None when no choice was made, ignore this
        // location or error code from then on.
        return eDebugReplyIgnoreThis;
    }
}

}  // namespace bkit
