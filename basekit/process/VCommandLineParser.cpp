// VCommandLineParser.cpp - declarations and the parse of the argument list.
#include "basekit/process/VCommandLineParser.h"
#include "basekit/text/PathBytes.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace bkit {

namespace Private::CommandLineParser {

// AddParagraph builds its help-text entries through this constructor, with a short name of 0, an
// empty long name and a null variable.
VOptionBase::VOptionBase(UniChar shortName, const VString& longName, const VString& help, bool requiresValue,
                         void* variable)
    : fShortName(shortName), fLongName(longName), fHelp(help), fRequiresValue(requiresValue), fVariable(variable)
{
}

// The base refuses every value by returning 1. _GiveValue passes any nonzero result on as 1, which
// Parse treats as an error that has already been reported.
int VOptionBase::AppendArgument(VCommandLineParser&, const VString&)
{
    return 1;
}

// Joins whichever names exist. Short 'o' with long "output" gives "-o, --output", a long name
// alone gives "--output", and an entry with neither, such as a paragraph, gives "<anonymous>".
VString VOptionBase::GetFullName() const
{
    VString name;
    if (HasShortName()) {
        name.AppendUniChar(u'-').AppendUniChar(fShortName);
        if (HasLongName())
            name.AppendCString(", --").AppendString(fLongName);
    } else if (HasLongName()) {
        name.AppendCString("--").AppendString(fLongName);
    } else {
        name.AppendCString("<anonymous>");
    }
    return name;
}

// Builds and prints the complaint, and returns the 1 from PrintArgumentError so a converter can
// return this result directly.
int VOptionBase::_PrintInvalidValue(const VString& value, const char* reason) const
{
    VString message("invalid value for argument '");
    message.AppendString(GetFullName()).AppendCString("' got ");
    if (value.IsEmpty()) {
        message.AppendCString("empty value ");
    } else {
        message.AppendUniChar(u'"');
        // GetSubString takes a 1-based start and a count, so a text over 80 characters shows its
        // first 80 followed by an ellipsis and the closing quote.
        if (value.GetLength() > 80)
            message.AppendString(value.GetSubString(1, 80)).AppendCString("...\"");
        else
            message.AppendString(value).AppendUniChar(u'"');
    }
    message.AppendUniChar(u' ').AppendCString(reason);
    return VCommandLineParser::PrintArgumentError(message);
}

// Declarations are accepted only when at least one argument follows the program name. With none,
// every registration below is refused and Parse returns 0 at once.
StOptionsInfos::StOptionsInfos(const std::vector<VString>& arguments)
    : fArguments(arguments), fAcceptDeclarations(arguments.size() >= 2)
{
}

bool StOptionsInfos::RegisterOption(bool takesValue, VOptionBase* option)
{
    // Ownership is taken before any check, so a refused option is deleted here and the caller must
    // not use the pointer after passing it in.
    std::unique_ptr<VOptionBase> owned(option);
    if (!fAcceptDeclarations || option == nullptr)
        return false;
    bool hasShort = option->HasShortName();
    bool hasLong = option->HasLongName();
    // At least one name is needed. A short name of 0 or space passes ValidateShortOptionName, so a
    // long-only option gets through, and a long name is checked only when present.
    if ((!hasShort && !hasLong) || !VCommandLineParser::ValidateShortOptionName(option->GetShortName()) ||
        (hasLong && !VCommandLineParser::ValidateLongOptionName(option->GetLongName())))
        return false;
    // Both maps hold the same raw pointer, which fDeclarations owns. Registering a name again
    // overwrites its map slot, while the earlier option stays in fDeclarations.
    Entry entry{option, takesValue};
    if (hasShort)
        fShortOptions[option->GetShortName()] = entry;
    if (hasLong)
        fLongOptions[option->GetLongName()] = entry;
    fDeclarations.push_back(std::move(owned));
    return true;
}

void StOptionsInfos::AddParagraph(const VString& text)
{
    // A paragraph is kept in fDeclarations in the order added, alongside the options. Having no
    // name, it is never reached by FindShort or FindLong.
    if (fAcceptDeclarations && fAllowParagraphs)
        fDeclarations.push_back(std::make_unique<VOptionBase>(0, VString(), text, false, nullptr));
}

bool StOptionsInfos::SetPositionalHandler(VOptionBase* option)
{
    std::unique_ptr<VOptionBase> owned(option);
    if (!fAcceptDeclarations || option == nullptr)
        return false;
    // A later handler replaces the earlier one and deletes it.
    fPositional = std::move(owned);
    return true;
}

const StOptionsInfos::Entry* StOptionsInfos::FindShort(UniChar name) const
{
    auto found = fShortOptions.find(name);
    return found == fShortOptions.end() ? nullptr : &found->second;
}

const StOptionsInfos::Entry* StOptionsInfos::FindLong(const VString& name) const
{
    auto found = fLongOptions.find(name);
    return found == fLongOptions.end() ? nullptr : &found->second;
}

bool StOptionsInfos::ReadStandardInput(VString& out)
{
    // Standard input is read only once. Later calls, for example from a second "-" value, get the
    // same cached text and status.
    if (!fStdinRead) {
        fStdinRead = true;
        std::string bytes;
        char chunk[1024];
        ssize_t n;
        while ((n = ::read(STDIN_FILENO, chunk, sizeof(chunk))) != 0) {
            if (n < 0) {
                // A read interrupted by a signal is retried. Any other error ends the loop with n
                // negative, so fStdinOK becomes false, though the bytes gathered so far are still
                // decoded.
                if (errno == EINTR)
                    continue;
                break;
            }
            bytes.append(chunk, static_cast<size_t>(n));
        }
        fStdinOK = n == 0;
        // The chunks are joined before decoding, so a UTF-8 character split across two reads is
        // decoded whole.
        fStdin.FromBlock(bytes.data(), bytes.size(), VTC_UTF_8);
    }
    out = fStdin;
    return fStdinOK;
}

}  // namespace Private::CommandLineParser

using Private::CommandLineParser::StOptionsInfos;
using Private::CommandLineParser::VOptionBase;

namespace {

std::vector<VString> _ArgumentsFromArgv(int argc, const char* const* argv)
{
    std::vector<VString> arguments;
    // A null argv yields no arguments, which leaves the parser refusing all declarations.
    for (int i = 0; i < argc && argv != nullptr; ++i)
        arguments.push_back(PathTextFromBytes(argv[i]));
    return arguments;
}

void _Write(FILE* stream, const VString& text)
{
    std::string bytes = to_string(text);
    // Each text ends with a newline and the stream is flushed, so the output appears at once even
    // on a buffered stdout.
    bytes.push_back('\n');
    fwrite(bytes.data(), 1, bytes.size(), stream);
    fflush(stream);
}

int _PrintUnknownOption(const VString& text)
{
    VString message("error: unknown option `");
    message.AppendString(text).AppendUniChar(u'`');
    return VCommandLineParser::PrintArgumentError(message);
}

}  // namespace

VCommandLineParser::VCommandLineParser(const std::vector<VString>& arguments) : fInfos(arguments)
{
}

VCommandLineParser::VCommandLineParser(int argc, const char* const* argv) : fInfos(_ArgumentsFromArgv(argc, argv))
{
}

VCommandLineParser::~VCommandLineParser() = default;

// '=' is refused because Parse splits "--name=value" at the first '='. Example: "dry-run" passes,
// while "a=b", "-x" and "two words" do not.
bool VCommandLineParser::ValidateLongOptionName(const VString& name)
{
    if (name.IsEmpty() || name[0] == u'-')
        return false;
    for (VIndex i = 0; i < name.GetLength(); ++i) {
        UniChar c = name[i];
        if (c <= u' ' || c == u'=' || c == 0x7F)
            return false;
    }
    return true;
}

bool VCommandLineParser::ValidateShortOptionName(UniChar name)
{
    // 0 and space mean no short name and are accepted, so long-only options pass RegisterOption.
    // Any other name must be printable and not DEL, '-' or '='.
    if (name == 0 || name == u' ')
        return true;
    return name > u' ' && name != 0x7F && name != u'-' && name != u'=';
}

int VCommandLineParser::PrintArgumentError(const VString& text)
{
    // Always returns 1, so callers can return the result as their error code.
    _Write(stderr, text);
    return 1;
}

void VCommandLineParser::Print(const VString& text)
{
    _Write(stdout, text);
}

// The next argument at or after the cursor that does not begin with '-'
// becomes the option's value; the cursor moves past it.
int VCommandLineParser::_TakeValue(const VOptionBase& option, size_t* cursor, VString& value)
{
    const std::vector<VString>& arguments = fInfos.GetArguments();
    // Example: with "-o -v out.txt", -o skips "-v" and takes "out.txt". An empty argument counts
    // as a value. When nothing qualifies, the cursor is left as it was and 1 is returned after the
    // message.
    for (size_t j = *cursor; j < arguments.size(); ++j) {
        if (arguments[j].IsEmpty() || arguments[j][0] != u'-') {
            value = arguments[j];
            *cursor = j + 1;
            return 0;
        }
    }
    VString message("error: missing value for option ");
    message.AppendString(option.GetFullName());
    return PrintArgumentError(message);
}

int VCommandLineParser::_GiveValue(VOptionBase& option, const VString& value)
{
    // A lone "-" means the value is the whole of standard input when that is allowed. Otherwise
    // "-" is passed on as plain text.
    if (value.EqualToUSASCIICString("-") && fInfos.AllowsValuesFromStdin()) {
        VString input;
        if (!fInfos.ReadStandardInput(input)) {
            VString message("error: failed to read from stdin for option `");
            message.AppendString(option.GetFullName()).AppendUniChar(u'`');
            return PrintArgumentError(message);
        }
        return option.AppendArgument(*this, input) == 0 ? 0 : 1;
    }
    return option.AppendArgument(*this, value) == 0 ? 0 : 1;
}

// Returns 0 when all arguments were handled, 1 after an error message, and 2 after help was
// printed. arguments[0] is the program name and is only passed to HelpUsage.
int32_t VCommandLineParser::Parse()
{
    const std::vector<VString>& arguments = fInfos.GetArguments();
    if (arguments.size() < 2)
        return 0;

    // Arguments taken as values are not seen again; all of them lie before the
    // cursor, which only moves forward.
    std::vector<bool> used(arguments.size(), false);
    // Index from which _TakeValue looks for values. The loop keeps it past the argument being
    // handled.
    size_t cursor = 1;
    bool positionalOnly = false;

    // A long or short option found: a switch is set, any other takes the next
    // unused argument as its value. 0, or 1 once the error is printed.
    auto apply = [&](const StOptionsInfos::Entry& entry) -> int32_t {
        if (!entry.takesValue) {
            entry.option->SetFlag();
            return 0;
        }
        VString value;
        if (_TakeValue(*entry.option, &cursor, value) != 0)
            return 1;
        // The taken argument sits just before the advanced cursor. Marking it makes the main loop
        // skip it later.
        used[cursor - 1] = true;
        return _GiveValue(*entry.option, value) != 0 ? 1 : 0;
    };

    for (size_t i = 1; i < arguments.size(); ++i) {
        if (used[i])
            continue;
        if (cursor < i + 1)
            cursor = i + 1;
        const VString& argument = arguments[i];

        // After "--", every following argument goes to the positional handler, even one starting
        // with '-' or another "--".
        if (!positionalOnly && argument.EqualToUSASCIICString("--")) {
            positionalOnly = true;
            continue;
        }

        // Empty texts and texts not starting with '-' are positional. Without a handler they are
        // reported as unknown options.
        if (positionalOnly || argument.IsEmpty() || argument[0] != u'-') {
            VOptionBase* handler = fInfos.GetPositionalHandler();
            if (handler == nullptr)
                return _PrintUnknownOption(argument);
            if (_GiveValue(*handler, argument) != 0)
                return 1;
            continue;
        }

        if (argument.GetLength() > 2 && argument[1] == u'-') {
            // Example: "--level=3" gives the name "level=3". The '=' is found at 6 (1-based), so
            // the value is "3" and the name is truncated to "level". An inline value skips
            // _TakeValue and may itself be "-" for standard input.
            VString name = argument.GetSubString(3, argument.GetLength() - 2);
            VIndex equal = name.FindUniChar(u'=');
            if (equal > 0) {
                VString value = name.GetSubString(equal + 1, name.GetLength() - equal);
                name.Truncate(equal - 1);
                const StOptionsInfos::Entry* entry = fInfos.FindLong(name);
                if (entry == nullptr) {
                    // An unregistered "help" given a value gets its own message instead of the
                    // unknown-option one.
                    if (name.EqualToUSASCIICString("help")) {
                        VString message("error: invalid value for option  `");
                        message.AppendString(name).AppendUniChar(u'`');
                        return PrintArgumentError(message);
                    }
                    return _PrintUnknownOption(name);
                }
                if (!entry->takesValue) {
                    VString message("error: a value for option `");
                    message.AppendString(name).AppendCString("` is not required");
                    return PrintArgumentError(message);
                }
                if (_GiveValue(*entry->option, value) != 0)
                    return 1;
                continue;
            }
            const StOptionsInfos::Entry* entry = fInfos.FindLong(name);
            if (entry == nullptr) {
                // --help prints usage only when no option named help was registered. A registered
                // one is applied like any other.
                if (name.EqualToUSASCIICString("help")) {
                    fInfos.HelpUsage(arguments[0]);
                    return 2;
                }
                return _PrintUnknownOption(name);
            }
            if (apply(*entry) != 0)
                return 1;
            continue;
        }

        // A single dash. Two switches the system's application launcher adds
        // come with a value of their own that belongs to nobody here.
        if (argument.EqualToUSASCIICString("-ApplePersistenceIgnoreState") ||
            argument.EqualToUSASCIICString("-NSDocumentRevisionsDebugMode")) {
            // The check keeps the index in range when such a switch is the last argument. Moving
            // the cursor past the swallowed value keeps any option from taking it.
            if (i + 1 < arguments.size())
                used[i + 1] = true;
            if (cursor < i + 2)
                cursor = i + 2;
            continue;
        }
        // A lone "-" lands here, because _TakeValue skips every argument starting with '-'.
        if (argument.GetLength() == 1) {
            VString message("error: missing short option `");
            message.AppendString(argument).AppendUniChar(u'`');
            return PrintArgumentError(message);
        }
        // Clustered short options are applied left to right, and each one that takes a value
        // claims the next unused argument: "-ab x y" gives x to a and y to b.
        for (VIndex k = 1; k < argument.GetLength(); ++k) {
            UniChar c = argument[k];
            const StOptionsInfos::Entry* entry = fInfos.FindShort(c);
            if (entry == nullptr) {
                // -h or -? prints usage only when unregistered. Switches earlier in the same
                // cluster have already been applied.
                if (c == u'h' || c == u'?') {
                    fInfos.HelpUsage(arguments[0]);
                    return 2;
                }
                return _PrintUnknownOption(VString(c));
            }
            if (apply(*entry) != 0)
                return 1;
        }
    }
    return 0;
}

}  // namespace bkit
