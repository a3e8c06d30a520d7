// VURLTest.cpp - URL splitting, percent encoding, path styles and file URLs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "basekit/files/VFile.h"
#include "basekit/files/VFilePath.h"
#include "basekit/files/VFolder.h"
#include "basekit/files/VURL.h"
#include "basekit/platform/filesafety/MountTable.h"
#include "basekit/text/PathBytes.h"
#include "basekit/text/VString.h"
#include "support/TempFolder.h"

namespace bkit {
namespace {

// Converts a VString to std::string so EXPECT_EQ can compare it against the narrow literals in
// each table and print both sides when a check fails.
std::string Text(const VString& s) { return to_string(s); }
// A path's internal text as bytes, kept bytes included.
std::string Bytes(const VFilePath& path) { return PathBytesFromText(path.GetPath()); }

// Each row gives a URL text, its expected validity and the six parts it splits into. Every getter
// is called with its encode flag off, so each part comes back as plain text; no text here holds an
// escape, so that equals the part as written.
TEST(VURLTest, SplitsIntoSixParts)
{
    struct Case {
        const char* text;
        bool valid;
        const char* scheme;
        const char* netLoc;
        const char* path;
        const char* parameters;
        const char* query;
        const char* fragment;
    } cases[] = {
        {"abc://h/a/b;p?q#f", true, "abc", "h", "a/b", "p", "q", "f"},
        {"abc://h", false, "abc", "h", "", "", "", ""},
        {"abc://h?x", true, "abc", "h", "", "", "x", ""},
        {"a/b://c", false, "", "", "a/b://c", "", "", ""},
        {"://h/p", true, "", "h", "p", "", "", ""},
        {"http://u:pw@h:80/p?q;r#f", true, "http", "u:pw@h:80", "p", "r", "q", "f"},
        {"file:///Users/x", true, "file", "", "Users/x", "", "", ""},
        {"http://h/a#x?y;z", true, "http", "h", "a", "", "", "x?y;z"},
        {"http://h/a;", true, "http", "h", "a;", "", "", ""},
        {"", true, "", "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        VURL url(VString(c.text), false);
        VString scheme, netLoc, path, parameters, query, fragment;
        url.GetScheme(scheme);
        url.GetNetworkLocation(netLoc, false);
        url.GetPath(path, eURL_POSIX_STYLE, false);
        url.GetParameters(parameters, false);
        url.GetQuery(query, false);
        url.GetFragment(fragment, false);
        // Every message carries the source text, so a failure names its row of the table.
        EXPECT_EQ(url.IsValid(), c.valid) << c.text;
        EXPECT_EQ(Text(scheme), c.scheme) << c.text;
        EXPECT_EQ(Text(netLoc), c.netLoc) << c.text;
        EXPECT_EQ(Text(path), c.path) << c.text;
        EXPECT_EQ(Text(parameters), c.parameters) << c.text;
        EXPECT_EQ(Text(query), c.query) << c.text;
        EXPECT_EQ(Text(fragment), c.fragment) << c.text;
    }
}

// Traces Encode's last two flags. With brackets on, '[' and ']' are escaped, and with it off they
// stay. With keepBackslashU on, a backslash-u sequence survives, and with it off the backslash
// becomes %5C. The delimiters ':', '/' and '?' stay as they are, while space, '%', the quote and
// brace characters, tab, 0x7F and bytes above 0x7F are escaped.
TEST(VURLTest, PercentEncoding)
{
    struct Case {
        const char* text;
        bool withBrackets;
        bool keepBackslashU;
        const char* encoded;
    } cases[] = {
        {"a b%", true, false, "a%20b%25"},
        {"[x]", true, false, "%5Bx%5D"},
        {"[x]", false, false, "[x]"},
        {"\xC3\xA9", true, false, "%C3%A9"},
        {"a:b/c?d", true, false, "a:b/c?d"},
        {"<\"{|}^`>", true, false, "%3C%22%7B%7C%7D%5E%60%3E"},
        {"\\u00e9", true, true, "\\u00e9"},
        {"\\u00e9", true, false, "%5Cu00e9"},
        {"\x7F\t", true, false, "%7F%09"},
    };
    for (const Case& c : cases) {
        VString text(c.text);
        // The two true arguments are the same in every row, so only the bracket and backslash-u
        // flags vary between cases.
        VURL::Encode(text, true, true, c.withBrackets, c.keepBackslashU);
        EXPECT_EQ(Text(text), c.encoded) << c.text;
    }
}

// Malformed escapes, a '%' at the end or followed by a single hex digit, are left in the text as
// written rather than dropped or half-decoded.
TEST(VURLTest, PercentDecoding)
{
    struct Case {
        const char* text;
        const char* decoded;
    } cases[] = {
        {"%C3%A9", "\xC3\xA9"},
        {"%E9", "\xC3\xA9"},  // one byte alone is ISO-8859-1
        {"a%20b%25c", "a b%c"},
        {"%41%42", "AB"},
        {"100%", "100%"},
        {"a%2", "a%2"},
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        VString text(c.text);
        // Decode rewrites the VString in place.
        VURL::Decode(text);
        EXPECT_EQ(Text(text), c.decoded) << c.text;
    }
}

// With the constructor flag true the text is taken as encoded: it is split into parts first and
// each part is decoded afterwards. An escaped ';', '&' or '#' therefore stays inside its part
// instead of starting a new one, so "p%3B" reads back as "p;" in the parameters.
TEST(VURLTest, EncodedTextsAreDecodedPartByPart)
{
    VURL url(VString("http://h%20x/a%20b/c;p%3B?q%26#f%23"), true);
    ASSERT_TRUE(url.IsValid());
    VString part;
    url.GetNetworkLocation(part, false);
    EXPECT_EQ(Text(part), "h x");
    url.GetPath(part, eURL_POSIX_STYLE, false);
    EXPECT_EQ(Text(part), "a b/c");
    url.GetParameters(part, false);
    EXPECT_EQ(Text(part), "p;");
    url.GetQuery(part, false);
    EXPECT_EQ(Text(part), "q&");
    url.GetFragment(part, false);
    EXPECT_EQ(Text(part), "f#");
    // The last getter flag true asks for the part still encoded, so the space comes back as %20.
    url.GetPath(part, eURL_POSIX_STYLE, true);
    EXPECT_EQ(Text(part), "a%20b/c");

    // The safe text given is kept as the absolute form; an unsafe one is rebuilt.
    url.GetAbsoluteURL(part, true);
    // The given text was all safe characters, so the absolute form keeps its own escapes,
    // including %3B, %26 and %23.
    EXPECT_EQ(Text(part), "http://h%20x/a%20b/c;p%3B?q%26#f%23");
    // Raw bytes above 0x7F make this text unsafe, so the encoded absolute form is rebuilt with
    // them escaped, while the unencoded form returns them raw.
    VURL unsafe(VString("http://h/\xC3\xA9?q"), true);
    unsafe.GetAbsoluteURL(part, true);
    EXPECT_EQ(Text(part), "http://h/%C3%A9?q");
    unsafe.GetAbsoluteURL(part, false);
    EXPECT_EQ(Text(part), "http://h/\xC3\xA9?q");
}

// ParseNetLocation splits user, password, host and port and returns the port text unchecked.
// GetPortNumber gives 0 when no port is present and -1 when the text exceeds 65535, overflows, or
// carries trailing characters such as a space. Brackets around an IPv6 host are stripped, and an
// unclosed bracket leaves all four parts empty.
TEST(VURLTest, NetworkLocations)
{
    struct Case {
        const char* netLoc;
        const char* user;
        const char* password;
        const char* host;
        const char* port;
        // Expected GetPortNumber result; 65535 is the largest port accepted and 65536 already
        // gives -1.
        int32_t portNumber;
    } cases[] = {
        {"h:8080", "", "", "h", "8080", 8080},
        {"h:65535", "", "", "h", "65535", 65535},
        {"h:65536", "", "", "h", "65536", -1},
        {"h:65537", "", "", "h", "65537", -1},
        {"h:99999999999", "", "", "h", "99999999999", -1},
        {"h:80 ", "", "", "h", "80 ", -1},
        {"h", "", "", "h", "", 0},
        {"u:p@h:21", "u", "p", "h", "21", 21},
        {"u@h", "u", "", "h", "", 0},
        {"[::1]:8443", "", "", "::1", "8443", 8443},
        {"[fe80::1]", "", "", "fe80::1", "", 0},
        {"[::1", "", "", "", "", 0},
    };
    for (const Case& c : cases) {
        VString user, password, host, port;
        // The four outputs are passed by pointer and filled with the parts found.
        VURL::ParseNetLocation(VString(c.netLoc), &user, &password, &host, &port);
        EXPECT_EQ(Text(user), c.user) << c.netLoc;
        EXPECT_EQ(Text(password), c.password) << c.netLoc;
        EXPECT_EQ(Text(host), c.host) << c.netLoc;
        EXPECT_EQ(Text(port), c.port) << c.netLoc;
        // GetPortNumber reads a whole URL, so each location is wrapped between a scheme and a
        // path.
        VURL url(VString("http://") + VString(c.netLoc) + VString("/p"), false);
        EXPECT_EQ(url.GetPortNumber(), c.portNumber) << c.netLoc;
    }
}

// From POSIX to HFS, '/' becomes ':' and each ".." adds one more ':', so "a/../b" becomes "a::b",
// while "." and empty components are dropped. A ':' inside a POSIX name is swapped with '/', so
// "a:b/c" and "a/b:c" map onto each other in both directions. HFS ":a" becomes "a" and "::a"
// becomes "../a". To and from Windows style only the separator changes, and the HFS row into
// Windows style comes back unchanged.
TEST(VURLTest, PathStyleConversions)
{
    struct Case {
        const char* text;
        EURLPathStyle from, to;
        const char* expected;
    } cases[] = {
        {"a/b", eURL_POSIX_STYLE, eURL_HFS_STYLE, "a:b"},
        {"a/../b", eURL_POSIX_STYLE, eURL_HFS_STYLE, "a::b"},
        {"../a", eURL_POSIX_STYLE, eURL_HFS_STYLE, ":a"},
        {"a/", eURL_POSIX_STYLE, eURL_HFS_STYLE, "a:"},
        {"a//b", eURL_POSIX_STYLE, eURL_HFS_STYLE, "a:b"},
        {"./a/./b", eURL_POSIX_STYLE, eURL_HFS_STYLE, "a:b"},
        {"a/..", eURL_POSIX_STYLE, eURL_HFS_STYLE, "a::"},
        {"a:b/c", eURL_POSIX_STYLE, eURL_HFS_STYLE, "a/b:c"},
        {"a:b", eURL_HFS_STYLE, eURL_POSIX_STYLE, "a/b"},
        {"a::b", eURL_HFS_STYLE, eURL_POSIX_STYLE, "a/../b"},
        {":a", eURL_HFS_STYLE, eURL_POSIX_STYLE, "a"},
        {"a:", eURL_HFS_STYLE, eURL_POSIX_STYLE, "a/"},
        {"::a", eURL_HFS_STYLE, eURL_POSIX_STYLE, "../a"},
        {"a/b:c", eURL_HFS_STYLE, eURL_POSIX_STYLE, "a:b/c"},
        {"a\\b\\c", eURL_WIN_STYLE, eURL_POSIX_STYLE, "a/b/c"},
        {"a/b", eURL_POSIX_STYLE, eURL_WIN_STYLE, "a\\b"},
        {"a:b\\c", eURL_HFS_STYLE, eURL_WIN_STYLE, "a:b\\c"},
    };
    for (const Case& c : cases) {
        VString text(c.text);
        // Convert rewrites the text in place; the last argument is true in every row.
        VURL::Convert(text, c.from, c.to, true);
        EXPECT_EQ(Text(text), c.expected) << c.text;
    }
}

// Each setter rebuilds the whole text. SetQuery with its encoded flag true stores "x%20y" decoded,
// so the plain form shows a space and the encoded form restores %20. SetRelativePath turns the HFS
// "c:d" into "c/d" and keeps the parameters, query and fragment.
TEST(VURLTest, ChangingPartsRebuildsTheText)
{
    VURL url(VString("http://h/a/b?q"), false);
    url.SetQuery(VString("x%20y"), true);
    VString text;
    url.GetRelativeURL(text, false);
    EXPECT_EQ(Text(text), "http://h/a/b?x y");
    url.GetRelativeURL(text, true);
    EXPECT_EQ(Text(text), "http://h/a/b?x%20y");
    url.SetFragment(VString("top"), false);
    url.SetParameters(VString("p"), false);
    url.SetScheme(VString("https"));
    url.GetRelativeURL(text, false);
    EXPECT_EQ(Text(text), "https://h/a/b;p?x y#top");
    url.SetRelativePath(VString("c:d"), eURL_HFS_STYLE, false);
    url.GetRelativeURL(text, false);
    EXPECT_EQ(Text(text), "https://h/c/d;p?x y#top");

    VURL invalid(VString("abc://h"), false);
    invalid.SetQuery(VString("q"), false);  // nothing changes what does not split
    invalid.GetRelativeURL(text, false);
    EXPECT_EQ(Text(text), "abc://h");
}

// ToSubFolder fails on "a/b/c", whose path has no trailing slash. After ToParent the path ends in
// '/', and the name is appended as given, space included. GetLastPathComponent with encoding on
// returns "b%20c" without escaping its '%' again, and GetResourceSpecifier returns everything
// after the path, starting at '?'.
TEST(VURLTest, ParentsAndSubFolders)
{
    VURL url(VString("http://h/a/b/c"), false);
    VString path;
    EXPECT_FALSE(url.ToSubFolder(VString("x")));  // only below a folder
    ASSERT_TRUE(url.ToParent());
    url.GetPath(path, eURL_POSIX_STYLE, false);
    EXPECT_EQ(Text(path), "a/b/");
    EXPECT_TRUE(url.ToSubFolder(VString("d e")));
    url.GetPath(path, eURL_POSIX_STYLE, false);
    EXPECT_EQ(Text(path), "a/b/d e");

    // RetainParent returns a new URL that the caller owns; unique_ptr deletes it at the end of the
    // test.
    std::unique_ptr<VURL> parent(url.RetainParent());
    ASSERT_NE(parent, nullptr);
    parent->GetPath(path, eURL_POSIX_STYLE, false);
    EXPECT_EQ(Text(path), "a/b/");
    std::unique_ptr<VURL> grand(parent->RetainParent());
    ASSERT_NE(grand, nullptr);
    // A URL that reports IsRoot has no parent, so RetainParent gives null.
    EXPECT_TRUE(grand->IsRoot());
    EXPECT_EQ(grand->RetainParent(), nullptr);

    VString last;
    VURL(VString("http://h/a/b%20c/"), true).GetLastPathComponent(last, true);
    EXPECT_EQ(Text(last), "b%20c");  // encoded once
    VString rest;
    VURL(VString("http://h/a?q#f"), false).GetResourceSpecifier(rest, false);
    EXPECT_EQ(Text(rest), "?q#f");
}

// A URL whose path cannot be replaced takes no parent: every
// "while (url.ToParent())" loop ends.
TEST(VURLTest, ParentsEndOnURLsThatDoNotSplit)
{
    struct Case {
        const char* text;
        const char* last;  // the text once no parent is left
    } cases[] = {
        {"a/b", "a/b"},
        {"://h/a/b", "h/a/"},
        {"abc://h", "abc://h"},
        {"abc://h/a/b/c", "abc://h/a/"},
    };
    for (const Case& c : cases) {
        VURL url(VString(c.text), false);
        // The loop body is empty on purpose; the bound of 10 ends the walk even if ToParent kept
        // answering true.
        for (int steps = 0; steps < 10 && url.ToParent(); ++steps) {
        }
        VString text;
        url.GetRelativeURL(text, false);
        EXPECT_EQ(Text(text), c.last) << c.text;
        // Once the walk has stopped, both ToParent and RetainParent must keep refusing.
        EXPECT_FALSE(url.ToParent()) << c.text;
        EXPECT_EQ(url.RetainParent(), nullptr) << c.text;
    }
}

TEST(VURLTest, EachParentStepTakesAComponent)
{
    // Runs of '/' end a component: a step that rebuilt the same text while
    // answering true would stall every parent walk.
    for (const char* start : {"file:///a/b//c//#f", "http://h/a//b///", "file:///base/dir//#x"}) {
        // Each successful ToParent must change the absolute text and the walk must end within 10
        // steps. Trailing '/' runs and fragments are included in the start texts.
        VURL url(VString(start), false);
        VString before;
        url.GetAbsoluteURL(before, false);
        int steps = 0;
        while (url.ToParent()) {
            VString after;
            url.GetAbsoluteURL(after, false);
            ASSERT_NE(Text(after), Text(before)) << start;
            before = after;
            ASSERT_LT(++steps, 10) << start;
        }
        // Every start text must allow at least one step.
        EXPECT_GE(steps, 1) << start;
    }
}

// FromString resolves a relative text against the base, putting a '/' between host and path, while
// an absolute text ignores the base. IsScheme compares with case, so "FTP" does not match "ftp".
TEST(VURLTest, BaseTexts)
{
    VURL url;
    url.FromString(VString("x/y"), VString("http://h"), false);
    VString text;
    url.GetRelativeURL(text, false);
    EXPECT_EQ(Text(text), "http://h/x/y");
    url.FromString(VString("ftp://o/p"), VString("http://h"), false);
    EXPECT_TRUE(url.IsScheme(VString("ftp")));
    EXPECT_FALSE(url.IsScheme(VString("FTP")));

    VURL windows(VString("dir\\f;x?.txt"), eURL_WIN_STYLE, VString("file://"));
    windows.GetRelativeURL(text, false);
    EXPECT_EQ(Text(text), "file:///dir/f;x?.txt");  // no extras split off a file path
    windows.GetPath(text, eURL_POSIX_STYLE, false);
    EXPECT_EQ(Text(text), "dir/f;x?.txt");
}

// A root volume named "Disk" for the file URLs below.
class VURLFileTest : public ::testing::Test {
protected:
    // Installs a one-entry mount table so that "/" belongs to a volume named "Disk"; TearDown
    // clears the override by passing null.
    void SetUp() override
    {
        std::vector<platform::MountedVolume> table = {{"/", "Disk", "ext4"}};
        platform::MountTable::SetVolumesForTesting(&table);
    }
    void TearDown() override { platform::MountTable::SetVolumesForTesting(nullptr); }
};

// An HFS-style path on "Disk" becomes a file URL rooted at "/", and an empty path gives an invalid
// URL. GetFilePath decodes the path and puts the volume name in front; a text with no scheme is
// read as a file path, and an http URL fails.
TEST_F(VURLFileTest, FileURLsAndPaths)
{
    VURL url(VFilePath(VString("Disk:Users:x")));
    VString text;
    url.GetRelativeURL(text, false);
    EXPECT_EQ(Text(text), "file:///Users/x");
    EXPECT_TRUE(url.IsValid());
    EXPECT_FALSE(VURL(VFilePath()).IsValid());

    VFilePath path;
    EXPECT_TRUE(VURL(VString("file:///etc/a%20b/"), true).GetFilePath(path));
    EXPECT_EQ(Text(path.GetPath()), "Disk:etc:a b:");
    EXPECT_TRUE(VURL(VString("/no/scheme"), false).GetFilePath(path));
    EXPECT_EQ(Text(path.GetPath()), "Disk:no:scheme");
    // The path is given a value first, so the next checks show that a failed GetFilePath empties
    // it.
    path = VFilePath(VString("Disk:x"));
    EXPECT_FALSE(VURL(VString("http://h/etc"), false).GetFilePath(path));
    EXPECT_TRUE(path.GetPath().IsEmpty());

    VURL(VString("file:///etc/hosts"), false).GetPath(text, eURL_HFS_STYLE, false);
    EXPECT_EQ(Text(text), "Disk:etc:hosts");
}

// Every name of one or two bytes, whatever they are, reads back from its
// escape as the same bytes, and the escape is all safe characters.
TEST(VURLTest, EveryNameReadsBackFromItsEscape)
{
    // second starts at -1 so the one-byte names are covered along with every two-byte name. Each
    // name must encode to safe characters only and decode back to the same bytes. Failures are
    // counted rather than asserted, so a broken case adds to one final check instead of flooding
    // the output.
    int wrong = 0;
    for (int first = 0; first < 256; ++first) {
        for (int second = -1; second < 256; ++second) {
            std::string bytes(1, static_cast<char>(first));
            if (second >= 0)
                bytes.push_back(static_cast<char>(second));
            // PathTextFromBytes turns raw bytes into a path's internal text, and PathBytesFromText
            // reverses it for the comparison.
            VString text = PathTextFromBytes(bytes);
            VURL::Encode(text);
            const bool safe = VURL::IsOnlySafeChars(text);
            // DecodeFilePath is used because plain Decode reads a lone escaped byte as ISO-8859-1,
            // which would change the bytes.
            VURL::DecodeFilePath(text);
            if (!safe || PathBytesFromText(text) != bytes)
                ++wrong;
        }
    }
    EXPECT_EQ(0, wrong);
}

// The URL of a name holds the name's own bytes, escaped as other programs
// escape them (Python's urllib.parse.quote(bytes), RFC 3986): a byte that is
// not UTF-8 is "%FF", not the UTF-8 form of the unit that keeps it, which is
// the URL of another name. Read back, each URL names the same path.
TEST_F(VURLFileTest, FileURLsEscapeTheBytesOfTheName)
{
    // Each row makes a round trip: a POSIX path becomes an encoded URL, which is read back into a
    // path and compared both as internal bytes and as POSIX bytes.
    struct Case {
        const char* posix;
        const char* url;
    } cases[] = {
        {"/tmp/a\xFF" "b", "file:///tmp/a%FFb"},
        {"/tmp/a\xEF\xBF\xBD" "b", "file:///tmp/a%EF%BF%BDb"},  // the look-alike
        {"/tmp/a\xED\xB3\xBF" "b", "file:///tmp/a%ED%B3%BFb"},  // three bytes that are not UTF-8
        {"/tmp/\xC3\xA9t\xC3\xA9", "file:///tmp/%C3%A9t%C3%A9"},
        {"/tmp/e\xCC\x81", "file:///tmp/e%CC%81"},
        {"/tmp/\xF0\x9F\x98\x80", "file:///tmp/%F0%9F%98%80"},
        {"/tmp/\xC3", "file:///tmp/%C3"},
        {"/tmp/a b%", "file:///tmp/a%20b%25"},
        {"/tmp/d\xFF/", "file:///tmp/d%FF/"},
    };
    for (const Case& c : cases) {
        // IsValid is asserted so that the URL checks only run on a path that was accepted.
        const VFilePath path(PathTextFromBytes(c.posix), FPS_POSIX);
        ASSERT_TRUE(path.IsValid()) << c.url;
        VString text;
        VURL(path).GetAbsoluteURL(text, true);
        EXPECT_EQ(Text(text), c.url);
        VFilePath back;
        EXPECT_TRUE(VURL(VString(c.url), true).GetFilePath(back)) << c.url;
        EXPECT_EQ(Bytes(back), Bytes(path)) << c.url;
        VString posix;
        back.GetPosixPath(posix);
        EXPECT_EQ(PathBytesFromText(posix), c.posix) << c.url;
    }
}

// URLs made by other programs name the file whose bytes they escape (Python's
// urllib.parse.unquote_to_bytes): valid UTF-8 is read as its characters, not
// normalised, and every other byte is kept as itself, where a plain text
// would read a lone escaped byte as ISO-8859-1.
TEST_F(VURLFileTest, FileURLsFromOtherProgramsNameTheirBytes)
{
    // Rows cover lowercase hex digits, an upper-case scheme and a text with no scheme, which is
    // read as a file path as well.
    struct Case {
        const char* url;
        const char* posix;
    } cases[] = {
        {"file:///tmp/a%FFb", "/tmp/a\xFF" "b"},
        {"file:///tmp/a%ffb", "/tmp/a\xFF" "b"},
        {"FILE:///tmp/a%FFb", "/tmp/a\xFF" "b"},
        {"/tmp/a%FFb", "/tmp/a\xFF" "b"},
        {"file:///tmp/%E9t%E9", "/tmp/\xE9t\xE9"},
        {"file:///tmp/%C3%A9", "/tmp/\xC3\xA9"},
        {"file:///tmp/e%CC%81", "/tmp/e\xCC\x81"},
        {"file:///tmp/%ED%B3%BF", "/tmp/\xED\xB3\xBF"},
        {"file:///tmp/%C3", "/tmp/\xC3"},
        {"file:///tmp/%F0%9F%98%80x", "/tmp/\xF0\x9F\x98\x80x"},
        {"file:///tmp/a%20b", "/tmp/a b"},
    };
    for (const Case& c : cases) {
        VFilePath path;
        ASSERT_TRUE(VURL(VString(c.url), true).GetFilePath(path)) << c.url;
        VString posix;
        path.GetPosixPath(posix);
        EXPECT_EQ(PathBytesFromText(posix), c.posix) << c.url;
        // The internal bytes are also compared with those of a path built straight from the
        // expected POSIX bytes, so the URL must give the same internal form and not only the same
        // POSIX text.
        EXPECT_EQ(Bytes(path), Bytes(VFilePath(PathTextFromBytes(c.posix), FPS_POSIX))) << c.url;
    }

    // An encoded path given to a file URL is read the same way.
    VURL url(VString("file:///tmp/x"), true);
    // With the encoded flag true on a file URL, %FF in the new path is read back as the raw byte.
    url.SetRelativePath(VString("tmp/b%FF"), eURL_POSIX_STYLE, true);
    VFilePath path;
    ASSERT_TRUE(url.GetFilePath(path));
    VString posix;
    path.GetPosixPath(posix);
    EXPECT_EQ(PathBytesFromText(posix), "/tmp/b\xFF");

    // Any other scheme keeps the decoding of plain text.
    VString text;
    // For http the lone %FF is decoded as plain text, giving the two bytes checked below.
    VURL(VString("http://h/a%FF"), true).GetPath(text, eURL_POSIX_STYLE, false);
    EXPECT_EQ(Text(text), "a\xC3\xBF");
}

// The fixture provides fTemp, a temporary folder in which the items are created.
class VURLDiskTest : public test::TempFolderTest {};

// The URLs of a file and a folder whose names hold 0xFF, beside their
// look-alikes: each names its own item, and reads back to its own path.
TEST_F(VURLDiskTest, URLsOfItemsBesideTheirLookAlikes)
{
    // Each name exists once with the single byte and once with this three-byte sequence in its
    // place, so the URLs of the two must differ.
    const std::string kByte = "\xFF";
    const std::string kLookAlike = "\xEF\xBF\xBD";
    struct Case {
        std::string name;
        bool folder;
        const char* ending;
    } cases[] = {
        {"a" + kByte + "b", false, "/a%FFb"},
        {"a" + kLookAlike + "b", false, "/a%EF%BF%BDb"},
        {"d" + kByte, true, "/d%FF/"},
        {"d" + kLookAlike, true, "/d%EF%BF%BD/"},
    };
    std::vector<std::string> urls;
    for (const Case& c : cases) {
        // Creates the item on disk; the file is written with its own name as its content.
        ASSERT_TRUE(c.folder ? fTemp.MakeFolder(c.name) : fTemp.WriteFile(c.name, c.name));
        const VFilePath path = c.folder ? fTemp.FolderPath(c.name) : fTemp.FilePath(c.name);
        VString text;
        if (c.folder)
            VFolder(path).GetURL(text, true);
        else
            VFile(path).GetURL(text, true);
        const std::string url = Text(text);
        // rfind from position 0 checks the prefix only; the ending checks below show that folder
        // URLs end in '/'.
        EXPECT_EQ(0u, url.rfind("file:///", 0)) << url;
        ASSERT_GE(url.size(), strlen(c.ending));
        EXPECT_EQ(url.substr(url.size() - strlen(c.ending)), c.ending);
        VFilePath back;
        EXPECT_TRUE(VURL(text, true).GetFilePath(back)) << url;
        EXPECT_EQ(Bytes(back), Bytes(path)) << url;
        urls.push_back(url);
    }
    // After sorting, std::unique returns end only if no two items gave the same URL.
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(std::unique(urls.begin(), urls.end()), urls.end());
}

}  // namespace
}  // namespace bkit
