// VProcessLauncher.cpp - the launcher facade and the one-call command runner.
#include "basekit/process/VProcessLauncher.h"

#include "basekit/files/VFilePath.h"
#include "basekit/text/PathBytes.h"

namespace bkit {

// Each method in this file reaches the child through this one XPosixProcessLauncher; the facade
// methods only forward to it.
VProcessLauncher::VProcessLauncher() : fImpl(std::make_unique<XPosixProcessLauncher>()) {}

VProcessLauncher::~VProcessLauncher() = default;

// The folder reaches the implementation as the bytes of its POSIX path, not as text.
void VProcessLauncher::SetDefaultDirectory(const VFilePath& folder)
{
    VString posix;
    folder.GetPosixPath(posix);
    fImpl->SetDefaultDirectory(PathBytesFromText(posix));
}

void VProcessLauncher::SetEnvironmentVariable(const VString& name, const VString& value)
{
    fImpl->SetEnvironmentVariable(name, value);
}

void VProcessLauncher::SetEnvironmentVariables(const EnvironmentVariables& variables)
{
    fImpl->SetEnvironmentVariables(variables);
}

void VProcessLauncher::SetBinaryPath(const VString& path) { fImpl->SetBinaryPath(path); }
// Replaces every argument and sets the program path to the first word.
void VProcessLauncher::CreateArgumentsFromFullCommandLine(const VString& commandLine)
{
    fImpl->CreateArgumentsFromFullCommandLine(commandLine);
}
// Empty or null arguments are dropped; with quote set, the argument gets literal double quotes,
// which reach the program as part of it since no shell reads them.
void VProcessLauncher::AddArgument(const VString& argument, bool quote) { fImpl->AddArgument(argument, quote); }
void VProcessLauncher::ClearArguments() { fImpl->ClearArguments(); }
void VProcessLauncher::SetWaitClosingChildProcess(int32_t ms) { fImpl->SetWaitClosingChildProcess(ms); }
void VProcessLauncher::SetRedirectStandardInput(bool on) { fImpl->SetRedirectStandardInput(on); }
void VProcessLauncher::SetRedirectStandardOutput(bool on) { fImpl->SetRedirectStandardOutput(on); }
void VProcessLauncher::SetQuoteArgumentsIfNeeded(bool on) { fImpl->SetQuoteArgumentsIfNeeded(on); }
void VProcessLauncher::EnableProcessTreeKill() { fImpl->EnableProcessTreeKill(); }
// Returns 0 on success, -1 or a spawn error number otherwise; a second call on the same launcher
// returns -1.
int VProcessLauncher::Start() { return fImpl->Start(); }

int VProcessLauncher::Start(const EnvironmentVariables& environment)
{
    fImpl->SetEnvironmentVariables(environment);
    return fImpl->Start();
}

void VProcessLauncher::CloseStandardInput() { fImpl->CloseStandardInput(); }
// Writes all bytes and resumes short writes; returns -1 when standard input is not redirected or
// already closed.
int VProcessLauncher::WriteToChild(const void* data, size_t size, bool closeAfter)
{
    return fImpl->WriteToChild(data, size, closeAfter);
}
// Returns 1 when output waits, 0 on time-out or once the child has ended, -1 on poll failure; a
// negative ms waits without limit.
int VProcessLauncher::WaitForData(int ms) { return fImpl->WaitForData(ms); }
// Returns 0 both when nothing waits yet and at the end of the pipe, -1 when output is not
// redirected.
ssize_t VProcessLauncher::ReadFromChild(void* buffer, size_t size) { return fImpl->ReadFromChild(buffer, size); }
ssize_t VProcessLauncher::ReadErrorFromChild(void* buffer, size_t size)
{
    return fImpl->ReadErrorFromChild(buffer, size);
}
// Feeds both streams to the handlers until they end, then shuts down without waiting; the
// shutdown's error does not reach the result.
int VProcessLauncher::ReadFromChildAndShutdown(const ChildOutputHandler& out, const ChildOutputHandler& err)
{
    return fImpl->ReadFromChildAndShutdown(out, err);
}
int VProcessLauncher::ReadStd(VMemoryBuffer<>* out, VMemoryBuffer<>* err) { return fImpl->ReadStd(out, err); }
// Signals the whole group when tree kill is enabled; returns 0, the errno of the failed call, or
// -1 when there is no live child.
int VProcessLauncher::KillProcess(int signal) { return fImpl->KillProcess(signal); }
bool VProcessLauncher::IsRunning() { return fImpl->IsRunning(); }
pid_t VProcessLauncher::GetPid() const { return fImpl->GetPid(); }
VError VProcessLauncher::Shutdown(bool wait, bool killTree) { return fImpl->Shutdown(wait, killTree); }
int32_t VProcessLauncher::GetExitStatus() const { return fImpl->GetExitStatus(); }

// The launcher made here is owned by _Execute, which deletes it or hands it to outLauncher.
int VProcessLauncher::ExecuteCommandLine(const VString& commandLine, uint32_t options, const VMemoryBuffer<>* input,
                                         VMemoryBuffer<>* out, VMemoryBuffer<>* err,
                                         const EnvironmentVariables* environment, const VFilePath* workingFolder,
                                         int32_t* exitStatus, VProcessLauncher** outLauncher,
                                         const std::vector<VString>* extraArguments, bool quoteIfNeeded, bool killTree)
{
    VProcessLauncher* launcher = new VProcessLauncher;
    launcher->CreateArgumentsFromFullCommandLine(commandLine);
    return _Execute(launcher, options, input, out, err, environment, workingFolder, exitStatus, outLauncher,
                    extraArguments, quoteIfNeeded, killTree);
}

int VProcessLauncher::ExecuteCommandLine(const std::vector<VString>& arguments, uint32_t options,
                                         const VMemoryBuffer<>* input, VMemoryBuffer<>* out, VMemoryBuffer<>* err,
                                         const EnvironmentVariables* environment, const VFilePath* workingFolder,
                                         int32_t* exitStatus, VProcessLauncher** outLauncher, bool quoteIfNeeded,
                                         bool killTree)
{
    // The first element is both the program and argv[0], since a new launcher has no arguments
    // yet; an empty vector leaves no program set.
    VProcessLauncher* launcher = new VProcessLauncher;
    if (!arguments.empty()) {
        launcher->SetBinaryPath(arguments.front());
        // AddArgument skips empty strings, so an empty element drops out and the ones after it
        // move up.
        for (size_t i = 1; i < arguments.size(); ++i)
            launcher->fImpl->AddArgument(arguments[i], false);
    }
    return _Execute(launcher, options, input, out, err, environment, workingFolder, exitStatus, outLauncher, nullptr,
                    quoteIfNeeded, killTree);
}

// Every setting is applied before Start, because the pipes, environment, working folder and
// time-out are all set up by it.
int VProcessLauncher::_Execute(VProcessLauncher* launcher, uint32_t options, const VMemoryBuffer<>* input,
                               VMemoryBuffer<>* out, VMemoryBuffer<>* err, const EnvironmentVariables* environment,
                               const VFilePath* workingFolder, int32_t* exitStatus, VProcessLauncher** outLauncher,
                               const std::vector<VString>* extraArguments, bool quoteIfNeeded, bool killTree)
{
    bool dontWait = (options & kDontWaitForChild) != 0;
    if (environment != nullptr)
        launcher->SetEnvironmentVariables(*environment);
    if (workingFolder != nullptr)
        launcher->SetDefaultDirectory(*workingFolder);
    // No time-out kill is armed and Shutdown skips its drain-and-wait, so a child still running is
    // handed off rather than waited for.
    if (dontWait)
        launcher->SetWaitClosingChildProcess(0);
    launcher->SetQuoteArgumentsIfNeeded(quoteIfNeeded);
    if (extraArguments != nullptr) {
        for (const VString& argument : *extraArguments)
            launcher->AddArgument(argument, false);
    }
    if (killTree)
        launcher->EnableProcessTreeKill();

    int result = launcher->Start();
    if (result == 0) {
        // Without waiting, output is never read even when buffers are given.
        bool reading = !dontWait && (out != nullptr || err != nullptr);
        bool writing = input != nullptr && input->GetDataSize() > 0;
        // Input and output move together so that a child that writes as it reads cannot block on a
        // full output pipe while we block writing to it.
        if (reading && writing) {
            result = launcher->fImpl->ExchangeStd(input->GetDataPtr(), input->GetDataSize(), out, err);
        } else {
            if (writing)
                launcher->WriteToChild(input->GetDataPtr(), input->GetDataSize(), false);
            // Closing standard input even when nothing was written gives the child end of input;
            // without redirection this does nothing.
            launcher->CloseStandardInput();
            if (reading)
                result = launcher->ReadStd(out, err);
        }
        if (outLauncher == nullptr) {
            // Not waiting: a child still running after any drain the time-out calls for goes on
            // the watch list instead of being signalled.
            VError shutdown = launcher->Shutdown(false, killTree);
            if (shutdown == VE_OK && exitStatus != nullptr && launcher->fImpl->HasExitStatus())
                *exitStatus = launcher->GetExitStatus();
            // The time-out error is on the stack; the call fails like any step.
            if (result == 0 && shutdown != VE_OK)
                result = -1;
        }
    }
    // The launcher is handed out even when Start failed.
    if (outLauncher != nullptr)
        *outLauncher = launcher;
    else
        delete launcher;
    return result;
}

}  // namespace bkit
