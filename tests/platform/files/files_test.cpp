// Directory search, whole-file operations and the write-fault injection.
#include "platform/files/files.h"

#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::findFiles;
using testsupport::scratchdir;
namespace fs = std::filesystem;

// A failed read is reported with its path but does not end the test, because ASSERT macros cannot
// be used in a function that returns a value; the caller then compares whatever readFile left in
// bytes.
std::string contentOf(const std::string& path) {
    std::string bytes;
    EXPECT_TRUE(platform::readFile(path, bytes)) << path;
    return bytes;
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits, so the
// result compares directly with a value like 0600u.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// No temporary may be left behind by any operation.
std::size_t leftovers(const scratchdir& d) {
    std::size_t n = 0;
    // Looks only at the scratch root itself, not at directories below it; each matching name adds
    // the bool as 1.
    for (auto& e : fs::directory_iterator(d.root))
        n += e.path().filename().string().starts_with(".tmp-");
    return n;
}

// Clears the injected fault when the scope ends, also when an ASSERT returns early, so a count
// still armed cannot make a write in a later test fail.
struct faultoff {
    ~faultoff() { platform::failNthWrite(0); }
};

TEST(findFiles, MatchesPatternsAndListsRegularFilesInNameOrder) {
    scratchdir d;
    for (const char* name : {"icm2.txt", "icm1.txt", "icm10.txt", "ICM3.TXT", "icm1.wav", "ogm.wav",
                             "ogmSales.wav", "xogm.wav", ".tmp-icm9.txt-abcdef", "icm*.txt"})
        ASSERT_TRUE(platform::writeFileAtomic(d.path(name), "x"));
    // These three names match icm*.txt too: a directory and a link to nothing must be left out,
    // while a link to a regular file is listed under its own name.
    fs::create_directory(d.path("icmdir.txt"));
    fs::create_symlink(d.path("icm1.txt"), d.path("icmlink.txt"));
    fs::create_symlink(d.path("missing"), d.path("icmdangling.txt"));

    // Matching is case sensitive and covers the whole name, so ICM3.TXT and xogm.wav stay out. The
    // order is by byte: '*' sorts before '1', and the '.' of icm1.txt before the '0' of icm10.txt.
    struct {
        const char* pattern;
        std::vector<std::string> want;
    } cases[] = {
        {"icm*.txt", {"icm*.txt", "icm1.txt", "icm10.txt", "icm2.txt", "icmlink.txt"}},
        {"ogm*.wav", {"ogm.wav", "ogmSales.wav"}},
        {"?cm1.*", {"icm1.txt", "icm1.wav"}},
        {"icm?.txt", {"icm*.txt", "icm1.txt", "icm2.txt"}},
        {"*s*", {"ogmSales.wav"}},
        {"ogm.wav", {"ogm.wav"}},
        {"nothing*", {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(findFiles(d.root, c.pattern), c.want);
    }
    // The loop above makes ten files; without the .tmp- one that leaves nine, and icmlink.txt
    // brings the count back to ten.
    EXPECT_EQ(findFiles(d.root, "*").size(), 10u); // our temporary is never listed
    EXPECT_TRUE(findFiles(d.path("absent"), "*").empty());
}

TEST(files, AtomicWriteCreatesReplacesAndKeepsModesAndLinks) {
    scratchdir d;
    std::string p = d.path("a.ini");
    ASSERT_TRUE(platform::writeFileAtomic(p, "one", 0600));
    EXPECT_EQ(contentOf(p), "one");
    EXPECT_EQ(modeOf(p), 0600u);
    ::chmod(p.c_str(), 0640);
    // The length 9 (3 + 1 + 5) has to be given, or the string would end at the NUL and the write
    // would hold only "two".
    ASSERT_TRUE(platform::writeFileAtomic(p, std::string("two\0bytes", 9)));
    EXPECT_EQ(contentOf(p), std::string("two\0bytes", 9));
    EXPECT_EQ(modeOf(p), 0640u); // an existing file keeps its mode

    fs::create_symlink("a.ini", d.path("link.ini"));
    // The write must go through the link to a.ini; renaming a new file onto link.ini would turn
    // the link into a regular file and leave a.ini with its old bytes.
    ASSERT_TRUE(platform::writeFileAtomic(d.path("link.ini"), "three"));
    EXPECT_TRUE(fs::is_symlink(d.path("link.ini")));
    EXPECT_EQ(contentOf(p), "three");

    EXPECT_FALSE(platform::writeFileAtomic(d.path("no/such/dir/f"), "x"));
    fs::create_directory(d.path("adir"));
    EXPECT_FALSE(platform::writeFileAtomic(d.path("adir"), "x"));
    EXPECT_EQ(leftovers(d), 0u);
}

TEST(files, ReadOnlyFileIsNotReplaced) {
    scratchdir d;
    std::string ro = d.path("ro.ini"), src = d.path("src.wav");
    ASSERT_TRUE(platform::writeFileAtomic(ro, "kept", 0600));
    ASSERT_TRUE(platform::writeFileAtomic(src, "new"));
    ::chmod(ro.c_str(), 0444); // no write bit: refused even for root
    // A rename needs write permission on the directory, not on the file it replaces, so mode 0444
    // does not by itself stop a replacement; the refusal needs a check of its own.
    EXPECT_FALSE(platform::writeFileAtomic(ro, "changed"));
    EXPECT_FALSE(platform::copyFile(src, ro, false));
    EXPECT_EQ(contentOf(ro), "kept");
    EXPECT_EQ(modeOf(ro), 0444u);
    ::chmod(ro.c_str(), 0644);
    EXPECT_TRUE(platform::writeFileAtomic(ro, "changed"));
    EXPECT_EQ(contentOf(ro), "changed");
    EXPECT_EQ(leftovers(d), 0u);
}

TEST(files, InjectedFaultFailsOnlyTheNthWriteAndLeavesTheOldFile) {
    faultoff restore;
    scratchdir d;
    std::string p = d.path("m.txt"), q = d.path("copy.txt");
    ASSERT_TRUE(platform::writeFileAtomic(p, "old"));

    // Counting starts when the fault is armed: "first" is write one and passes, "second" is write
    // two and fails, and "third" passes without the fault being cleared.
    platform::failNthWrite(2);
    EXPECT_TRUE(platform::writeFileAtomic(p, "first"));
    EXPECT_FALSE(platform::writeFileAtomic(p, "second"));
    EXPECT_EQ(contentOf(p), "first");
    EXPECT_TRUE(platform::writeFileAtomic(p, "third")); // only the Nth fails
    EXPECT_EQ(contentOf(p), "third");

    platform::failNthWrite(1);
    EXPECT_FALSE(platform::copyFile(p, q, false));
    EXPECT_FALSE(platform::fileExists(q));

    // Asking writeAllowed uses up the count itself: calls one and two pass, call three is refused
    // and call four passes again.
    platform::failNthWrite(3);
    EXPECT_TRUE(platform::writeAllowed());
    EXPECT_TRUE(platform::writeAllowed());
    EXPECT_FALSE(platform::writeAllowed());
    EXPECT_TRUE(platform::writeAllowed());
    EXPECT_EQ(leftovers(d), 0u);
}

TEST(files, CopyRenameDeleteExistsSize) {
    scratchdir d;
    std::string a = d.path("a.wav"), b = d.path("b.wav"), c = d.path("c.wav");
    // The size and the NUL at 12345 show up a copy that handles only one buffer or treats the
    // bytes as a C string.
    std::string big(200000, 'z');
    big[12345] = '\0';
    ASSERT_TRUE(platform::writeFileAtomic(a, big, 0640));
    ASSERT_TRUE(platform::writeFileAtomic(b, "bee"));

    EXPECT_FALSE(platform::copyFile(a, b, true)); // exists: refused, untouched
    EXPECT_EQ(contentOf(b), "bee");
    EXPECT_TRUE(platform::copyFile(a, b, false));
    EXPECT_EQ(contentOf(b), big);
    // With true the copy succeeds only because c does not exist yet; the new file takes its mode
    // from the source.
    EXPECT_TRUE(platform::copyFile(a, c, true));
    EXPECT_EQ(modeOf(c), 0640u);
    EXPECT_FALSE(platform::copyFile(d.path("none"), d.path("x"), false));
    EXPECT_FALSE(platform::fileExists(d.path("x")));

    EXPECT_EQ(platform::fileSize(a), 200000);
    EXPECT_EQ(platform::fileSize(d.path("none")), -1);
    EXPECT_EQ(platform::fileSize(d.root), -1);

    // b still holds the 200000 bytes copied from a, as does c; the short text lets the rename
    // below show whose content c ends up with.
    ASSERT_TRUE(platform::writeFileAtomic(b, "bee"));
    EXPECT_TRUE(platform::renameFile(b, c)); // replaces c
    EXPECT_FALSE(platform::fileExists(b));
    EXPECT_EQ(contentOf(c), "bee");
    // b is gone after the rename above, so this one has no source, and a must survive the failed
    // attempt.
    EXPECT_FALSE(platform::renameFile(b, a));
    EXPECT_EQ(platform::fileSize(a), 200000);

    EXPECT_TRUE(platform::deleteFile(c));
    EXPECT_FALSE(platform::deleteFile(c));
    EXPECT_FALSE(platform::fileExists(c));
    // Starts with text in it to show that a failed read empties the output instead of leaving old
    // bytes for the caller.
    std::string bytes = "stale";
    EXPECT_FALSE(platform::readFile(c, bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(leftovers(d), 0u);
}

TEST(files, MakeDirsCreatesPrivateParents) {
    scratchdir d;
    std::string deep = d.path("x/y/z/");
    EXPECT_TRUE(platform::makeDirs(deep));
    EXPECT_TRUE(fs::is_directory(d.path("x/y/z")));
    // The mode is checked on the first parent as well as the last directory, since one call
    // creates all three levels.
    EXPECT_EQ(modeOf(d.path("x")), 0700u);
    EXPECT_EQ(modeOf(d.path("x/y/z")), 0700u);
    EXPECT_TRUE(platform::makeDirs(deep)); // already there
    ASSERT_TRUE(platform::writeFileAtomic(d.path("file"), "f"));
    EXPECT_FALSE(platform::makeDirs(d.path("file")));
    EXPECT_FALSE(platform::makeDirs(d.path("file/sub")));
}

} // namespace
