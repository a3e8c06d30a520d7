// PathResolutionTest.cpp - the walk of a path by its names and links' texts, against the kernel's own answers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "basekit/platform/PathResolution.h"
#include "support/TempFolder.h"

namespace bkit::test {
namespace {

using platform::ResolvePathText;

// What the kernel answers for text: stat(2) (lstat(2) unless followLast),
// 0 or its errno.
int KernelAnswer(const std::string& text, bool followLast, struct stat& st)
{
    const int result = followLast ? ::stat(text.c_str(), &st) : ::lstat(text.c_str(), &st);
    return result == 0 ? 0 : errno;
}

std::string ParentText(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

// Each text below a tree of folders, files and links, with and without
// following the last name, with and without mustExist, resolves where the
// kernel's stat(2) leads, to the item it finds, spelled as realpath(3)
// spells it; where the kernel fails, the walk fails with the same errno.
// Only a missing name is taken, unless mustExist, and kept as spelled. A
// final '/' makes both read the last name as a folder: a link there is
// followed and a file there is refused.
TEST_F(TempFolderTest, EachTextResolvesWhereTheKernelLeads)
{
    ASSERT_TRUE(fTemp.MakeFolder("d"));
    ASSERT_TRUE(fTemp.MakeFolder("d/e"));
    ASSERT_TRUE(fTemp.WriteFile("f", "x"));
    for (const auto& [name, target] : {std::pair<const char*, const char*>{"lf", "f"},
                                       {"lk", "d"},
                                       {"lfs", "f/"},
                                       {"lks", "d/"},
                                       {"ll", "lk"},
                                       {"dang", "missing"},
                                       {"loop", "loop"}})
        ASSERT_TRUE(fTemp.MakeLink(name, target));
    char real[PATH_MAX];
    ASSERT_NE(::realpath(fTemp.Path().c_str(), real), nullptr);
    const std::string base(real);

    struct Case {
        const char* text;  // below the test folder
        // Where a text the kernel finds nothing at leads unless mustExist,
        // below the resolved test folder; null: nowhere (ENOENT).
        const char* kept;
    } cases[] = {
        {"d", ""}, {"d/", ""}, {"d//", ""}, {"d/e/..", ""}, {"d/e/../", ""}, {"d/./e/.", ""},
        {"f", ""}, {"f/", ""}, {"f/.", ""}, {"f/..", ""}, {"f/x", ""}, {"f/x/", ""},
        {"lf", ""}, {"lf/", ""}, {"lf/.", ""}, {"lf/..", ""},
        {"lk", ""}, {"lk/", ""}, {"lk/.", ""}, {"lk/..", ""}, {"lk/e/", ""}, {"lk/../f", ""}, {"lk/../lf/", ""},
        {"lfs", ""}, {"lfs/", ""}, {"lks", ""}, {"lks/", ""}, {"ll", ""}, {"ll/", ""}, {"ll/e", ""},
        {"dang", "/missing"}, {"dang/", "/missing"}, {"dang/x", "/missing/x"},
        {"missing", "/missing"}, {"missing/", "/missing"}, {"missing/x/.", "/missing/x"}, {"missing/..", nullptr},
        {"d/missing/", "/d/missing"}, {"lk/missing", "/d/missing"},
        {"loop", ""}, {"loop/", ""}, {"loop/x", ""},
    };
    for (const Case& c : cases) {
        const std::string text = fTemp.Path(c.text);
        for (const bool followLast : {false, true}) {
            for (const bool mustExist : {false, true}) {
                SCOPED_TRACE(std::string(c.text) + (followLast ? " followLast" : "") + (mustExist ? " mustExist" : ""));
                struct stat expected;
                const int kernel = KernelAnswer(text, followLast, expected);
                std::string out = "unchanged";
                const int err = ResolvePathText(text.c_str(), followLast, mustExist, out);
                if (kernel == ENOENT && !mustExist) {
                    EXPECT_EQ(err, c.kept ? 0 : ENOENT);
                    EXPECT_EQ(out, c.kept ? base + c.kept : "unchanged");
                    continue;
                }
                EXPECT_EQ(err, kernel) << out;
                if (kernel != 0 || err != 0) {
                    EXPECT_EQ(out, "unchanged");
                    continue;
                }
                // The same item, at a path whose folders are spelled as
                // realpath(3) spells them (all of it, where the last name is
                // followed too).
                struct stat found;
                EXPECT_TRUE(KernelAnswer(out, followLast, found) == 0 && found.st_dev == expected.st_dev &&
                            found.st_ino == expected.st_ino)
                    << out << " names another item";
                EXPECT_TRUE(::realpath(ParentText(out).c_str(), real) != nullptr && ParentText(out) == real) << out;
                if (followLast) {
                    EXPECT_TRUE(::realpath(text.c_str(), real) != nullptr && out == real) << out;
                }
            }
        }
    }
}

}  // namespace
}  // namespace bkit::test
