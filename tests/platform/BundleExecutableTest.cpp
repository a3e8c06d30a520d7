// BundleExecutableTest.cpp - which bundle executables a copy of the bundle could still start.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "basekit/platform/BundleExecutable.h"
#include "files/CopyTestSupport.h"
#include "support/BinaryListWriter.h"
#include "support/TempFolder.h"

namespace bkit {
namespace {

using platform::BundleExecutable;
using Verdict = BundleExecutable::Verdict;
using Execution = BundleExecutable::Execution;

// What each case asks of the executable's permissions.
constexpr Execution kRun = Execution::kByThisProcess;
// Judged by the mode alone: with 0644 the executable gets kNoExecuteBit, but with 0610 it is
// kUsable although only the group may run it.
constexpr Execution kAnyBit = Execution::kSomeExecuteBit;
// No permission is judged at all: an executable with mode 0644, or a linked one with 0600, still
// comes out kUsable.
constexpr Execution kNone = Execution::kNotAsked;

// Each case rebuilds the same small bundle in fTemp and then reshapes it, so no case sees what an
// earlier one changed.
class BundleExecutableTest : public test::TempFolderTest {
protected:
    // B.app naming "app", whose Contents/MacOS/app (mode 0755) and
    // Contents/Resources/main (mode 0755) are scripts; "tool" lies beside it.
    void MakeBundle()
    {
        // Clears what earlier cases left, including "Other" and "real.plist", which only some
        // shapes create, so renames and new folders never meet leftovers.
        for (const char* name : {"B.app", "Other", "tool", "real.plist"})
            test::TempFolder::RemoveTree(fTemp.Path(name));
        // Parents come before children, so each folder is made inside one that already exists.
        for (const char* folder : {"B.app", "B.app/Contents", "B.app/Contents/MacOS", "B.app/Contents/Resources"})
            fTemp.MakeFolder(folder);
        // The list names "app", so Find looks for Contents/MacOS/app unless a case rewrites the
        // name.
        WriteName(fTemp, "app");
        // Mode 0755 lets the plain case pass under kRun; the permission cases then chmod this
        // file.
        fTemp.WriteFile("B.app/Contents/MacOS/app", "#!/bin/sh\n", 0755);
        // A second executable inside the bundle, which links and renamed folders lead to in the
        // cases that stay within it.
        fTemp.WriteFile("B.app/Contents/Resources/main", "#!/bin/sh\n", 0755);
        // Lies beside B.app, outside it, so names and links that climb out have a real file to
        // reach.
        fTemp.WriteFile("tool", "#!/bin/sh\n", 0755);
    }

    // The name is placed between the string tags as it is, with no XML escaping.
    static void WriteName(const test::TempFolder& t, const std::string& name)
    {
        // The name "" still produces a list that holds the key, so Find judges that name rather
        // than finding no key.
        t.WriteFile("B.app/Contents/Info.plist", "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n"
                                                 "\t<key>CFBundleExecutable</key>\n\t<string>" +
                                                     name + "</string>\n</dict>\n</plist>\n");
    }

    // Replaces Contents/Info.plist with a link to target.
    static void LinkInfo(const test::TempFolder& t, const std::string& target)
    {
        // The old file is removed so the link can take its exact path.
        unlink(t.Path("B.app/Contents/Info.plist").c_str());
        t.MakeLink("B.app/Contents/Info.plist", target);
    }

    // Replaces Contents/MacOS/app with a link to target.
    static void LinkApp(const test::TempFolder& t, const std::string& target)
    {
        // The executable is removed so the link takes its place at Contents/MacOS/app.
        unlink(t.Path("B.app/Contents/MacOS/app").c_str());
        t.MakeLink("B.app/Contents/MacOS/app", target);
    }
};

// Each case reshapes a fresh bundle, then Find runs on the bundle path with and without a final
// '/', and both must agree on the verdict, the resolved path and whether Describe is empty.
TEST_F(BundleExecutableTest, JudgesTheExecutableAsACopyOfTheBundleWouldRunIt)
{
    struct Case {
        const char* what;
        // A plain function pointer, so each shape is a lambda that captures nothing and gets the
        // folder as its argument.
        void (*shape)(const test::TempFolder&);
        Execution execution;
        Verdict verdict;
        // Relative to B.app and expected only with kUsable; null means found.resolved must be
        // empty.
        const char* resolved;  // below B.app, with kUsable
    } cases[] = {
        {"plain executable", [](const test::TempFolder&) {}, kRun, Verdict::kUsable, "Contents/MacOS/app"},
        // Root may run a regular file only when one execute bit is set.
        {"no execute bit", [](const test::TempFolder& t) { chmod(t.Path("B.app/Contents/MacOS/app").c_str(), 0644); },
         kRun, Verdict::kNotExecutable, nullptr},
        {"no execute bit, to be added by the caller",
         [](const test::TempFolder& t) { chmod(t.Path("B.app/Contents/MacOS/app").c_str(), 0644); }, kNone,
         Verdict::kUsable, "Contents/MacOS/app"},
        {"owner's execute bit alone",
         [](const test::TempFolder& t) { chmod(t.Path("B.app/Contents/MacOS/app").c_str(), 0700); }, kRun,
         Verdict::kUsable, "Contents/MacOS/app"},
        // A copy keeps the mode, whoever makes it: without any execute bit
        // no copy runs; with one, who may run it is told by the copy.
        {"no execute bit, judged for any copy",
         [](const test::TempFolder& t) { chmod(t.Path("B.app/Contents/MacOS/app").c_str(), 0644); }, kAnyBit,
         Verdict::kNoExecuteBit, nullptr},
        {"group's execute bit alone, judged for any copy",
         [](const test::TempFolder& t) { chmod(t.Path("B.app/Contents/MacOS/app").c_str(), 0610); }, kAnyBit,
         Verdict::kUsable, "Contents/MacOS/app"},

        {"no information list", [](const test::TempFolder& t) { unlink(t.Path("B.app/Contents/Info.plist").c_str()); },
         kRun, Verdict::kNoName, nullptr},
        {"no executable named",
         [](const test::TempFolder& t) {
             // Well-formed but without CFBundleExecutable, which yields kNoName just as a missing
             // list does.
             t.WriteFile("B.app/Contents/Info.plist", "<plist version=\"1.0\"><dict></dict></plist>");
         },
         kRun, Verdict::kNoName, nullptr},
        {"information list a pipe",
         [](const test::TempFolder& t) {
             // A pipe at the list's path is never read as a list; the later test shows it is
             // described as not a regular file.
             unlink(t.Path("B.app/Contents/Info.plist").c_str());
             mkfifo(t.Path("B.app/Contents/Info.plist").c_str(), 0644);
         },
         kRun, Verdict::kNoName, nullptr},
        {"information list a folder",
         [](const test::TempFolder& t) {
             // A folder at the list's path gives the same kNoName as a missing list.
             unlink(t.Path("B.app/Contents/Info.plist").c_str());
             t.MakeFolder("B.app/Contents/Info.plist");
         },
         kRun, Verdict::kNoName, nullptr},
        {"information list a dangling link", [](const test::TempFolder& t) { LinkInfo(t, "gone.plist"); }, kRun,
         Verdict::kNoName, nullptr},
        {"information list a link inside the bundle",
         [](const test::TempFolder& t) {
             // The list moves into Resources and a relative link replaces it; the link stays
             // inside the bundle, so the list is read through it.
             rename(t.Path("B.app/Contents/Info.plist").c_str(), t.Path("B.app/Contents/Resources/Info.plist").c_str());
             t.MakeLink("B.app/Contents/Info.plist", "Resources/Info.plist");
         },
         kRun, Verdict::kUsable, "Contents/MacOS/app"},
        // Read through now, gone from the copy (or left to where the link
        // leads): the copy would name nothing, or what it is not given.
        {"information list a link climbing out of the bundle",
         [](const test::TempFolder& t) {
             // real.plist still names "app" and is readable, but it lies beside the bundle, so the
             // verdict is kInfoOutsideBundle.
             rename(t.Path("B.app/Contents/Info.plist").c_str(), t.Path("real.plist").c_str());
             t.MakeLink("B.app/Contents/Info.plist", "../../real.plist");
         },
         kRun, Verdict::kInfoOutsideBundle, nullptr},
        {"information list an absolute link to a file of the bundle",
         [](const test::TempFolder& t) {
             // Even though the target is the bundle's own file, an absolute path counts as leading
             // out.
             rename(t.Path("B.app/Contents/Info.plist").c_str(), t.Path("B.app/Contents/Resources/Info.plist").c_str());
             t.MakeLink("B.app/Contents/Info.plist", t.Path("B.app/Contents/Resources/Info.plist"));
         },
         kRun, Verdict::kInfoOutsideBundle, nullptr},
        {"Contents a link leading out",
         [](const test::TempFolder& t) {
             // The list itself is a plain file, but it is reached through a Contents link into
             // "Other", beside the bundle.
             rename(t.Path("B.app/Contents").c_str(), t.Path("Other").c_str());
             t.MakeLink("B.app/Contents", "../Other");
         },
         kRun, Verdict::kInfoOutsideBundle, nullptr},
        {"empty name", [](const test::TempFolder& t) { WriteName(t, ""); }, kRun, Verdict::kNameNotPlain, nullptr},
        {"name '.'", [](const test::TempFolder& t) { WriteName(t, "."); }, kRun, Verdict::kNameNotPlain, nullptr},
        {"name '..'", [](const test::TempFolder& t) { WriteName(t, ".."); }, kRun, Verdict::kNameNotPlain, nullptr},
        {"name with a folder", [](const test::TempFolder& t) { WriteName(t, "../Resources/main"); }, kRun,
         Verdict::kNameNotPlain, nullptr},
        {"name leading to a tool beside the bundle", [](const test::TempFolder& t) { WriteName(t, "../../../tool"); },
         kRun, Verdict::kNameNotPlain, nullptr},

        {"executable missing", [](const test::TempFolder& t) { unlink(t.Path("B.app/Contents/MacOS/app").c_str()); },
         kRun, Verdict::kMissing, nullptr},
        {"executable a folder",
         [](const test::TempFolder& t) {
             // A folder named "app" gets kNotRegularFile, not kMissing.
             unlink(t.Path("B.app/Contents/MacOS/app").c_str());
             t.MakeFolder("B.app/Contents/MacOS/app");
         },
         kRun, Verdict::kNotRegularFile, nullptr},
        {"executable a pipe",
         [](const test::TempFolder& t) {
             // The pipe gets mode 0755, so only its file type decides kNotRegularFile.
             unlink(t.Path("B.app/Contents/MacOS/app").c_str());
             mkfifo(t.Path("B.app/Contents/MacOS/app").c_str(), 0755);
         },
         kRun, Verdict::kNotRegularFile, nullptr},

        {"link to a file of the bundle", [](const test::TempFolder& t) { LinkApp(t, "../Resources/main"); }, kRun,
         Verdict::kUsable, "Contents/Resources/main"},
        {"links through links inside the bundle",
         [](const test::TempFolder& t) {
             // "up" points at Contents, so "./../Resources/up/Resources//main" goes from MacOS
             // through ".", "..", Resources, up (Contents) and Resources to main; the doubled '/'
             // adds nothing.
             t.MakeLink("B.app/Contents/Resources/up", "..");
             LinkApp(t, "./../Resources/up/Resources//main");
         },
         kRun, Verdict::kUsable, "Contents/Resources/main"},
        {"folder on the way a link inside the bundle",
         [](const test::TempFolder& t) {
             // With MacOS a link to Resources, the resolved path is expected to be the real
             // Contents/Resources/main, not the path through the link.
             test::TempFolder::RemoveTree(t.Path("B.app/Contents/MacOS"));
             t.MakeLink("B.app/Contents/MacOS", "Resources");
             WriteName(t, "main");
         },
         kRun, Verdict::kUsable, "Contents/Resources/main"},
        {"link to a file without execute bit, to be added by the caller",
         [](const test::TempFolder& t) {
             // Mode 0600 would fail kRun; with kNone the verdict is still kUsable.
             chmod(t.Path("B.app/Contents/Resources/main").c_str(), 0600);
             LinkApp(t, "../Resources/main");
         },
         kNone, Verdict::kUsable, "Contents/Resources/main"},

        // It dangles once the bundle is copied, whatever it reaches now.
        {"link to the tool beside the bundle", [](const test::TempFolder& t) { LinkApp(t, "../../../tool"); }, kRun,
         Verdict::kOutsideBundle, nullptr},
        {"link out and back in through the bundle's name",
         [](const test::TempFolder& t) { LinkApp(t, "../../../B.app/Contents/Resources/main"); }, kRun,
         Verdict::kOutsideBundle, nullptr},
        {"absolute link to a file of the bundle",
         [](const test::TempFolder& t) { LinkApp(t, t.Path("B.app/Contents/Resources/main")); }, kRun,
         Verdict::kOutsideBundle, nullptr},
        {"folder on the way a link leading out",
         [](const test::TempFolder& t) {
             // Other/app can run, but MacOS now leads from B.app/Contents up two levels into
             // "Other", so the verdict is kOutsideBundle.
             t.MakeFolder("Other");
             t.WriteFile("Other/app", "#!/bin/sh\n", 0755);
             test::TempFolder::RemoveTree(t.Path("B.app/Contents/MacOS"));
             t.MakeLink("B.app/Contents/MacOS", "../../Other");
         },
         kRun, Verdict::kOutsideBundle, nullptr},

        {"dangling link", [](const test::TempFolder& t) { LinkApp(t, "gone"); }, kRun, Verdict::kMissing, nullptr},
        {"link to itself", [](const test::TempFolder& t) { LinkApp(t, "app"); }, kRun, Verdict::kMissing, nullptr},
        {"link to a folder of the bundle", [](const test::TempFolder& t) { LinkApp(t, "../.."); }, kRun,
         Verdict::kNotRegularFile, nullptr},
        {"link through a file", [](const test::TempFolder& t) { LinkApp(t, "../Info.plist/.."); }, kRun,
         Verdict::kMissing, nullptr},
        {"link to a file as a folder", [](const test::TempFolder& t) { LinkApp(t, "../Resources/main/"); }, kRun,
         Verdict::kMissing, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rebuilt before every case, because each shape leaves the bundle changed.
        MakeBundle();
        c.shape(fTemp);
        // The final '/' of a folder path changes nothing.
        for (const std::string& bundle : {fTemp.Path("B.app"), fTemp.Path("B.app/")}) {
            // Both the bundle path and the same path ending in '/' are judged.
            BundleExecutable::Result found = BundleExecutable::Find(bundle, c.execution);
            EXPECT_EQ(c.verdict, found.verdict) << BundleExecutable::Describe(found);
            // One expected path serves both spellings, so a final '/' on the bundle never doubles
            // the separator in found.resolved.
            EXPECT_EQ(c.resolved ? fTemp.Path("B.app/") + c.resolved : "", found.resolved);
            // Describe returns an empty string exactly when the verdict is kUsable.
            EXPECT_EQ(c.verdict == Verdict::kUsable, BundleExecutable::Describe(found).empty());
        }
    }
}

// The list is read in the forms and encodings the platform reads, and a
// list that is not well-formed is refused with the reader's reason.
TEST_F(BundleExecutableTest, SaysWhyItsInformationListIsRefused)
{
    // Produces UTF-16LE: the byte-order mark FF FE, then each ASCII character followed by a zero
    // byte; the range loop leaves out the string's terminator.
    const std::string utf16le = std::string("\xFF\xFE", 2) + [] {
        std::string out;
        for (char c : std::string("<plist><dict><key>CFBundleExecutable</key><string>app</string></dict></plist>"))
            out += std::string{c, '\0'};
        return out;
    }();
    // plistlib.dumps({"CFBundleExecutable": "app"}, fmt=plistlib.FMT_BINARY)
    const std::string binary =
        "bplist00\xD1\x01\x02_\x10\x12" "CFBundleExecutableSapp\x08\x0B\x20" + std::string(6, '\0') +
        "\x01\x01" + std::string(7, '\0') + "\x03" + std::string(15, '\0') + "\x24";
    struct Case {
        const char* what;
        std::string list;
        Verdict verdict;
        // Only the end of the message is listed; the loop adds the quoted bundle path and the text
        // before it.
        const char* description;  // after "'<bundle>' is not an application bundle: its Contents/Info.plist "
    } cases[] = {
        {"UTF-16 with a byte-order mark", utf16le, Verdict::kUsable, nullptr},
        {"binary", binary, Verdict::kUsable, nullptr},
        {"cut short after the value", "<plist><dict><key>CFBundleExecutable</key><string>app</string>",
         Verdict::kNoName,
         "is not well-formed XML (line 1, column 63: input ended before all started tags were ended; last tag "
         "started is 'dict')"},
        {"text after </plist>",
         "<plist><dict><key>CFBundleExecutable</key><string>app</string></dict></plist>\njunk", Verdict::kNoName,
         "is not well-formed XML (line 2, column 1: comment or processing instruction expected)"},
        {"binary cut short", binary.substr(0, 30), Verdict::kNoName,
         "is not a valid binary property list: it is too short to hold its trailer"},
        {"binary whose shared arrays would be copied past the bound", test::SharedLevelsList("app", 8, 14),
         Verdict::kNoName, "would hold more than 2,600,000 keys and values once read, each shared one copied for every "
         "reference to it (object 9)"},
        {"binary sharing one 1 MB data object 3,000 times",
         test::SharedLeafList("app", 3000,
                              [](test::BinaryListWriter& l) { return l.Data(std::string(1 << 20, 'd')); }),
         Verdict::kNoName, "would hold more than 64 MB of strings and data once read, each shared one copied for "
         "every reference to it (object 4)"},
        {"binary nesting 100,000 arrays", test::NestedList("app", 100000), Verdict::kNoName,
         "nests deeper than 512 levels at object 99491"},
        {"no executable named", "<plist><dict/></plist>", Verdict::kNoName, "names no executable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeBundle();
        // This overwrites the XML list that MakeBundle wrote; the assertion stops the case if the
        // write fails.
        ASSERT_TRUE(fTemp.WriteFile("B.app/Contents/Info.plist", c.list));
        BundleExecutable::Result found = BundleExecutable::Find(fTemp.Path("B.app"), kRun);
        EXPECT_EQ(c.verdict, found.verdict) << BundleExecutable::Describe(found);
        // Cases with no description expect the list to be read and the executable found at its
        // usual path.
        if (c.description)
            EXPECT_EQ("'" + fTemp.Path("B.app") + "' is not an application bundle: its Contents/Info.plist " +
                          c.description,
                      BundleExecutable::Describe(found));
        else
            EXPECT_EQ(fTemp.Path("B.app/Contents/MacOS/app"), found.resolved);
    }
}

// An information list that cannot be read says why, as one that is read
// and refused does.
TEST_F(BundleExecutableTest, SaysWhyItsInformationListCannotBeRead)
{
    struct Case {
        const char* what;
        // It reshapes the bundle that MakeBundle has just built, as in the first test.
        void (*shape)(const test::TempFolder&);
        // After "'<bundle>' is not an application bundle: its Contents/Info.plist "; null: read.
        const char* description;
    } cases[] = {
        {"missing", [](const test::TempFolder& t) { unlink(t.Path("B.app/Contents/Info.plist").c_str()); },
         "is missing"},
        {"a dangling link", [](const test::TempFolder& t) { LinkInfo(t, "gone.plist"); }, "is missing"},
        {"no Contents folder", [](const test::TempFolder& t) { test::TempFolder::RemoveTree(t.Path("B.app/Contents")); },
         "is missing"},
        {"a folder",
         [](const test::TempFolder& t) {
             // A folder at the list's path is called not a regular file, unlike a missing file.
             unlink(t.Path("B.app/Contents/Info.plist").c_str());
             t.MakeFolder("B.app/Contents/Info.plist");
         },
         "is not a regular file"},
        {"a pipe",
         [](const test::TempFolder& t) {
             // A pipe is also refused as not a regular file, so the list is never read from it.
             unlink(t.Path("B.app/Contents/Info.plist").c_str());
             mkfifo(t.Path("B.app/Contents/Info.plist").c_str(), 0644);
         },
         "is not a regular file"},
        // Sparse: its size alone refuses it.
        {"over 16 MB",
         [](const test::TempFolder& t) {
             // Extending by truncate leaves the file sparse, so the 16 MB plus one bytes are never
             // written; the size alone must refuse it.
             ASSERT_EQ(0, truncate(t.Path("B.app/Contents/Info.plist").c_str(), 16 * 1024 * 1024 + 1));
         },
         "is larger than 16 MB"},
        {"16 MB exactly",
         [](const test::TempFolder& t) {
             // This pads the list with newlines after </plist> to exactly 16 MB; the case expects
             // the list to be read, unlike the "junk" in the earlier test.
             std::string list = t.ReadFile("B.app/Contents/Info.plist");
             t.WriteFile("B.app/Contents/Info.plist", list + std::string(16 * 1024 * 1024 - list.size(), '\n'));
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeBundle();
        c.shape(fTemp);
        BundleExecutable::Result found = BundleExecutable::Find(fTemp.Path("B.app"), kRun);
        // Every list that is not read gives kNoName, whatever the reason the description names.
        EXPECT_EQ(c.description ? Verdict::kNoName : Verdict::kUsable, found.verdict);
        if (c.description) {
            EXPECT_EQ("'" + fTemp.Path("B.app") + "' is not an application bundle: its Contents/Info.plist " +
                          c.description,
                      BundleExecutable::Describe(found));
        }
    }
    // A bundle that is not there has no list either.
    EXPECT_EQ("'" + fTemp.Path("None.app") +
                  "' is not an application bundle: its Contents/Info.plist is missing",
              BundleExecutable::Describe(BundleExecutable::Find(fTemp.Path("None.app"), kRun)));
}

// A copy made by another user belongs to that user, so the owner's execute bit on root's file
// counts only under kRun, run as nobody.
TEST_F(BundleExecutableTest, AnotherUsersCopyIsJudgedByTheModeTheCopyKeeps)
{
    // Only root can switch to another user, so other users skip the test.
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can become another user here";
    // root's executable, which its owner alone may run: another user's copy
    // of the bundle belongs to that user, who may then run it.
    MakeBundle();
    // The temporary folder must be open to others before nobody can reach the bundle inside it.
    chmod(fTemp.Path().c_str(), 0755);
    // 0744 lets only root, the owner, execute it, while anyone may read it.
    chmod(fTemp.Path("B.app/Contents/MacOS/app").c_str(), 0744);
    const std::string bundle = fTemp.Path("B.app");
    const auto [uid, gid] = test::NobodyIds();
    // The lambda runs as nobody and its string comes back, so every result is gathered there and
    // checked afterwards.
    std::string verdicts = test::RunAsUser(uid, gid, [&] {
        // A folder that nobody cannot reach returns a marker instead of verdicts, and the test is
        // then skipped.
        if (access(bundle.c_str(), R_OK | X_OK) != 0)
            return std::string("unreachable");
        std::string all;
        // Each Describe is followed by '|', in the order kNone, kAnyBit, kRun.
        for (Execution execution : {kNone, kAnyBit, kRun})
            all += BundleExecutable::Describe(BundleExecutable::Find(bundle, execution)) + "|";
        return all;
    });
    if (verdicts == "unreachable")
        GTEST_SKIP() << "other users cannot reach the temporary folder " << fTemp.Path() << " (see TMPDIR)";
    // kNone and kAnyBit give empty descriptions (an execute bit is set); only kRun refuses,
    // because nobody is not the owner.
    EXPECT_EQ("||the executable '" + bundle +
                  "/Contents/MacOS/app' may not be run by this user (no execute permission)|",
              verdicts);
}

}  // namespace
}  // namespace bkit
