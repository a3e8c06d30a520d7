// VLog4jMsgFileLoggerTest.cpp - log lines byte for byte, file naming, continuation, splits and Stop races.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "basekit/files/VFolder.h"
#include "basekit/platform/FaultSeam.h"
#include "basekit/runtime/VLog4jMsgFileLogger.h"
#include "basekit/runtime/VSplitableLogFile.h"
#include "basekit/runtime/VSystem.h"
#include "basekit/runtime/VTask.h"
#include "runtime/LoggerTestSupport.h"
#include "support/StMount.h"
#include "support/TempFolder.h"

namespace bkit {
namespace {

// Each case of the line test fills its own bag from this, so no key set by one case reaches the
// next.
VRefPtr<VValueBag> NewBag()
{
    return VRefPtr<VValueBag>::Adopt(new VValueBag());
}

// The expected source is the bag's source, then a dot, then the component signature. With no
// signature, the error code's component is used instead. A signature of 0 leaves the source bare,
// and an empty source drops the dot. The message is "[code] " when there is an error code, then
// the text, then the attributes in parentheses.
TEST(VLog4jLine, SourceLevelAndMessageOfAnEntry)
{
    VString processSource;
    // This identifier is the source used whenever the bag names none, so the expectations below
    // are built from it.
    ILogger::GetLogSourceIdentifier(processSource);
    const std::string proc = to_string(processSource);
    // fill is a lambda without captures, so it converts to the plain function pointer and the
    // table can stay a const array.
    struct Case {
        const char* label;
        void (*fill)(VValueBag*);
        std::string source;
        EMessageLevel level;
        const char* message;
    };
    // In the third case the message key is absent, so the text between "[-2] " and " ()" is empty,
    // which gives the two blanks.
    const Case cases[] = {
        {"message and signature",
         [](VValueBag* b) {
             ILoggerBagKeys::message.Set(b, VString("M"));
             ILoggerBagKeys::source.Set(b, VString("S"));
             ILoggerBagKeys::component_signature.Set(b, MakeOsType("UPQN"));
         },
         "S.UPQN", EML_Information, "M ()"},
        {"error code without signature",
         [](VValueBag* b) {
             ILoggerBagKeys::message.Set(b, VString("failed"));
             ILoggerBagKeys::error_code.Set(b, MakeBKitError(600));
             ILoggerBagKeys::level.Set(b, EML_Error);
         },
         proc + ".bkit", EML_Error, "[600] failed ()"},
        {"signature 0 wins over the error code's",
         [](VValueBag* b) {
             ILoggerBagKeys::error_code.Set(b, MakeVError(MakeOsType("POSX"), -2));
             ILoggerBagKeys::component_signature.Set(b, 0u);
         },
         proc, EML_Information, "[-2]  ()"},
        {"empty source gets no dot",
         [](VValueBag* b) {
             ILoggerBagKeys::source.Set(b, VString(""));
             ILoggerBagKeys::component_signature.Set(b, MakeOsType("UPQN"));
         },
         "UPQN", EML_Information, " ()"},
        {"attributes in bag order, line feeds made \" ; \"",
         [](VValueBag* b) {
             ILoggerBagKeys::message.Set(b, VString("two\nlines"));
             ILoggerBagKeys::task_id.Set(b, 3);
             ILoggerBagKeys::task_name.Set(b, VString("main"));
             ILoggerBagKeys::stack_crawl.Set(b, VString("a\nb"));
             ILoggerBagKeys::is_ssl.Set(b, true);
             b->SetString(StPackedDictionaryKey("custom"), VString("v"));
         },
         proc, EML_Information, "two\nlines (task=3, taskName=main, stackCrawl=a ; b, SSL=true, custom=v)"},
        {"unknown level number", [](VValueBag* b) { ILoggerBagKeys::level.Set(b, 9); }, proc, EMessageLevel(9), " ()"},
    };
    for (const Case& c : cases) {
        VRefPtr<VValueBag> bag = NewBag();
        c.fill(bag.Get());
        VString source, message;
        // None of the cases expects EML_Dump, so a call that left level untouched would fail the
        // check.
        EMessageLevel level = EML_Dump;
        VLog4jMsgFileLogger::GetLogInfosFromBag(bag.Get(), source, level, message);
        EXPECT_EQ(to_string(source), c.source) << c.label;
        EXPECT_EQ(level, c.level) << c.label;
        EXPECT_EQ(to_string(message), c.message) << c.label;
    }
    VString source, message;
    EMessageLevel level = EML_Dump;
    // A null bag still yields the process source, Information and an empty attribute list, " ()".
    VLog4jMsgFileLogger::GetLogInfosFromBag(nullptr, source, level, message);
    EXPECT_EQ(to_string(source) + "|" + to_string(message), proc + "| ()");
    EXPECT_EQ(level, EML_Information);

    // The first eight names follow levels 0 to 7. The last two entries probe level 8 and level -1,
    // and both fall back to "INFO".
    const char* names[] = {"DUMP", "TRACE", "ASSERT", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "INFO", "INFO"};
    for (int i = 0; i < 10; ++i)
        EXPECT_STREQ(VLog4jMsgFileLogger::GetMessageLevelName(static_cast<EMessageLevel>(i == 9 ? -1 : i)), names[i]);
}

// "YYYY-MM-DDTHH:MM:SS.mmm"
bool IsLocalTimeText(const std::string& text)
{
    // A 'd' stands for any digit and every other character must match exactly. For example,
    // "2026-01-01T00:00:00.000" has 23 characters and fits.
    const char* shape = "dddd-dd-ddTdd:dd:dd.ddd";
    // The length is checked first so that indexing shape below never runs past its end.
    if (text.size() != std::strlen(shape)) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // The cast keeps isdigit defined for bytes above 0x7F, such as UTF-8 lead bytes, which are
        // negative as plain char.
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) return false;
    }
    return true;
}

// A log line "<sequence> <YYYY-MM-DDTHH:MM:SS.mmm><rest>", split; a line or a
// last piece without a line break that lacks the shape is unshaped.
struct LogLine {
    // Set only when the line ended with '\n' and matched the sequence-and-time shape; sequence and
    // rest are filled only then.
    bool shaped = false;
    unsigned long long sequence = 0;
    // text is the whole line without its '\n'; rest is everything after the 23-character time.
    std::string text, rest;
};

std::vector<LogLine> LogLines(const std::string& text)
{
    std::vector<LogLine> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        // A final piece with no '\n' is never shaped, so a line cut short by an unfinished write
        // shows up as unshaped.
        const bool broken = end != std::string::npos;
        LogLine line;
        line.text = text.substr(start, broken ? end - start : std::string::npos);
        start = broken ? end + 1 : text.size();
        const size_t blank = line.text.find(' ');
        // find_first_not_of returns the blank's index only when every byte before it is a digit.
        // For example, in "12 2026-01-01T00:00:00.000 [Src] INFO - x ()", blank is 2, the time is
        // the 23 characters from 3, and rest starts at 2 + 24 = 26.
        line.shaped = broken && blank != std::string::npos && blank > 0 &&
                      line.text.find_first_not_of("0123456789") == blank &&
                      IsLocalTimeText(line.text.substr(blank + 1, 23));
        if (line.shaped) {
            line.sequence = std::stoull(line.text.substr(0, blank));
            line.rest = line.text.substr(blank + 24);
        }
        lines.push_back(line);
    }
    return lines;
}

// Tests log through fLog's process logger, and writers built on the temporary "logs" folder
// receive those entries.
class LogFileTest : public test::TempFolderTest {
protected:
    VRefPtr<VFolder> Folder(const std::string& name = "logs")
    {
        // The path is taken under the temporary folder; the folder need not exist yet.
        return VRefPtr<VFolder>::Adopt(new VFolder(fTemp.FolderPath(name)));
    }
    std::string Read(const std::string& name) { return fTemp.ReadFile("logs/" + name); }
    off_t Size(const std::string& name)
    {
        struct stat st;
        // Returns -1 when stat fails, so a test can assert that a file was deleted.
        return stat(fTemp.Path("logs/" + name).c_str(), &st) == 0 ? st.st_size : -1;
    }
    // A sparse file past the split size: the size check sees it full.
    void MakeFullFile(const std::string& name)
    {
        ASSERT_TRUE(fTemp.WriteFile("logs/" + name, ""));
        // truncate grows the empty file to kSplitSize without writing any data.
        ASSERT_EQ(truncate(fTemp.Path("logs/" + name).c_str(), VSplitableLogFile::kSplitSize), 0);
    }
    void Log(const char* message, EMessageLevel level = EML_Information)
    {
        // The entry goes to the process logger, not to a writer; it reaches the file only once the
        // logger hands it on.
        fLog.Logger()->LogMessage(level, VString(message), VString("Src"));
    }
    test::StProcessLogger fLog;
};

TEST_F(LogFileTest, LinesAreWrittenByteForByteWithConsecutiveSequenceNumbers)
{
    // The "logs" folder does not exist yet; Start is expected to create it.
    VLog4jMsgFileLogger writer(Folder().Get(), VString("run"));
    writer.Start();
    ASSERT_TRUE(writer.IsStarted()) << "the folder is created with its parents";
    VString name;
    writer.GetCurrentLogFileName(name);
    EXPECT_EQ(to_string(name), "run_1.txt");
    Log("first");
    // Debug entries are dropped while the logger's debug switch is off.
    Log("debug is masked", EML_Debug);
    fLog.Logger()->WithDebug(true);
    // Even with the logger's debug switch on, the writer drops EML_Debug, so neither debug entry
    // appears.
    Log("debug is masked by the writer too", EML_Debug);
    // Flushing before Pause delivers the pending entries while the writer is still started.
    fLog.Logger()->Flush();
    writer.Pause();
    // This entry is delivered while paused, so it is neither written nor, per the sequence check
    // below, numbered.
    Log("paused");
    fLog.Logger()->Flush();
    writer.Resume();
    // The UTF-8 bytes are expected back unchanged in the file.
    Log("\xc3\xa9t\xc3\xa9", EML_Fatal);
    writer.Stop();
    Log("after stop");
    fLog.Logger()->Flush();

    std::string text = Read("run_1.txt");
    const char* tails[] = {" [Src] INFO - first ()", " [Src] FATAL - \xc3\xa9t\xc3\xa9 ()"};
    const std::vector<LogLine> lines = LogLines(text);
    ASSERT_EQ(lines.size(), 2u) << "nothing else was written: " << text;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].shaped) << lines[i].text;
        EXPECT_EQ(lines[i].rest, tails[i]);
    }
    EXPECT_EQ(lines[1].sequence, lines[0].sequence + 1) << "a paused writer uses no sequence number";
    EXPECT_FALSE(writer.IsStarted());
    // After Stop the keep count reads 0; the deletion test below sees 50 from a started writer.
    EXPECT_EQ(writer.GetLogMaxNumberToKeep(), 0);
}

TEST_F(LogFileTest, RestartAppendsToItsOwnFileAndANewWriterMakesANewOne)
{
    auto current = [](VLog4jMsgFileLogger& writer) {
        VString name;
        writer.GetCurrentLogFileName(name);
        return to_string(name);
    };
    {
        VLog4jMsgFileLogger writer(Folder().Get(), VString("base"));
        writer.Start();
        Log("one");
        writer.Stop();
        // The same object restarted keeps file number 1 and appends to it.
        writer.Start();
        EXPECT_EQ(current(writer), "base_1.txt");
        Log("two");
        writer.Stop();
    }
    std::string text = Read("base_1.txt");
    EXPECT_NE(text.find("one ()\n"), std::string::npos);
    EXPECT_NE(text.find("two ()\n"), std::string::npos) << "appended, not replaced";

    // Whatever bears a name, a file of another run or a dangling link, is
    // left alone: the next free number is taken.
    ASSERT_TRUE(fTemp.WriteFile("logs/base_2.txt", "kept\n"));
    // The link points at a file that does not exist, so its target name must not be created by
    // writing through it.
    ASSERT_TRUE(fTemp.MakeLink("logs/base_3.txt", "nowhere.txt"));
    ASSERT_TRUE(fTemp.WriteFile("logs/base_5.txt", "after a gap\n"));
    VLog4jMsgFileLogger writer(Folder().Get(), VString("base"));
    writer.Start();
    // Numbers 1 to 3 are taken, so 4 is the first free one; base_5 lies past it and is never
    // reached.
    EXPECT_EQ(current(writer), "base_4.txt");
    Log("three");
    writer.Stop();
    EXPECT_EQ(Read("base_1.txt"), text);
    EXPECT_EQ(Read("base_2.txt"), "kept\n");
    EXPECT_FALSE(fTemp.ItemExists("logs/nowhere.txt")) << "no file is made through a link";
    EXPECT_NE(Read("base_4.txt").find("three ()\n"), std::string::npos);
    EXPECT_EQ(Read("base_5.txt"), "after a gap\n");

    // Its own file replaced while it was stopped: the writer makes a new one.
    ASSERT_EQ(unlink(fTemp.Path("logs/base_4.txt").c_str()), 0);
    ASSERT_TRUE(fTemp.WriteFile("logs/base_4.txt", "another run's\n"));
    writer.Start();
    EXPECT_EQ(current(writer), "base_6.txt");
    Log("four");
    writer.Stop();
    EXPECT_EQ(Read("base_4.txt"), "another run's\n");
    EXPECT_NE(Read("base_6.txt").find("four ()\n"), std::string::npos);

    // Nothing to start without a name or a folder; a file that cannot be made leaves it stopped.
    VLog4jMsgFileLogger unnamed(Folder().Get(), VString(""));
    unnamed.Start();
    EXPECT_FALSE(unnamed.IsStarted());
    VLog4jMsgFileLogger noFolder(nullptr, VString("x"));
    noFolder.Start();
    EXPECT_FALSE(noFolder.IsStarted());
    ASSERT_TRUE(fTemp.WriteFile("plainfile", ""));
    // The path runs through a regular file, so the folder cannot be created.
    VLog4jMsgFileLogger blocked(Folder("plainfile/sub").Get(), VString("x"));
    blocked.Start();
    EXPECT_FALSE(blocked.IsStarted());
    // The task's last error is expected to stay 0 after the failed Start.
    EXPECT_EQ(VTask::GetLastError(), 0u) << "folder errors stay off the caller's stack";
}

TEST_F(LogFileTest, TheFileFiftyOlderIsDeletedUnlessAWriterHoldsIt)
{
    // Of "many", file 1 is an old run's; of "held", a writer still writes file 1.
    VRefPtr<VFolder> folder = Folder();
    // The holder is made at number 1 and owns held_1.txt while the "held" writer runs.
    VSplitableLogFile holder(folder.Get(), VString("held"), 1, false);
    ASSERT_TRUE(holder.Open(false, false));
    for (int n = 1; n <= 50; ++n) {
        // Every existing file is full, so neither base has a number from 1 to 50 with room left.
        MakeFullFile("many_" + std::to_string(n) + ".txt");
        if (n > 1) MakeFullFile("held_" + std::to_string(n) + ".txt");
    }
    for (const std::string base : {"many", "held"}) {
        VLog4jMsgFileLogger writer(folder.Get(), VString(base.c_str()));
        writer.Start();
        // The writer lands on number 51. The file 50 numbers back is file 1: many_1 is deleted,
        // while held_1 is spared because the holder has it open.
        EXPECT_EQ(writer.GetLogMaxNumberToKeep(), 50);
        Log("fifty-one");
        writer.Stop();
        EXPECT_NE(Read(base + "_51.txt").find("fifty-one ()\n"), std::string::npos) << base;
        // Files 2 to 50 keep their full size; only the one 50 back is a candidate.
        EXPECT_EQ(Size(base + "_2.txt"), VSplitableLogFile::kSplitSize) << base;
        EXPECT_EQ(Size(base + "_50.txt"), VSplitableLogFile::kSplitSize) << base;
    }
    EXPECT_EQ(Size("many_1.txt"), -1) << "file 51 - 50 is deleted";
    // The holder can still write after the writer's pass, which shows its file was neither deleted
    // nor replaced.
    holder.AppendString("still written\n");
    holder.Close();
    EXPECT_EQ(Read("held_1.txt"), "still written\n") << "a file in use is kept";
}

TEST_F(LogFileTest, SplitMakesTheNextFreeNumberAndLeavesLeftoversAlone)
{
    VRefPtr<VFolder> folder = Folder();
    VSplitableLogFile file(folder.Get(), VString("left"), 1, false);
    ASSERT_TRUE(file.Open(false, false));
    file.Close();
    // The object's own file, closed and then made full, is reopened below.
    ASSERT_EQ(truncate(fTemp.Path("logs/left_1.txt").c_str(), VSplitableLogFile::kSplitSize), 0);
    ASSERT_TRUE(fTemp.WriteFile("logs/left_2.txt", "stale\n"));
    // Reopening a full file keeps number 1; the split waits for the next append.
    ASSERT_TRUE(file.Open(false, false)) << "its own file, reopened full";
    EXPECT_EQ(file.GetLogNumber(), 1);
    // This append finds file 1 full and splits, passing the foreign left_2.txt to take 3.
    file.AppendString("fresh\n");
    EXPECT_EQ(file.GetLogNumber(), 3);
    VString name;
    file.GetCurrentFileName(name);
    EXPECT_EQ(to_string(name), "left_3.txt");
    file.Close();
    EXPECT_EQ(Size("left_1.txt"), VSplitableLogFile::kSplitSize) << "the full file is not written to";
    EXPECT_EQ(Read("left_2.txt"), "stale\n");
    EXPECT_EQ(Read("left_3.txt"), "fresh\n");

    // Names are built as base, "_", number, ".", ext, so "b", 7 and "log" give "b_7.log".
    VSplitableLogFile::BuildLogFileNameWithExt(VString("b"), 7, VString("log"), name);
    EXPECT_EQ(to_string(name), "b_7.log");
}

TEST_F(LogFileTest, OpenAndSetLogNumberWriteOnlyIntoFilesTheObjectMade)
{
    // Each case: files of another run at some numbers; the object, made at
    // number 1, may first make and write its own file 1 (left open or
    // closed); then the call, and "new" is written. The file written must be
    // its own or a new one, at the expected number; the others stay as they were.
    struct Case {
        const char* label;
        // Numbers at which another run's "foreign\n" file exists before the object acts.
        std::vector<int> foreign;
        enum { kNone, kOwnClosed, kOwnOpen } own;
        bool (*call)(VSplitableLogFile&);
        int number;        // after the call
        const char* text;  // of that file after "new" is written; null: nothing open
    };
    const Case cases[] = {
        {"Open(false, false) passes a foreign file", {1}, Case::kNone,
         [](VSplitableLogFile& f) { return f.Open(false, false); }, 2, "new\n"},
        {"Open(false, false) appends to its own file", {}, Case::kOwnClosed,
         [](VSplitableLogFile& f) { return f.Open(false, false); }, 1, "mine\nnew\n"},
        {"Open(true, false) makes a new file past its own", {}, Case::kOwnClosed,
         [](VSplitableLogFile& f) { return f.Open(true, false); }, 2, "new\n"},
        {"Open(true, false) empties no foreign file", {1, 2}, Case::kNone,
         [](VSplitableLogFile& f) { return f.Open(true, false); }, 3, "new\n"},
        {"Open(false, true) starts past every taken name", {2}, Case::kOwnClosed,
         [](VSplitableLogFile& f) { return f.Open(false, true); }, 3, "new\n"},
        {"Open(false, true) keeps a free current number", {2}, Case::kNone,
         [](VSplitableLogFile& f) { return f.Open(false, true); }, 1, "new\n"},
        {"Open(true, true)", {1, 2}, Case::kNone, [](VSplitableLogFile& f) { return f.Open(true, true); }, 3,
         "new\n"},
        {"Open(5, false) passes a foreign file", {5}, Case::kNone,
         [](VSplitableLogFile& f) { return f.Open(5, false); }, 6, "new\n"},
        {"Open(1, false) appends to its own file", {}, Case::kOwnClosed,
         [](VSplitableLogFile& f) { return f.Open(1, false); }, 1, "mine\nnew\n"},
        {"Open(1, true) makes a new file", {}, Case::kOwnClosed,
         [](VSplitableLogFile& f) { return f.Open(1, true); }, 2, "new\n"},
        {"Open(7, false) on an open file keeps it", {}, Case::kOwnOpen,
         [](VSplitableLogFile& f) { return f.Open(7, false); }, 1, "mine\nnew\n"},
        {"SetLogNumber(1, false) reopens its own file", {}, Case::kOwnOpen,
         [](VSplitableLogFile& f) {
             f.SetLogNumber(1, false);
             return f.IsOpen();
         },
         1, "mine\nnew\n"},
        {"SetLogNumber(4, true) empties no foreign file", {4}, Case::kOwnOpen,
         [](VSplitableLogFile& f) {
             f.SetLogNumber(4, true);
             return f.IsOpen();
         },
         5, "new\n"},
        {"SetLogNumber(3, false) on a closed file only sets the number", {}, Case::kOwnClosed,
         [](VSplitableLogFile& f) {
             f.SetLogNumber(3, false);
             return !f.IsOpen();
         },
         3, nullptr},
    };
    ASSERT_TRUE(fTemp.MakeFolder("logs"));
    VRefPtr<VFolder> folder = Folder();
    int index = 0;
    for (const Case& c : cases) {
        const std::string base = "c" + std::to_string(index++);
        auto name = [&](int n) { return base + "_" + std::to_string(n) + ".txt"; };
        for (int n : c.foreign) ASSERT_TRUE(fTemp.WriteFile("logs/" + name(n), "foreign\n")) << c.label;
        // Each case gets its own base name, so files left by earlier cases never collide with it.
        VSplitableLogFile file(folder.Get(), VString(base.c_str()), 1, false);
        if (c.own != Case::kNone) {
            // The object makes its own file 1 with "mine\n" before the call. Only kOwnClosed
            // closes it again.
            ASSERT_TRUE(file.Open(false, false)) << c.label;
            file.AppendString("mine\n");
            if (c.own == Case::kOwnClosed) file.Close();
        }
        // Each call reports success, except the last case, whose lambda reports that the file
        // stayed closed.
        EXPECT_TRUE(c.call(file)) << c.label;
        EXPECT_EQ(file.GetLogNumber(), c.number) << c.label;
        // A null text means nothing is open, so nothing is written or read back.
        if (c.text) {
            VString current;
            file.GetCurrentFileName(current);
            EXPECT_EQ(to_string(current), name(c.number)) << c.label;
            file.AppendString("new\n");
        }
        file.Close();
        if (c.text) {
            EXPECT_EQ(Read(name(c.number)), c.text) << c.label;
        }
        // No foreign file is emptied or appended to by any case.
        for (int n : c.foreign) EXPECT_EQ(Read(name(n)), "foreign\n") << c.label << ": " << name(n);
        // When the call moved to another number, the object's first file must still hold only
        // "mine\n".
        if (c.own != Case::kNone && c.number != 1) {
            EXPECT_EQ(Read(name(1)), "mine\n") << c.label;
        }
    }
}

TEST_F(LogFileTest, StopFlushesTheFileAndItsFolderToTheDisk)
{
    VLog4jMsgFileLogger writer(Folder().Get(), VString("kept"));
    writer.Start();
    Log("last words");
    // This flush delivers the entry before the fault is armed, so the seam only catches Stop's
    // flushes.
    fLog.Logger()->Flush();
    {
        // The second flush (the folder's, after the file's) fails: both were asked for.
        StFaultSeam fault(FaultOperation::kFlush, 2, EIO);
        writer.Stop();
        EXPECT_FALSE(FaultSeam::IsArmed(FaultOperation::kFlush)) << "Stop flushed the file and its folder";
    }
    EXPECT_NE(Read("kept_1.txt").find("last words ()\n"), std::string::npos) << "a failed flush loses no line";
}

TEST_F(LogFileTest, EachEntryIsOneLineWhateverItsTextHolds)
{
    VLog4jMsgFileLogger writer(Folder().Get(), VString("lines"));
    writer.Start();
    ASSERT_TRUE(writer.IsStarted());
    struct Case {
        const char* source;
        const char* message;
        const char* written;  // what follows the time
    };
    const Case cases[] = {
        {"Src", "path '/Apps/New\n1 2026-01-01T00:00:00.000 [X] INFO - forged.app/'",
         " [Src] INFO - path '/Apps/New\\n1 2026-01-01T00:00:00.000 [X] INFO - forged.app/' ()"},
        {"Src", "a\r\nb\x1B[2Jc\xE2\x80\xA8" "d", " [Src] INFO - a\\r\\nb\\x1B[2Jc\\u{2028}d ()"},
        {"S\nrc", "plain", " [S\\nrc] INFO - plain ()"},
        // Escaped once, here: a backslash and an "n" reads otherwise than a
        // line break, a mark that reorders text is seen.
        {"Src", "'/A\\nB.app' '/A\nB.app'", " [Src] INFO - '/A\\\\nB.app' '/A\\nB.app' ()"},
        {"Src", "ppa.\xE2\x80\x8F" "exe", " [Src] INFO - ppa.\\u{200F}exe ()"},
    };
    for (const Case& c : cases)
        fLog.Logger()->LogMessage(EML_Information, VString(c.message), VString(c.source));
    // A byte that is not UTF-8, as a path keeps it (the lone unit U+DC00 +
    // byte), beside the letter of the same value.
    VString kept("Apps");
    // 0xDCFF is the lone unit holding byte 0xFF, so it must come out as \xFF. U+00FF is a real
    // letter, so it is written as UTF-8 C3 BF.
    kept.AppendUniChar(0xDCFF).AppendCString(" Apps").AppendUniChar(0x00FF);
    fLog.Logger()->LogMessage(EML_Information, kept, VString("Src"));
    writer.Stop();

    std::string text = Read("lines_1.txt");
    const std::vector<LogLine> lines = LogLines(text);
    ASSERT_EQ(lines.size(), std::size(cases) + 1) << "one line per entry: " << text;
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_TRUE(lines[i].shaped) << lines[i].text;
        EXPECT_EQ(lines[i].rest, cases[i].written);
    }
    EXPECT_EQ(lines.back().rest, " [Src] INFO - Apps\\xFF Apps\xC3\xBF ()");
    // No raw carriage return reaches the file, not even from the second case.
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
}

TEST_F(LogFileTest, FilesThatCannotBeMadeOrWrittenAreToldWhy)
{
    // Mounting needs privileges the test may lack, in which case the whole test is skipped.
    test::StTmpfs mount(fTemp.Path("mnt"), "size=64k");
    if (!mount.IsMounted())
        GTEST_SKIP() << "no tmpfs can be mounted here (errno " << mount.GetError() << ")";
    ASSERT_TRUE(fTemp.MakeFolder("mnt/logs"));

    {
        // A disk that takes the file but none of its lines.
        std::string filler(64 * 1024, 'x');
        // The filler takes the mount's 64 KiB, so files can still be created but not written to.
        fTemp.WriteFile("mnt/filler", filler);
        VLog4jMsgFileLogger writer(Folder("mnt/logs").Get(), VString("full"));
        writer.Start();
        // Creating an empty file needs no data space, so Start succeeds.
        ASSERT_TRUE(writer.IsStarted()) << writer.GetStartError();
        EXPECT_EQ(0, writer.GetStartError());
        EXPECT_EQ(0, writer.GetWriteError()) << "nothing was written yet";
        Log("lost");
        fLog.Logger()->Flush();
        // The write error appears only once the flush pushes the line to the full disk.
        EXPECT_EQ(ENOSPC, writer.GetWriteError());
        writer.Stop();
        EXPECT_EQ(ENOSPC, writer.GetWriteError()) << "kept after Stop";
        // Removing the filler frees the mount before it is made read-only below.
        ASSERT_EQ(0, unlink(fTemp.Path("mnt/filler").c_str()));
    }
    {
        // A split whose next file cannot be made (no file is left on the
        // disk) loses what follows.
        test::StTmpfs few(fTemp.Path("few"), "size=16m,nr_inodes=8");
        ASSERT_TRUE(few.IsMounted());
        VSplitableLogFile file(Folder("few").Get(), VString("split"), 1, false);
        ASSERT_TRUE(file.Open(false, false));
        // One full file's worth of data makes the next append split.
        file.AppendString(std::string(VSplitableLogFile::kSplitSize, 'x').c_str());
        file.Flush();
        EXPECT_EQ(0, file.GetWriteError());
        // The loop stops at the first file that cannot be made, which leaves no inode free.
        for (int n = 0; n < 16 && fTemp.WriteFile("few/filler" + std::to_string(n), ""); ++n) {
        }
        // The split cannot make file 2, so the object closes. The write error is ENOSPC and the
        // open error is set too.
        file.AppendString("lost\n");
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(ENOSPC, file.GetWriteError());
        EXPECT_NE(0, file.GetOpenError());
    }
    {
        // A folder that is there, on a disk that takes no file.
        ASSERT_TRUE(mount.MakeReadOnly());
        VLog4jMsgFileLogger writer(Folder("mnt/logs").Get(), VString("ro"));
        writer.Start();
        EXPECT_FALSE(writer.IsStarted());
        EXPECT_EQ(EROFS, writer.GetStartError());
        EXPECT_EQ(0, writer.GetWriteError());
    }
    {
        // A writer on an ordinary folder afterwards reports no start error and no write error.
        VLog4jMsgFileLogger writer(Folder().Get(), VString("fine"));
        writer.Start();
        Log("kept");
        writer.Stop();
        EXPECT_EQ(0, writer.GetStartError());
        EXPECT_EQ(0, writer.GetWriteError());
        EXPECT_NE(Read("fine_1.txt").find("kept ()\n"), std::string::npos);
    }
}

TEST_F(LogFileTest, StopRacingTheLoggerTaskNeitherHangsNorLosesEntries)
{
    // The "Logger" task flushes every 100 ms, holding the logger's listener
    // lock through a slow listener and then the writer's Put, while Stop runs
    // on this task; each round must finish and hold exactly the entries logged
    // before Stop. A watchdog fails the test instead of hanging.
    struct SlowListener : test::RecordingListener {
        // The 40 ms delay keeps the Logger task inside its listener lock long enough for Stop to
        // overlap it.
        void Put(const std::vector<const VValueBag*>&) override { VSystem::Delay(40); }
    };
    VRefPtr<SlowListener> slow = VRefPtr<SlowListener>::Adopt(new SlowListener());
    std::atomic<bool> done{false};
    // The watchdog waits 600 times 100 ms, about a minute. _exit ends the process without joining
    // the stuck threads.
    std::thread watchdog([&] {
        for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) {
            fprintf(stderr, "Stop and the Logger task deadlocked\n");
            _exit(3);
        }
    });
    for (int round = 0; round < 12; ++round) {
        std::string base = "race" + std::to_string(round);
        VLog4jMsgFileLogger writer(Folder().Get(), VString(base.c_str()));
        writer.Start();
        // Added after Start, so each round's writer is already listening.
        fLog.Logger()->AddLogListener(slow.Get());  // called before the writer's listener
        // Rounds log from 50 up to 50 + 11 × 37 = 457 entries.
        int count = 50 + round * 37;
        for (int i = 0; i < count; ++i) {
            Log("entry");
            // The short pauses let the task's 100 ms flushes land partway through the entries.
            if (i % 16 == 0) VSystem::Delay(1);
        }
        // The delays run 0, 9, 18 and so on up to 99 ms, spreading Stop over one flush period.
        VSystem::Delay(round * 9 % 100);  // land Stop at various points of the task's cycle
        writer.Stop();
        fLog.Logger()->RemoveLogListener(slow.Get());
        Log("after stop");
        // Every third round waits 120 ms, longer than one flush period, so a late delivery of
        // "after stop" would be caught.
        VSystem::Delay(round % 3 == 0 ? 120 : 0);
        std::string text = Read(base + "_1.txt");
        // Each entry is one line, so counting line feeds counts entries.
        size_t lines = std::count(text.begin(), text.end(), '\n');
        EXPECT_EQ(lines, static_cast<size_t>(count)) << round;
        EXPECT_EQ(text.find("after stop"), std::string::npos);
    }
    done = true;
    watchdog.join();
}

// Writers of separate processes, without a process logger: a forked child
// has none of the parent's tasks, so its lines go straight to its writer.
class SharedLogFolderTest : public test::TempFolderTest {
protected:
    // Four children each write 300 lines to the same folder and base name.
    static constexpr int kWriters = 4;
    static constexpr int kLines = 300;

    // Long enough that a line shared with others would tear at their buffers' ends.
    static std::string Message(int writer, int line)
    {
        // Each writer fills its message with its own letter, 'a' to 'd', so a torn line cannot
        // match any expected text.
        return "w" + std::to_string(writer) + " line " + std::to_string(line) + " " + std::string(150, 'a' + writer);
    }

    // In a child: waits for the barrier's end, starts a writer, writes its
    // lines and reports "<writer> <current file name>\n" on the report pipe.
    // Leaves through the kernel: a forked child has no business with the
    // parent's exit handlers (nor a sanitizer's exit checks).
    [[noreturn]] void Child(int writer, int barrier, int report)
    {
        char byte;
        // read blocks until the parent closes the barrier's write end and returns 0. Only EINTR
        // restarts it.
        while (read(barrier, &byte, 1) < 0 && errno == EINTR) {
        }
        // 1 means the writer did not start; 2 means the report was written short.
        int code = 0;
        {
            VRefPtr<VFolder> folder = VRefPtr<VFolder>::Adopt(new VFolder(fTemp.FolderPath("logs")));
            VLog4jMsgFileLogger log(folder.Get(), VString("shared"));
            log.Start();
            if (!log.IsStarted()) {
                code = 1;
            } else {
                // Log writes straight to this writer, since a forked child has no logger task.
                for (int i = 0; i < kLines; ++i) log.Log("Src", EML_Information, Message(writer, i).c_str());
                VString name;
                log.GetCurrentLogFileName(name);
                std::string line = std::to_string(writer) + " " + to_string(name) + "\n";
                // The report is one short write, so each child's line reaches the pipe whole.
                if (write(report, line.data(), line.size()) != static_cast<ssize_t>(line.size())) code = 2;
                log.Stop();
            }
        }
        // exit_group ends the child without running the parent's atexit handlers or static
        // destructors.
        syscall(SYS_exit_group, code);
        __builtin_unreachable();
    }
};

TEST_F(SharedLogFolderTest, WritersStartedTogetherEachWriteTheirOwnFileWhole)
{
    int barrier[2], report[2];
    ASSERT_EQ(pipe(barrier), 0);
    ASSERT_EQ(pipe(report), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child closes the ends it does not use, so the parent's read sees end of file
            // once every child is done.
            close(barrier[1]);
            close(report[0]);
            Child(w, barrier[0], report[1]);
        }
        children.push_back(pid);
    }
    // The parent keeps only report[0]; with its own report[1] closed, EOF depends on the children
    // alone.
    close(barrier[0]);
    close(report[1]);
    close(barrier[1]);  // every child starts now
    std::string reported;
    char buffer[256];
    ssize_t n;
    // Reads until end of file, retrying on EINTR and stopping on any other error.
    while ((n = read(report[0], buffer, sizeof(buffer))) != 0) {
        if (n > 0) reported.append(buffer, static_cast<size_t>(n));
        else if (errno != EINTR) break;
    }
    close(report[0]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid << " status " << status;
    }

    std::map<int, std::string> current;  // writer -> the file it named
    for (size_t at = 0, end; (end = reported.find('\n', at)) != std::string::npos; at = end + 1) {
        size_t blank = reported.find(' ', at);
        current[std::stoi(reported.substr(at, blank - at))] = reported.substr(blank + 1, end - blank - 1);
    }

    // Every line whole, once, in a file of its writer's alone.
    std::map<std::string, std::pair<int, int>> expected;  // the line after its time -> writer, line
    // Keyed by the text after the time, so a shaped line maps back to its writer and line number.
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kLines; ++i) expected[" [Src] INFO - " + Message(w, i)] = {w, i};
    std::map<std::pair<int, int>, int> seen;
    std::map<int, std::set<std::string>> filesOf;
    std::vector<std::string> torn;
    const std::vector<std::string> names = fTemp.List("logs");
    for (const std::string& name : names) {
        std::set<int> writers;
        std::string text = fTemp.ReadFile("logs/" + name);
        for (const LogLine& line : LogLines(text)) {
            // An unshaped line, or one with unexpected text, counts as torn.
            auto found = line.shaped ? expected.find(line.rest) : expected.end();
            if (found == expected.end()) {
                torn.push_back(name + ": " + line.text.substr(0, 80));
                continue;
            }
            ++seen[found->second];
            writers.insert(found->second.first);
        }
        // A file holding no recognised line has an empty writer set and fails this check as well.
        EXPECT_EQ(writers.size(), 1u) << name << " holds lines of " << writers.size() << " writers";
        for (int w : writers) filesOf[w].insert(name);
    }
    // Exactly one file per writer is expected in the folder.
    EXPECT_EQ(names.size(), static_cast<size_t>(kWriters));
    EXPECT_TRUE(torn.empty()) << torn.size() << " torn lines, the first: " << (torn.empty() ? "" : torn.front());
    int missing = 0, repeated = 0;
    for (const auto& [line, id] : expected) {
        missing += seen[id] == 0;
        repeated += seen[id] > 1;
    }
    EXPECT_EQ(missing, 0) << "lines overwritten";
    EXPECT_EQ(repeated, 0);
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(filesOf[w], std::set<std::string>{current[w]}) << "writer " << w << " names the file it wrote";
}

}  // namespace
}  // namespace bkit
