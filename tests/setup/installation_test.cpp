// The installation's entries and record, and the uninstaller's removal.
#include "setup/installation.h"

#include "platform/files/files.h"
#include "platform/shell/autostart.h"
#include "setup/installrecord.h"
#include "setup/menuentries.h"
#include "setupfixture.h"

namespace {

using namespace setuptest;
using setup::setupcopy;

// Runs whole installations under the temporary HOME and looks at what they leave on disk. A set-up
// file is built, setupcopy copies it until done, and finishInstallation then adds the desktop
// entries and the record. The tests go on from there: they read the entries, install a second time
// over the first, or remove the installation again. All state between these steps lies in files,
// so a test can alter a file in between to play the owner's part.
class installation_test : public setupfixture {
protected:
    // A failed ASSERT leaves only this helper, not the test that called it, though the test still
    // counts as failed. The loop body is empty because step does the work; finishInstallation
    // comes only after the copy has reached done.
    void install() {
        makeSetup();
        setupcopy copy;
        std::string error;
        ASSERT_TRUE(copy.open(setupPath(), error) && copy.prepare(installDir(), error)) << error;
        while (copy.step() == setupcopy::state::copying) {
        }
        ASSERT_EQ(copy.current(), setupcopy::state::done) << copy.error();
        ASSERT_TRUE(setup::finishInstallation(copy, error)) << error;
    }
    // The removal entry is not among shortcutFiles, so it is added here to cover everything that
    // removal must delete.
    std::vector<std::string> entries() const {
        std::vector<std::string> all = setup::shortcutFiles();
        all.push_back(setup::removalEntryFile());
        return all;
    }
    std::string home() const { return root + "/home"; }
};

TEST_F(installation_test, theGroupShortcutsAndRemovalEntryAreValidDesktopFiles) {
    install();
    const std::string apps = home() + "/.local/share/applications/";
    const struct {
        std::string file;
        std::string name;
        std::string target; // the Exec or URL line
    } expected[] = {
        {apps + "oru-sorvane-kepora.desktop", "Kepora Telephone Answering Attendant",
         "Exec=\"" + installed("orukepora") + "\""},
        {apps + "oru-sorvane-kepora-manual.desktop", "Manual for Kepora Answering Attendant",
         "URL=file://" + installed("orukepora.hlp")},
        {apps + "oru-sorvane-kepora-uninst.desktop", "Uninstall Kepora Answering Attendant",
         "Exec=\"" + installed("uninst") + "\""},
        {apps + "orukepora-uninstall.desktop", "Kepora Answering Attendant Uninstall",
         "Exec=\"" + installed("uninst") + "\""},
        {home() + "/.local/share/desktop-directories/oru-sorvane.directory", "Oru Sorvane", ""},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.file);
        std::optional<std::string> text = get(e.file);
        ASSERT_TRUE(text);
        // The line breaks on both sides make this match a whole line; without the first, a
        // GenericName line with the same text would pass too. The target below is tied only to the
        // start of a line, and the directory entry, which has none, matches there at any line
        // break.
        EXPECT_NE(text->find("\nName=" + e.name + "\n"), std::string::npos) << *text;
        EXPECT_NE(text->find("\n" + e.target), std::string::npos) << *text;
        // Needs desktop-file-validate on the search path; a missing tool gives a nonzero result
        // and fails the test as well.
        EXPECT_EQ(std::system(("desktop-file-validate --no-hints '" + e.file + "'").c_str()), 0);
    }
    std::optional<std::string> menu =
        get(home() + "/.config/menus/applications-merged/oru-sorvane.menu");
    ASSERT_TRUE(menu);
    EXPECT_NE(menu->find("<Name>Oru Sorvane</Name>"), std::string::npos);
    // The menu refers to its entries by bare file name, so these must equal the names of the files
    // checked above, or the group would come up without them.
    for (const char* f : {"oru-sorvane-kepora.desktop", "oru-sorvane-kepora-manual.desktop",
                          "oru-sorvane-kepora-uninst.desktop"})
        EXPECT_NE(menu->find(std::string("<Filename>") + f + "</Filename>"), std::string::npos);
    EXPECT_TRUE(setup::hasRemovalRecord(installDir()));
    EXPECT_EQ(modeOf(installed("install.ini")), 0600u);
}

TEST_F(installation_test, aReinstallKeepsTheRemovalEntryAndRecord) {
    install();
    // Replaces the entry with text that no installation writes, so a second install that wrote the
    // entry again would be noticed.
    put(setup::removalEntryFile(), "[Desktop Entry]\nthe existing entry\n");
    std::optional<std::string> record = get(installed("install.ini"));
    install();
    EXPECT_EQ(get(setup::removalEntryFile()), "[Desktop Entry]\nthe existing entry\n");
    EXPECT_EQ(get(installed("install.ini")), record) << "the same greetings shipped";
}

TEST_F(installation_test, removalTakesTheProgramAndKeepsTheOwnersData) {
    install();
    const std::vector<std::string> owners = {"icmmhr7a3.wav", "icmmhr7a3.txt", "log1226.txt",
                                             "ogmMine.wav", "ogmMine.ini"};
    for (const std::string& f : owners)
        put(installed(f), "the owner's " + f);
    // This shipped file no longer has the content that was recorded for it at installation, so
    // removal must treat it as the owner's.
    put(installed("ogmDefault German.wav"), "recorded over the default");
    put(home() + "/.config/kepora/orukepora.ini", "[settings]\nmode=on\n");
    ASSERT_TRUE(platform::addAutostart(installed("orukepora")));
    std::vector<std::string> kept;
    setup::removeInstallation(installDir(), kept);

    // Lists only shipped files that were left because they had changed. The owner's other files
    // stay as well but are not named here.
    EXPECT_EQ(kept, std::vector<std::string>{"ogmDefault German.wav"});
    // Index 3 is the German default greeting, the one file of the shipped set that may remain.
    for (int i = 0; i < setup::fileCount; ++i)
        EXPECT_EQ(platform::nameTaken(installed(setup::fileNames[i])), i == 3)
            << setup::fileNames[i];
    EXPECT_TRUE(platform::nameTaken(installed("uninst")));
    for (const std::string& f : entries())
        EXPECT_FALSE(platform::nameTaken(f)) << f;
    for (const std::string& f : owners)
        EXPECT_TRUE(platform::nameTaken(installed(f))) << f;
    // The record is gone although install.ini remains, as checked below: removal takes its own
    // part out of that file and leaves the rest.
    EXPECT_FALSE(setup::hasRemovalRecord(installDir()));
    EXPECT_FALSE(platform::nameTaken(platform::autostartFile()));
    EXPECT_TRUE(platform::nameTaken(installed("install.ini"))) << "the installation's settings";
    EXPECT_TRUE(platform::nameTaken(home() + "/.config/kepora/orukepora.ini"));
}

} // namespace
