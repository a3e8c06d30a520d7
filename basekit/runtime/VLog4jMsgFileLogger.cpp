// VLog4jMsgFileLogger.cpp - entries made into log4j-style lines and written to split files.
#include "basekit/runtime/VLog4jMsgFileLogger.h"

#include <string>
#include <string_view>
#include <unordered_map>

#include "basekit/files/VFilePath.h"
#include "basekit/files/VFolder.h"
#include "basekit/runtime/VSplitableLogFile.h"
#include "basekit/text/ControlEscapes.h"

namespace bkit {

namespace {

// Turns the process logger's entries into single log4j-style text lines and appends them to a
// VSplitableLogFile. The listener's Put pulls source, level and message out of each value bag with
// GetLogInfosFromBag. Log then escapes the texts and converts them to UTF-8, and _WriteLine drops
// the line or formats it with a sequence number and time. Start and Stop move the open file
// between fFile and fStoppedFile. fLock guards both files, the kept errors and the time cache.
// Level names are indexed by the level's value, so their order follows the enum values from
// EML_Dump.
const char* const kLevelNames[] = {"DUMP", "TRACE", "ASSERT", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

// The attribute prefix of an entry's key; null for the keys the line shows
// elsewhere. Keys not listed use their own name and "=".
const std::unordered_map<std::string_view, const char*> sAttributePrefixes = {
    {"message", nullptr},
    {"error_code", nullptr},
    {"level", nullptr},
    {"source", nullptr},
    {"component_signature", nullptr},
    {"task_id", "task="},
    {"task_name", "taskName="},
    {"socket", "socket="},
    {"local_addr", "localAddr="},
    {"local_port", "localPort="},
    {"peer_addr", "peerAddr="},
    {"peer_port", "peerPort="},
    {"exchange_id", "exchangeEndpointId="},
    {"is_blocking", "blocking="},
    {"is_ssl", "SSL="},
    {"is_select_io", "selectIO="},
    {"ms_timeout", "timeout="},
    {"count_bytes_asked", "asked="},
    {"count_bytes_sent", "sent="},
    {"count_bytes_received", "received="},
    {"ms_spent", "executionTime="},
    {"dump_offset", "offset="},
    {"dump_buffer", "data="},
    {"file_name", "fileName="},
    {"line_number", "lineNumber="},
    {"stack_crawl", "stackCrawl="},
    {"user_id", "UUID="},
};

// Appends the value's text with every line feed written as " ; ".
void AppendAttributeValue(const VValueSingle& value, VString& out)
{
    VString text;
    value.GetString(text);
    const UniChar* units = text.GetCPointer();
    VIndex start = 0;
    // For example, "a\nb\nc" becomes "a ; b ; c"; text without a line feed is appended whole by
    // the last append.
    for (VIndex i = 0; i < text.GetLength(); ++i) {
        if (units[i] != u'\n') continue;
        out.AppendUniChars(units + start, i - start).AppendCString(" ; ");
        start = i + 1;
    }
    out.AppendUniChars(units + start, text.GetLength() - start);
}

}  // namespace

// --- the listener ---

void VLog4jMsgFileLogger::VLog4jLogListener::Put(const std::vector<const VValueBag*>& bags)
{
    // The writer's lock is held for the whole batch. This keeps a batch's lines together and stops
    // Stop from taking fFile away mid-batch. A stopped writer drops the batch.
    StLocker<VCriticalSection> lock(&fWriter->fLock);
    if (!fWriter->fFile) return;
    VString source, message;
    for (const VValueBag* bag : bags) {
        EMessageLevel level = EML_Information;
        GetLogInfosFromBag(bag, source, level, message);
        // _WriteLine takes fLock again while Put holds it, so the lock is entered reentrantly
        // here.
        fWriter->Log(source, level, message);
    }
    // The file is flushed once per batch, not once per line.
    fWriter->fFile->Flush();
}

// --- the writer ---

VLog4jMsgFileLogger::VLog4jMsgFileLogger(VFolder* folder, const VString& logName)
    : fFolder(folder), fLogName(logName), fListener(this)
{
    // The folder is retained here and released in the destructor.
    if (fFolder) fFolder->Retain();
    // A null start time marks the writer as stopped; Start sets it and Stop clears it.
    fStartTime.SetNull(true);
}

VLog4jMsgFileLogger::~VLog4jMsgFileLogger()
{
    // Stop moves any open file into fStoppedFile, so this delete frees whichever file the writer
    // last held.
    Stop();
    delete fStoppedFile;
    if (fFolder) fFolder->Release();
}

void VLog4jMsgFileLogger::BuildLogFileName(const VString& logName, int32_t number, VString& out)
{
    VSplitableLogFile::BuildLogFileName(logName, number, out);
}

void VLog4jMsgFileLogger::Start()
{
    int32_t number;
    {
        StLocker<VCriticalSection> lock(&fLock);
        // A writer that was never started, or whose stopped file is gone, starts from number 1.
        // The lock is released before Start(number) takes it again.
        number = fStoppedFile ? fStoppedFile->GetLogNumber() : 1;
    }
    Start(number);
}

void VLog4jMsgFileLogger::Start(int32_t number)
{
    StLocker<VCriticalSection> lock(&fLock);
    // Already started, or without a folder or name: nothing happens and fStartError keeps its
    // value.
    if (fFile || !fFolder || fLogName.IsNull() || fLogName.IsEmpty()) return;
    // The stopped file is reused only when its number matches. Otherwise it stays in fStoppedFile
    // and a new file is made.
    if (fStoppedFile && fStoppedFile->GetLogNumber() == number) {
        fFile = fStoppedFile;
        fStoppedFile = nullptr;
    } else {
        fFile = new VSplitableLogFile(fFolder, fLogName, number, false);
    }
    // On failure the file is deleted even when it was the stopped one, so the next Start() falls
    // back to number 1.
    if (!fFile->Open(false, false)) {
        fStartError = fFile->GetOpenError();
        // Only the first write error is kept; later ones do not overwrite it.
        if (fFile->GetWriteError() != 0 && fWriteError == 0) fWriteError = fFile->GetWriteError();
        delete fFile;
        fFile = nullptr;
        return;
    }
    fStartError = 0;
    VTime::Now(fStartTime);
    // The listener is added only once the file is open, so Put finds fFile set.
    if (ILogger* logger = ILogger::GetProcessLogger()) logger->AddLogListener(&fListener);
}

void VLog4jMsgFileLogger::Stop()
{
    // Outside the writer's lock: the removal flushes the logger into Put, and
    // the logger's task may be inside its listener lock waiting for ours.
    if (ILogger* logger = ILogger::GetProcessLogger()) logger->RemoveLogListener(&fListener);
    StLocker<VCriticalSection> lock(&fLock);
    // Stopping a stopped writer changes nothing, not even the kept stopped file.
    if (!fFile) return;
    fFile->Close();
    // The previous stopped file is about to be deleted, so its write error is saved first if none
    // is kept yet.
    if (fStoppedFile && fStoppedFile->GetWriteError() != 0 && fWriteError == 0)
        fWriteError = fStoppedFile->GetWriteError();
    delete fStoppedFile;
    // The file just closed is kept so that a later Start with its number appends to it.
    fStoppedFile = fFile;
    fFile = nullptr;
    fStartTime.SetNull(true);
}

bool VLog4jMsgFileLogger::IsStarted() const
{
    StLocker<VCriticalSection> lock(&fLock);
    return fFile != nullptr;
}

int VLog4jMsgFileLogger::GetStartError() const
{
    StLocker<VCriticalSection> lock(&fLock);
    return fStartError;
}

int VLog4jMsgFileLogger::GetWriteError() const
{
    StLocker<VCriticalSection> lock(&fLock);
    // The kept error wins over the current file's, which wins over the stopped file's.
    if (fWriteError != 0) return fWriteError;
    if (fFile) return fFile->GetWriteError();
    return fStoppedFile ? fStoppedFile->GetWriteError() : 0;
}

void VLog4jMsgFileLogger::Flush()
{
    StLocker<VCriticalSection> lock(&fLock);
    if (fFile) fFile->Flush();
}

bool VLog4jMsgFileLogger::ShouldLog(EMessageLevel level) const
{
    if (!IsStarted()) return false;
    // Level 4 tests bit 0x10 and passes with the default mask 0xF0, while level 3 tests 0x08 and
    // fails. The modulo keeps the shift within 32 bits for any level value.
    return (fLevelMask & (1u << (static_cast<uint32_t>(level) % 32u))) != 0;
}

const char* VLog4jMsgFileLogger::GetMessageLevelName(EMessageLevel level)
{
    // Levels outside EML_Dump..EML_Fatal are named "INFO".
    return (level >= EML_Dump && level <= EML_Fatal) ? kLevelNames[level] : "INFO";
}

void VLog4jMsgFileLogger::GetLogFolderPath(VFilePath& out) const
{
    if (fFolder) out = fFolder->GetPath();
}

void VLog4jMsgFileLogger::SetLogMaxNumberToKeep(int32_t count)
{
    StLocker<VCriticalSection> lock(&fLock);
    if (fFile) fFile->SetMaxLogsToKeep(count);
}

int32_t VLog4jMsgFileLogger::GetLogMaxNumberToKeep()
{
    StLocker<VCriticalSection> lock(&fLock);
    return fFile ? fFile->GetMaxLogsToKeep() : 0;
}

void VLog4jMsgFileLogger::GetCurrentLogFileName(VString& out)
{
    StLocker<VCriticalSection> lock(&fLock);
    if (fFile) fFile->GetCurrentFileName(out);
    else out.Clear();
}

void VLog4jMsgFileLogger::GetLogInfosFromBag(const VValueBag* bag, VString& source, EMessageLevel& level,
                                             VString& message)
{
    message.Clear();
    source.Clear();
    // These defaults are what a null bag leaves.
    level = EML_Information;
    VError code = 0;
    if (bag) {
        ILoggerBagKeys::message.Get(bag, message);
        level = static_cast<EMessageLevel>(ILoggerBagKeys::level.Get(bag));
        ILoggerBagKeys::error_code.Get(bag, code);
    }
    // The source comes from the bag, or from the process's identifier when the bag is null or has
    // no source.
    if (!bag || !ILoggerBagKeys::source.Get(bag, source)) ILogger::GetLogSourceIdentifier(source);

    uint32_t signature = 0;
    // Without a signature in the bag, the component part of the error code is used. A result of 0
    // adds nothing.
    if (!bag || !ILoggerBagKeys::component_signature.Get(bag, signature)) signature = COMPONENT_FROM_VERROR(code);
    if (signature != 0) {
        // The signature follows a dot only when there is a source before it. With an empty source
        // it stands alone.
        if (!source.IsEmpty()) source.AppendUniChar(u'.');
        source.AppendOsType(signature);
    }
    if (code != 0) {
        VString prefix;
        // An error code puts "[<code>] " before the message; for example, an error part of 12
        // gives "[12] text".
        prefix.AppendUniChar(u'[').AppendLong(ERRCODE_FROM_VERROR(code)).AppendCString("] ");
        message = prefix.AppendString(message);
    }

    // The parentheses are always written, so a bag with no other attributes ends the message with
    // " ()".
    message.AppendCString(" (");
    const VValueBag::AttributeStore* attributes = bag ? &bag->GetAttributes() : nullptr;
    size_t count = attributes ? attributes->GetCount() : 0;
    bool first = true;
    for (size_t i = 0; i < count; ++i) {
        size_t length = 0;
        const char* bytes = attributes->GetNameBytes(i, &length);
        std::string_view name(bytes, length);
        auto found = sAttributePrefixes.find(name);
        // Keys mapped to null are skipped here, since the line shows them elsewhere.
        if (found != sAttributePrefixes.end() && !found->second) continue;
        const VValueSingle* value = attributes->GetNthValue(i);
        // A key with no value is skipped without adding a separator.
        if (!value) continue;
        if (!first) message.AppendCString(", ");
        first = false;
        if (found != sAttributePrefixes.end()) {
            message.AppendCString(found->second);
        } else {
            // An unlisted key is written with its own name bytes read as UTF-8. For example,
            // message "hi", task_id 7 and foo "x" give "hi (task=7, foo=x)", in the store's order.
            message.AppendBlock(bytes, length, VTC_UTF_8);
            message.AppendUniChar(u'=');
        }
        AppendAttributeValue(*value, message);
    }
    message.AppendUniChar(u')');
}

const char* VLog4jMsgFileLogger::_CurrentTimeText()
{
    VTime now;
    VTime::Now(now);
    uint64_t stamp = now.GetStamp();
    // The text is reformatted only when the stamp changes. fTimeStamp starts at ~0, so the first
    // call always formats. Callers hold fLock, which guards this cache.
    if (stamp != fTimeStamp) {
        VString text;
        now.GetRfc3339String(text, kRfc3339_NoOffset);
        std::string utf8 = to_string(text);
        // At most 31 bytes are copied, and the terminator is placed after what was copied.
        utf8.copy(fTimeText, sizeof(fTimeText) - 1);
        fTimeText[std::min(utf8.size(), sizeof(fTimeText) - 1)] = 0;
        fTimeStamp = stamp;
    }
    return fTimeText;
}

void VLog4jMsgFileLogger::Log(const VString& source, EMessageLevel level, const VString& message)
{
    // Escaped as strings: a byte a path kept (a lone unit) is shown as the
    // byte it stands for, which a conversion to UTF-8 would lose.
    StStringConverter<char> sourceText(EscapeControls(source), VTC_UTF_8);
    // Both converted buffers live until the function returns, which covers the _WriteLine call.
    StStringConverter<char> messageText(EscapeControls(message), VTC_UTF_8);
    _WriteLine(sourceText.GetCPointer(), level, messageText.GetCPointer());
}

void VLog4jMsgFileLogger::Log(const char* source, EMessageLevel level, const char* message)
{
    std::string escapedSource, escapedMessage;
    // Only texts with control characters are escaped. The escaped copy lives in a local string, so
    // its c_str stays valid through _WriteLine.
    if (source && HasControls(source)) source = (escapedSource = EscapeControls(source)).c_str();
    if (message && HasControls(message)) message = (escapedMessage = EscapeControls(message)).c_str();
    _WriteLine(source, level, message);
}

void VLog4jMsgFileLogger::_WriteLine(const char* source, EMessageLevel level, const char* message)
{
    StLocker<VCriticalSection> lock(&fLock);
    // These checks come before the sequence number is taken, so dropped lines use none.
    if (!fFile || IsPaused() || (fLevelMask & (1u << (static_cast<uint32_t>(level) % 32u))) == 0) return;
    // A sequence number of 0 gives a line without the leading number.
    uint64_t sequence = ILogger::GetSequenceNumber();
    const char* levelName = GetMessageLevelName(level);
    if (sequence != 0)
        fFile->AppendFormattedString("%llu %s [%s] %s - %s\n", static_cast<unsigned long long>(sequence),
                                     _CurrentTimeText(), source, levelName, message);
    else
        fFile->AppendFormattedString("%s [%s] %s - %s\n", _CurrentTimeText(), source, levelName, message);
}

}  // namespace bkit
