// The profile operations: reads against a hand-edited fixture, writes that
// change one line and nothing else, deletion, new files, failed writes, and
// where a bare name lives.
#include "platform/profile/profile.h"

#include "platform/files/files.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::getProfileString;
using platform::writeProfileString;
using testsupport::scratchdir;
namespace fs = std::filesystem;

std::string contentOf(const std::string& path) {
    std::string bytes;
    EXPECT_TRUE(platform::readFile(path, bytes)) << path;
    return bytes;
}

// A failed ASSERT leaves only this function, not the test that called it, which goes on and then
// fails on its own checks.
void put(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(platform::writeFileAtomic(path, bytes));
}

// An atomic write puts a new file in place of the old one, so an unchanged inode shows that
// nothing was written, which equal contents could not show.
struct statinfo {
    unsigned mode;
    ino_t inode;
};
statinfo statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {static_cast<unsigned>(st.st_mode & 07777), st.st_ino};
}

// Sets an environment variable for one scope.
class withenv {
public:
    // Keeps the name as a pointer, so it has to outlive the object; the callers pass literals. The
    // old value is copied before the change, because setenv may invalidate what getenv returned. A
    // null value removes the variable.
    withenv(const char* name, const char* value) : var(name) {
        if (const char* v = std::getenv(name))
            old = v;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~withenv() {
        if (old)
            ::setenv(var, old->c_str(), 1);
        else
            ::unsetenv(var);
    }

private:
    const char* var;
    // Has no value when the variable was not set at all, so the destructor can tell that from a
    // variable set to an empty string.
    std::optional<std::string> old;
};

// Longer than the largest size asked for below, 255, so that every read of it is cut. It must stay
// above handEdited, which is built from it: constants in one file are initialised in order.
const std::string longName(300, 'g');

// Mixes what a person may type: spaces around names and values, an indented key, a commented-out
// key, and one section twice under different spellings with the key dup in both.
const std::string handEdited = "; Kepora settings, edited by hand\n"
                               "\n"
                               "[Settings]\n"
                               "Mode = auto\n"
                               "  maxrec=45 seconds\n"
                               "switch1=On\n"
                               "switch2=ONwards\n"
                               "switch3=yes\n"
                               "empty=\n"
                               "spaced =   padded value   \n"
                               "; mode=off\n"
                               "ogm=" +
                               longName +
                               "\n"
                               "\n"
                               "# mailboxes\n"
                               "[ MailBox0 ]\n"
                               "email=a@b.example\n"
                               "dup=first\n"
                               "[mailbox0]\n"
                               "dup=second\n"
                               "later=x\n";

TEST(profile, ReadsRawValuesWithDefaultsAndTruncation) {
    scratchdir d;
    std::string f = d.path("k.ini");
    put(f, handEdited);
    struct {
        const char* section;
        const char* key;
        std::string def;
        // The size counts a terminator, as for a C buffer, so at most size - 1 bytes come back:
        // 255 gives 254, 19 gives 18, and both 1 and 0 give nothing. A default is cut in the same
        // way, 40 bytes to 18.
        std::size_t size;
        std::string want;
    } cases[] = {
        {"settings", "mode", "on", 19, "auto"}, // names without regard to case or spaces
        {"SETTINGS", "MAXREC", "30", 19, "45 seconds"},
        {"Settings", "switch1", "", 19, "On"}, // switch-like values come back as they stand
        {"Settings", "switch2", "", 19, "ONwards"},
        {"Settings", "switch3", "on", 19, "yes"},
        {"Settings", "empty", "on", 19, ""}, // present but empty: not the default
        {"Settings", "spaced", "", 19, "padded value"},
        {"Settings", "ogm", "", 255, longName.substr(0, 254)},
        {"Settings", "ogm", "", 19, longName.substr(0, 18)},
        {"Settings", "ogm", "", 1, ""},
        {"Settings", "ogm", "", 0, ""},
        {"Settings", "missing", "the default", 19, "the default"},
        {"Settings", "missing", std::string(40, 'd'), 19, std::string(18, 'd')},
        {"Settings", "; mode", "d", 19, "d"}, // a comment is not a key
        {"Settings", "email", "d", 19, "d"},  // a key of another section
        {"nosuch", "mode", "d", 19, "d"},
        {"mailbox0", "email", "", 255, "a@b.example"},
        {"mailbox0", "dup", "", 19, "first"}, // a repeated section: the first copy wins
        {"MAILBOX0", "later", "", 19, "x"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(getProfileString(c.section, c.key, c.def, c.size, f), c.want);
    }
    EXPECT_EQ(getProfileString("settings", "mode", "on", 19, d.path("absent.ini")), "on");
    EXPECT_EQ(getProfileString("settings", "mode", "on", 19, d.root), "on"); // unreadable
}

TEST(profile, WriteChangesOnlyItsLine) {
    scratchdir d;
    std::string f = d.path("k.ini");
    put(f, handEdited);
    ASSERT_TRUE(writeProfileString("SETTINGS", "mode", "on", f));
    ASSERT_TRUE(writeProfileString("settings", "MaxRec", "60", f));
    std::string want = handEdited;
    // Only the value is replaced: the file keeps its own spelling "Mode" and the spaces around
    // '=', whatever spelling the caller used. The 11 is the length of "Mode = auto".
    want.replace(want.find("Mode = auto"), 11, "Mode = on");
    want.replace(want.find("maxrec=45 seconds"), 17, "maxrec=60");
    EXPECT_EQ(contentOf(f), want);
    EXPECT_EQ(getProfileString("settings", "mode", "", 19, f), "on");
}

TEST(profile, NewKeysGoAfterTheirSectionsLastKeyAndNewSectionsAtTheEnd) {
    scratchdir d;
    std::string f = d.path("k.ini");
    // [b] has no keys, so its first one goes right below the header. The last line has no line
    // end, so one has to be added before z=3 or the two would run together.
    put(f, "[a]\nx=1\n\n; about b\n[b]\n[c]\ny=2"); // no line end at the end
    ASSERT_TRUE(writeProfileString("a", "new", "v", f));
    ASSERT_TRUE(writeProfileString("B", "k", "w", f));
    ASSERT_TRUE(writeProfileString("c", "z", "3", f));
    ASSERT_TRUE(writeProfileString("MailBox", "email", "me@x", f));
    // new=v lands before the blank line, not after it, so the comment about b stays next to [b]. A
    // new section is set off by a blank line and keeps the caller's spelling.
    EXPECT_EQ(contentOf(f), "[a]\nx=1\nnew=v\n\n; about b\n[b]\nk=w\n[c]\ny=2\nz=3\n\n"
                            "[MailBox]\nemail=me@x\n");

    std::string crlf = d.path("crlf.ini");
    // Added and changed lines take the CR LF that the file already uses, and so does the blank
    // line before a new section. The CR must not turn up in a value that is read back.
    put(crlf, "[a]\r\nx=1\r\n");
    ASSERT_TRUE(writeProfileString("a", "x", "2", crlf));
    ASSERT_TRUE(writeProfileString("a", "y", "3", crlf));
    ASSERT_TRUE(writeProfileString("b", "z", "4", crlf));
    EXPECT_EQ(contentOf(crlf), "[a]\r\nx=2\r\ny=3\r\n\r\n[b]\r\nz=4\r\n");
    EXPECT_EQ(getProfileString("a", "x", "", 19, crlf), "2");
}

TEST(profile, NullValueDeletesTheKeyAndEveryCopyOfIt) {
    scratchdir d;
    std::string f = d.path("k.ini");
    put(f, handEdited);
    // The key is in both copies of the section. Removing only the first would bring "second" to
    // light on the next read instead of deleting the key.
    ASSERT_TRUE(writeProfileString("mailbox0", "dup", std::nullopt, f));
    EXPECT_EQ(getProfileString("mailbox0", "dup", "gone", 19, f), "gone");
    std::string want = handEdited;
    want.erase(want.find("dup=first\n"), 10);
    want.erase(want.find("dup=second\n"), 11);
    EXPECT_EQ(contentOf(f), want);

    // Deleting what is not there writes nothing, and creates no file.
    statinfo before = statOf(f);
    EXPECT_TRUE(writeProfileString("mailbox0", "dup", std::nullopt, f));
    EXPECT_TRUE(writeProfileString("nosuch", "k", std::nullopt, d.path("new.ini")));
    EXPECT_FALSE(platform::fileExists(d.path("new.ini")));
    EXPECT_EQ(statOf(f).inode, before.inode);
}

TEST(profile, RewritingTheSameValueLeavesTheFileAlone) {
    scratchdir d;
    std::string f = d.path("k.ini");
    put(f, handEdited);
    statinfo before = statOf(f);
    // The new value is compared with the stored one before anything is written.
    EXPECT_TRUE(writeProfileString("settings", "switch1", "On", f));
    EXPECT_EQ(statOf(f).inode, before.inode);
}

TEST(profile, SeveralKeysGoInOneWriteOrNotAtAll) {
    scratchdir d;
    std::string f = d.path("k.ini");
    put(f, "[a]\nx=1\ny=2\n");
    statinfo before = statOf(f);
    EXPECT_TRUE(platform::writeProfileKeys("a", {{"x", "1"}, {"y", "2"}}, f));
    EXPECT_EQ(statOf(f).inode, before.inode) << "nothing changed, nothing written";
    // One call changes x, deletes y and adds z; a key without a value is a deletion here too.
    ASSERT_TRUE(platform::writeProfileKeys("a", {{"x", "9"}, {"y", std::nullopt}, {"z", "3"}}, f));
    EXPECT_EQ(contentOf(f), "[a]\nx=9\nz=3\n");
    ASSERT_TRUE(platform::writeProfileKeys("b", {{"k", "v"}, {"l", "w"}}, f));
    EXPECT_EQ(contentOf(f), "[a]\nx=9\nz=3\n\n[b]\nk=v\nl=w\n");
    // One key that cannot be written keeps the others out too.
    EXPECT_FALSE(platform::writeProfileKeys("a", {{"x", "0"}, {"bad=key", "1"}}, f));
    EXPECT_EQ(getProfileString("a", "x", "", 9, f), "9");
}

TEST(profile, DeleteSectionRemovesItsKeysButNotWhatFollows) {
    scratchdir d;
    std::string f = d.path("k.ini");
    put(f, "[a]\nx=1\n; a's comment\ny=2\n\n; about b\n[b]\nz=3\n[A]\nw=4\n");
    ASSERT_TRUE(platform::deleteProfileSection("a", f));
    // [a] and [A] are the same section, so both go, along with the comment between the keys. The
    // blank line and the comment after the last key are kept, because they lead up to [b].
    EXPECT_EQ(contentOf(f), "\n; about b\n[b]\nz=3\n");
    EXPECT_TRUE(platform::deleteProfileSection("nosuch", f));
}

TEST(profile, ValuesStayOnOneLineAndNamesCannotReshapeTheFile) {
    scratchdir d;
    std::string f = d.path("k.ini");
    ASSERT_TRUE(writeProfileString("s", "name", "evil\r\n[settings]\nmode=off", f));
    // CR and LF each turn into a space, so the value cannot open a section of its own, and the
    // read below still gets the default for mode.
    EXPECT_EQ(contentOf(f), "[s]\nname=evil  [settings] mode=off\n");
    EXPECT_EQ(getProfileString("settings", "mode", "on", 19, f), "on");
    std::string before = contentOf(f);
    // These names are refused because they would read back as something else: "a=b" splits at the
    // '=', "[x]" is a header, ";c" a comment, "x]y" ends the section name early, and a line break
    // makes two lines.
    struct {
        const char* section;
        const char* key;
    } refused[] = {{"s", "a=b"}, {"s", "a\nb"}, {"s", "[x]"},  {"s", ";c"},
                   {"s", " "},   {"x]y", "k"},  {"x\ny", "k"}, {"", "k"}};
    for (auto& r : refused) {
        SCOPED_TRACE(std::string(r.section) + "/" + r.key);
        EXPECT_FALSE(writeProfileString(r.section, r.key, "v", f));
    }
    EXPECT_EQ(contentOf(f), before);
}

TEST(profile, NewFileIsPrivateAndFailedWritesLeaveTheOldFileWhole) {
    scratchdir d;
    std::string f = d.path("k.ini");
    ASSERT_TRUE(writeProfileString("MailBox0", "password", "1234", f));
    EXPECT_EQ(statOf(f).mode, 0600u);

    // Turns the fault off when the test ends, also after a failed ASSERT, so that it cannot hit
    // another test's write.
    struct fault {
        ~fault() { platform::failNthWrite(0); }
    } restore;
    platform::failNthWrite(1);
    EXPECT_FALSE(writeProfileString("MailBox0", "password", "9999", f));
    EXPECT_EQ(contentOf(f), "[MailBox0]\npassword=1234\n");
    EXPECT_EQ(getProfileString("MailBox0", "password", "", 19, f), "1234");

    // A file made read-only by its owner keeps its values.
    ::chmod(f.c_str(), 0400);
    EXPECT_FALSE(writeProfileString("MailBox0", "password", "9999", f));
    // Deleting an existing key rewrites the file just as a change does, so the read-only mode must
    // stop it as well.
    EXPECT_FALSE(writeProfileString("MailBox0", "password", std::nullopt, f));
    EXPECT_EQ(getProfileString("MailBox0", "password", "", 19, f), "1234");
    ::chmod(f.c_str(), 0600);

    EXPECT_FALSE(writeProfileString("s", "k", "v", d.path("no/such/dir/k.ini")));
    EXPECT_FALSE(writeProfileString("s", "k", "v", d.root)); // a directory, not a file
    for (auto& e : fs::directory_iterator(d.root))
        EXPECT_FALSE(e.path().filename().string().starts_with(".tmp-")) << e.path();
}

TEST(profile, WriteIntoAReadOnlyDirectoryFailsCleanly) {
    // Root is not held back by permission bits, so the write expected to fail below would succeed.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only directories";
    scratchdir d;
    std::string f = d.path("k.ini");
    ASSERT_TRUE(writeProfileString("MailBox0", "password", "1234", f));
    ::chmod(d.root.c_str(), 0500);
    // The file itself is writable; what fails is creating a new file beside it in a directory of
    // mode 0500. This is an EXPECT so that a failure does not skip the chmod below, which makes
    // the directory writable again.
    EXPECT_FALSE(writeProfileString("MailBox0", "password", "9999", f));
    ::chmod(d.root.c_str(), 0700);
    EXPECT_EQ(contentOf(f), "[MailBox0]\npassword=1234\n");
}

TEST(profile, BareNameLivesInTheConfigurationDirectory) {
    scratchdir d;
    {
        // The slash at the end must not be doubled in the paths built from it. The temporary
        // string lives until the constructor returns, and setenv makes its own copy.
        withenv xdg("XDG_CONFIG_HOME", d.path("cfg/").c_str());
        EXPECT_EQ(platform::configDir(), d.path("cfg/kepora"));
        EXPECT_EQ(platform::profilePath("orukepora.ini"), d.path("cfg/kepora/orukepora.ini"));
        // A name with a slash anywhere in it is taken as a path and left alone; only a bare name
        // is placed in the configuration directory.
        EXPECT_EQ(platform::profilePath("/abs/k.ini"), "/abs/k.ini");
        EXPECT_EQ(platform::profilePath("rel/k.ini"), "rel/k.ini");
        EXPECT_EQ(getProfileString("settings", "mode", "on", 19, "orukepora.ini"), "on");
        EXPECT_FALSE(fs::exists(d.path("cfg"))); // reading creates nothing
        // The first write creates both cfg and kepora, and the directory is private because the
        // profile may hold passwords.
        ASSERT_TRUE(writeProfileString("settings", "mode", "off", "orukepora.ini"));
        EXPECT_EQ(contentOf(d.path("cfg/kepora/orukepora.ini")), "[settings]\nmode=off\n");
        EXPECT_EQ(statOf(d.path("cfg/kepora")).mode, 0700u);
        EXPECT_EQ(getProfileString("SETTINGS", "MODE", "on", 19, "orukepora.ini"), "off");
    }
    withenv home("HOME", d.path("home").c_str());
    // An unset or relative XDG_CONFIG_HOME is ignored in favour of .config under HOME. The cast is
    // needed because a plain nullptr has another type than the strings, and the list would then
    // have no single element type.
    for (const char* xdgValue : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
        SCOPED_TRACE(xdgValue ? xdgValue : "(unset)");
        withenv xdg("XDG_CONFIG_HOME", xdgValue);
        EXPECT_EQ(platform::configDir(), d.path("home/.config/kepora"));
    }
}

} // namespace
