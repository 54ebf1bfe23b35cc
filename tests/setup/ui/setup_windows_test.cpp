// The installer's and the uninstaller's windows, offscreen: the copy driven
// step by step as the idle timer would, Cancel, the messages, the question.
#include "setup/installrecord.h"
#include "setup/menuentries.h"
#include "setup/ui/inst_dlg.h"
#include "setup/ui/progbar.h"
#include "setup/ui/setupframe.h"
#include "setup/ui/uninst_dlg.h"

#include "platform/files/files.h"
#include "setup/setupfixture.h"
#include "ui/uifixture.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <algorithm>

namespace {

using namespace setuptest;

// Drives the installer's and the uninstaller's dialogs by hand, without an event loop. The
// installer tests set the fixture's contents, pack them with makeSetup, build the installer struct
// and call SetupWindow, then take the copy forward one IdleAction at a time until it returns
// false. The struct puts recorders in place of the dialog's closeFrame and startAttendant
// callbacks, so tests can count closings and starts, and message boxes land in a scripted list.
// The uninstaller's dialog asks and does its work inside SetupWindow itself.
class setup_windows_test : public setupfixture {
protected:
    setup_windows_test() {
        // Qt needs its application object before the first widget is constructed, so this comes
        // ahead of any test body.
        uitest::app();
        platform::setLogQuiet(true);
    }
    ~setup_windows_test() override { platform::setLogQuiet(false); }

    // The installer's dialog in its frame, its attendant start recorded.
    struct installer {
        installer(setup_windows_test& t)
            : dlg(new setup::inst_dlg(t.setupPath(), t.installDir(), boxes, nullptr)),
              frame("Install Software", dlg) {
            dlg->closeFrame = [this] { ++closes; };
            // The error text is filled in on success too: the return value alone decides, and a
            // successful run that still showed a box would fail its test.
            dlg->startAttendant = [this](const std::string& dir, std::string& error) {
                starts.push_back(dir);
                error = "it would not start";
                return startWorks;
            };
            frame.show();
        }
        // Counts the calls that reported more work. The last call, which returns false, is not
        // counted, so 0 means that there was nothing left to do at the first call.
        int run() {
            int steps = 0;
            while (dlg->IdleAction())
                ++steps;
            return steps;
        }
        // Must stay declared before dlg: members are built in declaration order and the dialog's
        // constructor is handed this object.
        uitest::scriptedboxes boxes;
        setup::inst_dlg* dlg;
        setup::setupframe frame;
        int closes = 0;
        std::vector<std::string> starts;
        bool startWorks = true;
    };
    bool anyEntry() const {
        for (const std::string& f : setup::shortcutFiles())
            if (platform::nameTaken(f))
                return true;
        return platform::nameTaken(setup::removalEntryFile());
    }
};

// Beside the installed package (its links in the program folder, or its
// menu entry in a system folder) the installer says so and changes nothing:
// one installation, one set of menu entries.
TEST_F(setup_windows_test, besideThePackageTheInstallerChangesNothing) {
    makeSetup();
    for (bool byLink : {true, false}) {
        SCOPED_TRACE(byLink ? "links" : "system entry");
        std::filesystem::remove_all(root + "/home");
        std::filesystem::remove_all(root + "/system");
        if (byLink) {
            std::filesystem::create_directories(installDir());
            std::filesystem::create_symlink(root + "/usr-lib-kepora/orukepora",
                                            installed("orukepora"));
        } else {
            put(root + "/system/applications/oru-sorvane-kepora.desktop", "[Desktop Entry]\n");
        }
        installer in(*this);
        in.dlg->SetupWindow();
        in.run();
        ASSERT_EQ(in.boxes.boxes.size(), 1u);
        EXPECT_NE(in.boxes.boxes[0].text.find("installed on this computer from its package"),
                  std::string::npos);
        EXPECT_FALSE(in.dlg->succeeded());
        EXPECT_TRUE(in.starts.empty());
        EXPECT_EQ(in.closes, 1);
        EXPECT_FALSE(anyEntry());
        EXPECT_EQ(std::filesystem::is_symlink(installed("orukepora")), byLink)
            << "the package's link is left as it was";
        EXPECT_FALSE(platform::nameTaken(installed("uninst")));
    }
}

TEST_F(setup_windows_test, theInstallerCopiesInIdleStepsThenStartsTheAttendant) {
    // 81920 bytes, enough for the copy to be still under way after the five steps below. Contents
    // are set before makeSetup, which packs them.
    contents[1] = bytes(5 * 16384, 'm');
    makeSetup();
    installer in(*this);
    EXPECT_EQ(in.frame.windowTitle(), "Install Software");
    in.dlg->SetupWindow();
    EXPECT_EQ(in.dlg->bar().progress(), 0);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(in.dlg->IdleAction());
    QTest::keyClick(in.dlg, Qt::Key_Escape);
    QTest::keyClick(in.dlg, Qt::Key_Return);
    EXPECT_TRUE(in.dlg->isVisible()) << "Enter and Esc do nothing";
    EXPECT_EQ(in.closes, 0);
    in.dlg->IdleAction();
    EXPECT_GT(in.dlg->bar().progress(), 0);
    EXPECT_LT(in.dlg->bar().progress(), 100);
    uitest::screenshot(in.frame, "inst_dlg");

    in.run();
    EXPECT_EQ(in.dlg->bar().progress(), 100);
    EXPECT_EQ(in.starts, std::vector<std::string>{installDir()});
    EXPECT_TRUE(in.dlg->succeeded());
    EXPECT_EQ(in.closes, 1);
    EXPECT_TRUE(in.boxes.boxes.empty());
    EXPECT_EQ(get(installed("orukepora.hlp")), contents[1]);
    EXPECT_TRUE(platform::nameTaken(setup::removalEntryFile()));
    EXPECT_FALSE(in.dlg->IdleAction()) << "no work after the end";
}

TEST_F(setup_windows_test, cancelStopsWithoutEntriesOrAttendant) {
    contents[1] = bytes(5 * 16384, 'm');
    makeSetup();
    installer in(*this);
    in.dlg->SetupWindow();
    for (int i = 0; i < 4; ++i)
        in.dlg->IdleAction();
    // The button is found by its object name. The click comes after four steps, when the first
    // file is whole and the second does not yet have its final name.
    QTest::mouseClick(in.dlg->findChild<QPushButton*>("101"), Qt::LeftButton);
    EXPECT_EQ(in.closes, 1);
    EXPECT_EQ(in.run(), 0) << "the idle work stops";
    EXPECT_TRUE(in.starts.empty());
    EXPECT_FALSE(anyEntry());
    EXPECT_EQ(get(installed("orukepora")), contents[0]) << "what was copied stays";
    EXPECT_FALSE(platform::nameTaken(installed("orukepora.hlp")));
}

TEST_F(setup_windows_test, failuresAreSaidAndTheAttendantIsNotStarted) {
    const struct {
        const char* what;
        bool damaged;    // the table
        bool startFails; // the attendant
        const char* says;
    } cases[] = {
        {"a damaged table", true, false, "does not match"},
        {"the attendant does not start", false, true, "it would not start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what an earlier case installed. The check on this folder below depends on it, as
        // a leftover would look like files written from a damaged table.
        std::filesystem::remove_all(root + "/home");
        makeSetup(c.damaged ? std::optional<std::string>(std::string(52, '\x01')) : std::nullopt);
        installer in(*this);
        in.startWorks = !c.startFails;
        in.dlg->SetupWindow();
        in.run();
        ASSERT_EQ(in.boxes.boxes.size(), 1u);
        EXPECT_EQ(in.boxes.boxes[0].title, "Install Software");
        EXPECT_NE(in.boxes.boxes[0].text.find(c.says), std::string::npos) << in.boxes.boxes[0].text;
        EXPECT_FALSE(in.dlg->succeeded());
        EXPECT_EQ(in.closes, 1);
        // A damaged table is noticed before anything is written under home, whereas a failed start
        // comes after the copy, so there the folder exists.
        EXPECT_EQ(platform::nameTaken(root + "/home"), !c.damaged);
        EXPECT_EQ(in.starts.size(), c.damaged ? 0u : 1u);
    }
}

// 250 is held to 100. At 30 percent a bar 200 pixels wide is filled for 60 of them, columns 0 to
// 59, so column 59 is blue and column 60 is still white.
TEST_F(setup_windows_test, theProgressBarPaintsBlueUpToItsPercentage) {
    QWidget parent;
    setup::progbar bar(&parent);
    bar.setGeometry(0, 0, 200, 10);
    parent.show();
    bar.setProgress(250);
    EXPECT_EQ(bar.progress(), 100);
    bar.setProgress(30);
    QImage img = bar.grab().toImage();
    EXPECT_EQ(img.pixelColor(59, 5), QColor(0, 0, 255));
    EXPECT_EQ(img.pixelColor(60, 5), QColor(255, 255, 255));
}

TEST_F(setup_windows_test, theUninstallerAsksAndRemovesOnlyOnYes) {
    contents[0] = "#!/bin/sh\n";
    makeSetup();
    {
        installer in(*this);
        in.dlg->SetupWindow();
        in.run();
        ASSERT_TRUE(in.dlg->succeeded());
    }
    put(installed("icmmhr7a3.wav"), "a message");
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        auto* dlg = new setup::uninst_dlg(installDir(), nullptr);
        setup::setupframe frame("Uninstall Software", dlg);
        int asked = 0, closes = 0;
        dlg->confirm = [&](QWidget*) {
            ++asked;
            return yes;
        };
        dlg->closeFrame = [&] { ++closes; };
        frame.show();
        if (yes)
            uitest::screenshot(frame, "uninst_dlg");
        // It says what it does, and offers no Cancel it could not honour.
        std::vector<std::string> texts;
        for (QLabel* l : dlg->findChildren<QLabel*>())
            texts.push_back(l->text().toStdString());
        EXPECT_NE(std::find(texts.begin(), texts.end(), "Removing Oru Software. Please wait..."),
                  texts.end());
        for (QPushButton* b : dlg->findChildren<QPushButton*>())
            EXPECT_FALSE(b->isVisible()) << b->text().toStdString();
        dlg->SetupWindow();
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(closes, 1);
        EXPECT_EQ(dlg->removed(), yes);
        EXPECT_EQ(platform::nameTaken(installed("orukepora")), !yes);
        EXPECT_EQ(platform::nameTaken(setup::removalEntryFile()), !yes);
        EXPECT_EQ(platform::nameTaken(setup::shortcutFiles()[0]), !yes);
        EXPECT_TRUE(platform::nameTaken(installed("icmmhr7a3.wav")));
        EXPECT_TRUE(platform::nameTaken(installed("uninst")));
    }
}

} // namespace
