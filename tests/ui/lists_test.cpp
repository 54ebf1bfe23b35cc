// The main window's lists on the attendant core (sim provider, virtual
// time): the message list in the store's listing and its order, the popups
// and their greying, the right-click selection, play, stop, delete, save
// (with the copy dialog) and the greeting list's choice.
#include "uifixture.h"

#include "attendant/attendantfixture.h"
#include "config/configkeys.h"
#include "gen/sndplayer.h"
#include "messages/store.h"
#include "platform/wave/wave.h"
#include "ui/icmlist.h"
#include "ui/main_dlg.h"
#include "ui/ogmlist.h"
#include "ui/tmyglyph.h"

#include <QAction>
#include <QMenu>
#include <QTest>

#include <QWheelEvent>

#include <filesystem>
#include <fstream>
#include <optional>

namespace {

using atttest::callTime;
namespace fs = std::filesystem;

// What a popup showed: its items' texts (separators as "-") and which were
// enabled.
struct shownmenu {
    // The two lists run in parallel: enabled[i] belongs to texts[i].
    std::vector<std::string> texts;
    std::vector<bool> enabled;
};
// Copies everything out, so the result can be checked after the menu itself has been deleted.
shownmenu describe(QMenu& m) {
    shownmenu d;
    for (QAction* a : m.actions()) {
        d.texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        // A separator counts as enabled whatever its action says, which is why the expected lists
        // hold true at its place.
        d.enabled.push_back(a->isSeparator() || a->isEnabled());
    }
    return d;
}

// The audio frames of a 16-bit WAV file's data chunk.
std::vector<std::int16_t> wavSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = bytes.find("data");
    std::vector<std::int16_t> out;
    if (at == std::string::npos)
        return out;
    // The 8 skips the four letters of "data" and the four-byte size after them; the size is not
    // used and reading goes on to the end of the file. A sample is stored low byte first, so 0x34
    // 0x12 gives 0x1234. The unsigned casts keep a low byte of 0x80 or more from filling the high
    // byte with ones. A single byte left at the end is dropped.
    for (std::size_t i = at + 8; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                                (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return out;
}

// Each test stores messages or greetings as files, opens the window on a real core, and works the
// lists by mouse, command or direct call. Everything outside is replaced by something a test can
// read: sound goes to a WAV file, popups are recorded and answered by a hook, dialogs and boxes
// are scripted, and mail requests wait until the test completes them. Files must be in place
// before open() if the core is to list them at start; later ones need newMessage().
class liststest : public atttest::attendantfixture {
protected:
    liststest() {
        uitest::app();
        waveOut = dirs.inProgram("played.wav");
        platform::waveconfig wc;
        // Played sound is written to a file, which the tests read back with wavSamples().
        wc.backend = platform::waveconfig::kind::file;
        wc.outFile = waveOut;
        soundCard = std::make_unique<platform::wavesystem>(loop, wc);
    }
    // The core holds a plain pointer to the dialog, so the view is detached before the dialog is
    // deleted, and the core goes last.
    ~liststest() override {
        if (att)
            att->setView(nullptr);
        dlg.reset();
        att.reset();
    }
    // The window on the core, as the application sets them up.
    ui::main_dlg& open() {
        dlg = std::make_unique<ui::main_dlg>(loop, boxes, nullptr);
        dlg->setWaves(*soundCard);
        // The hook looks at mailOn each time it is called, so a test can switch mail on or off
        // while the window is open.
        dlg->mailAvailable = [this] { return mailOn; };
        // Takes the place of showing the popup, which would wait for a person. The menu is
        // recorded as it would have appeared, and the returned number acts as the picked item; the
        // default 0 picks nothing.
        dlg->icmList->showMenu = [this](QMenu& m, const QPoint&) {
            menus.push_back(describe(m));
            return choose;
        };
        // This is a copy of the message list's hook, so it has to come after that one is set.
        dlg->ogmList->showMenu = dlg->icmList->showMenu;
        att = std::make_unique<attendant::attendant>(app);
        att->setView(dlg.get());
        att->setMail(mailSide);
        att->setFrame(frameTarget);
        // The view, the mail side and the frame are all connected before the core's setup(), which
        // fills the window; run() then delivers what was posted.
        dlg->SetupWindow();
        att->setup();
        run();
        return *dlg;
    }
    std::vector<std::string> listed() const {
        std::vector<std::string> out;
        for (int i = 0; i < dlg->icmList->count(); ++i)
            out.push_back(dlg->icmList->item(i)->text().toStdString());
        return out;
    }
    std::vector<int> selectedRows() const {
        std::vector<int> out;
        for (int i = 0; i < dlg->icmList->count(); ++i)
            if (dlg->icmList->item(i)->isSelected())
                out.push_back(i);
        return out;
    }
    // The click goes to the viewport, since an item view takes its mouse events there and
    // visualItemRect() gives viewport coordinates.
    void rightClick(int row, Qt::KeyboardModifiers keys = Qt::NoModifier) {
        ui::TICMList& l = *dlg->icmList;
        QTest::mouseClick(l.viewport(), Qt::RightButton, keys,
                          l.visualItemRect(l.item(row)).center());
    }
    void leftClick(int row, Qt::KeyboardModifiers keys = Qt::NoModifier) {
        ui::TICMList& l = *dlg->icmList;
        QTest::mouseClick(l.viewport(), Qt::LeftButton, keys,
                          l.visualItemRect(l.item(row)).center());
    }
    // Returns nothing because ASSERT_TRUE can only be used in a function returning void.
    void greeting(const std::string& name) {
        ASSERT_TRUE(
            platform::simprovider::writeWav(program("ogm" + name + ".wav"), calltest::tone(800)));
    }

    std::string waveOut;
    // The dialog is given a reference to this, so it has to outlive the dialog.
    std::unique_ptr<platform::wavesystem> soundCard;
    uitest::scriptedboxes boxes;
    std::unique_ptr<ui::main_dlg> dlg;
    bool mailOn = false;
    int choose = 0; // the popup item a test picks
    std::vector<shownmenu> menus;
};

const std::vector<std::string> icmPopupTexts = {"&Save As...", "Send &Email...", "&Play", "Stop",
                                                "-",           "&Delete"};

TEST_F(liststest, EntriesInTheOrderOfTheirTextsCaseIgnored) {
    // Store order is the record names'; the list orders by text.
    const char* const texts[] = {
        "13/02/05 15:34 No Caller ID", "#2 13/02/05 15:30 0123", "#0 13/02/06 09:00 0456",
        "99/12/31 23:59 late",         "00/01/01 00:00 early",   "13/02/05 15:34 alice",
        "13/02/05 15:34 Bob",          "#1 13/02/05 10:00 x",
    };
    // Rising ids give the records the order of the array, which differs from the expected one, so
    // a list in store order would fail.
    messages::msgid id = callTime;
    for (const char* t : texts)
        storeMessage(id++, t);
    open();
    // The order is that of the characters, not of the dates: "#" sorts before the digits, and
    // 99/12/31 comes last. Ignoring case puts "alice" before "Bob"; by character codes the
    // capitals would come first.
    EXPECT_EQ(listed(), (std::vector<std::string>{
                            "#0 13/02/06 09:00 0456",
                            "#1 13/02/05 10:00 x",
                            "#2 13/02/05 15:30 0123",
                            "00/01/01 00:00 early",
                            "13/02/05 15:34 alice",
                            "13/02/05 15:34 Bob",
                            "13/02/05 15:34 No Caller ID",
                            "99/12/31 23:59 late",
                        }));
    // A new message takes its place too.
    storeMessage(id, "#1 13/02/05 11:00 y");
    newMessage(2, id);
    // Row 2 is after "#1 13/02/05 10:00 x" and before "#2 13/02/05 15:30 0123": a new entry is
    // sorted in, not appended.
    EXPECT_EQ(listed()[2], "#1 13/02/05 11:00 y");
}

TEST_F(liststest, LastDeletedGreysPlayAndDeleteANewOneEnablesThem) {
    storeMessage(callTime, "13/02/05 15:34 first");
    ui::main_dlg& d = open();
    ASSERT_EQ(d.icmList->count(), 1);
    EXPECT_TRUE(d.playButton->isEnabled());
    d.icmList->item(0)->setSelected(true);
    QTest::mouseClick(d.deleteButton, Qt::LeftButton);
    EXPECT_EQ(d.icmList->count(), 0);
    EXPECT_FALSE(d.playButton->isEnabled());
    EXPECT_FALSE(d.deleteButton->isEnabled());
    // Deleting takes both files of the message, the record and its audio.
    EXPECT_FALSE(fs::exists(messages::recordPath(callTime)));
    EXPECT_FALSE(fs::exists(messages::audioPath(callTime)));

    storeMessage(callTime + 1, "13/02/05 15:35 second");
    // The buttons were greyed by the deletion, so the arrival of a message has to enable them
    // again without the window being reopened.
    newMessage(0, callTime + 1);
    EXPECT_EQ(d.icmList->count(), 1);
    EXPECT_TRUE(d.playButton->isEnabled());
    EXPECT_TRUE(d.deleteButton->isEnabled());
}

TEST_F(liststest, DeleteTakesEverySelectedEntryAndLeavesTheRest) {
    for (int i = 0; i < 4; ++i)
        storeMessage(callTime + i, "13/02/05 15:3" + std::to_string(i));
    ui::main_dlg& d = open();
    // The selection has a gap on purpose. Once row 0 is gone, the old row 2 is row 1, so deleting
    // by the row numbers noted at the start would take the wrong entries.
    d.icmList->item(0)->setSelected(true);
    d.icmList->item(2)->setSelected(true);
    d.icmList->item(3)->setSelected(true);
    d.deleteICM();
    EXPECT_EQ(listed(), std::vector<std::string>{"13/02/05 15:31"});
    EXPECT_TRUE(selectedRows().empty());
    // The button follows whether the list has entries, not whether one is selected.
    EXPECT_TRUE(d.deleteButton->isEnabled());
    EXPECT_TRUE(fs::exists(messages::recordPath(callTime + 1)));
    EXPECT_FALSE(fs::exists(messages::recordPath(callTime + 3)));
}

// A delete from the window (button, popup or the Delete key) moves both
// files to the desktop's trash, where the owner can restore them.
TEST_F(liststest, TheDeleteKeyDeletesTheSelectionIntoTheTrash) {
    const std::string home = fs::path(dirs.configHome()).parent_path().string() + "/home";
    std::filesystem::create_directories(home + "/data");
    const std::optional<std::string> oldHome =
        std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    for (int i = 0; i < 3; ++i)
        storeMessage(callTime + i, "13/02/05 15:3" + std::to_string(i));
    ui::main_dlg& d = open();
    d.show();
    QApplication::setActiveWindow(&d);
    d.icmList->setFocus();
    d.icmList->item(1)->setSelected(true);
    QTest::keyClick(d.icmList, Qt::Key_Delete);
    EXPECT_EQ(listed(), (std::vector<std::string>{"13/02/05 15:30", "13/02/05 15:32"}));
    const std::string trash = home + "/data/Trash/files/";
    for (const std::string& name :
         {messages::recordName(callTime + 1), messages::audioName(callTime + 1)}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(fs::exists(program(name)));
        EXPECT_TRUE(fs::exists(trash + name));
        EXPECT_TRUE(fs::exists(home + "/data/Trash/info/" + name + ".trashinfo"));
    }
    EXPECT_EQ(testsupport::programdirs::get(trash + messages::recordName(callTime + 1))
                  .value_or("")
                  .substr(0, 14),
              "13/02/05 15:31");
    // Nothing selected: the key deletes nothing.
    d.icmList->clearSelection();
    QTest::keyClick(d.icmList, Qt::Key_Delete);
    EXPECT_EQ(listed().size(), 2u);
    if (oldHome)
        ::setenv("HOME", oldHome->c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
}

// Greyed popup items stay on the keyboard's way: Down four times lands on
// Stop whatever is greyed, never on Delete.
TEST_F(liststest, PopupKeysCountGreyedItems) {
    storeMessage(callTime, "13/02/05 15:34 caller");
    ui::main_dlg& d = open();
    d.show();
    mailOn = false; // Send Email greyed
    QMenu* m = d.icmList->popup();
    m->popup(d.mapToGlobal(QPoint(10, 10)));
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(m, Qt::Key_Down);
    ASSERT_NE(m->activeAction(), nullptr);
    EXPECT_EQ(m->activeAction()->text().toStdString(), "Stop");
    delete m;
}

TEST_F(liststest, AnEntryUnderAnOddNameIsPlayedAndDeletedAsItself) {
    // A record whose name is not its id's own (copied in by hand).
    ASSERT_TRUE(messages::writeRecord(program("icmhello-1.txt"), "13/02/05 15:34 odd"));
    // The audio shares the record's odd base name. Both have to be found through the name kept for
    // the entry, as no id leads to it.
    ASSERT_TRUE(platform::simprovider::writeWav(program("icmhello-1.wav"), calltest::tone(800)));
    ui::main_dlg& d = open();
    ASSERT_EQ(listed(), std::vector<std::string>{"13/02/05 15:34 odd"});
    d.icmList->item(0)->setSelected(true);
    d.playICM();
    EXPECT_EQ(d.player->state, 1);
    // Deleted while it is still playing: the player is stopped and both files go.
    d.deleteICM();
    EXPECT_EQ(d.player->state, 0) << "Delete stops the player";
    EXPECT_FALSE(fs::exists(program("icmhello-1.txt")));
    EXPECT_FALSE(fs::exists(program("icmhello-1.wav")));
}

TEST_F(liststest, WhereStoreAndListDisagree) {
    // A recording without a readable record, and a record without sound.
    storeMessage(callTime, "13/02/05 15:34 without sound");
    fs::remove(messages::audioPath(callTime));
    ASSERT_TRUE(messages::writeRecord(callTime + 1, "x"));
    // The record exists but cannot be opened, so the entry shows the standard text in place of its
    // details.
    fs::permissions(messages::recordPath(callTime + 1), fs::perms::none);
    ui::main_dlg& d = open();
    // Root can read a file whatever its permissions, so the text is checked only for other users.
    if (::geteuid() != 0) {
        EXPECT_EQ(listed()[1], messages::noInformationText);
    }
    // Set beforehand, so that the clearing by playICM() can be seen in the settings and in the
    // stored text.
    config::settings().setUnplayed(true);
    d.icmList->item(0)->setSelected(true);
    d.playICM();
    EXPECT_EQ(d.player->state, 0) << "nothing plays";
    EXPECT_FALSE(config::settings().unplayed) << "cleared even so";
    EXPECT_EQ(config::readText(config::keys::unplayed), "no");
    // Deleted by hand while listed: playing and deleting it is harmless.
    d.icmList->item(0)->setSelected(false);
    d.icmList->item(1)->setSelected(true);
    // The entry stays in the list without its record. Playing it must do nothing, and deleting it
    // must still take it out of the list.
    fs::remove(messages::recordPath(callTime + 1));
    d.playICM();
    d.deleteICM();
    EXPECT_EQ(listed(), std::vector<std::string>{"13/02/05 15:34 without sound"});
}

TEST_F(liststest, PlayGoesToTheConfiguredDeviceAndStopEndsIt) {
    storeMessage(callTime, "13/02/05 15:34 caller");
    // Written before open(), with a device number the file-backed sound system does not have.
    ini("soundoutdevice=7\n");
    ui::main_dlg& d = open();
    d.playICM();
    EXPECT_EQ(d.player->state, 0) << "nothing selected: nothing plays";
    d.icmList->item(0)->setSelected(true);
    d.playICM();
    EXPECT_EQ(d.player->state, 0) << "device 7 does not exist";
    // The player was given the configured device although it could not start on it, so the setting
    // did reach it.
    EXPECT_EQ(d.player->device, 7);

    // The window stays open: the device is read from the configuration at each play, so the change
    // takes effect at once.
    config::writeText(config::keys::soundoutdevice, "0");
    d.show();
    const QPoint at = d.icmList->visualItemRect(d.icmList->item(0)).center();
    QTest::mouseClick(d.icmList->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(d.icmList->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(d.player->state, 1) << "a double click plays";
    // Runs well past the end of the recording, so the player has to stop without a stop command.
    runFor(std::chrono::milliseconds(4000));
    EXPECT_EQ(d.player->state, 0) << "the end of the message stops the player";
    std::vector<std::int16_t> played = wavSamples(waveOut);
    // The output may hold more than the message, so only its first 800 samples are compared. This
    // check also keeps begin() + 800 inside the vector.
    ASSERT_GE(played.size(), 800u);
    EXPECT_EQ(std::vector<std::int16_t>(played.begin(), played.begin() + 800), calltest::tone(800));

    d.command(ui::cmd::playICM);
    EXPECT_EQ(d.player->state, 1);
    d.command(ui::cmd::stop);
    EXPECT_EQ(d.player->state, 0);
}

TEST_F(liststest, RightClickSelectsAsALeftClickThenShowsThePopup) {
    for (int i = 0; i < 3; ++i)
        storeMessage(callTime + i, "13/02/05 15:3" + std::to_string(i));
    ui::main_dlg& d = open();
    dlg->show();
    leftClick(0);
    leftClick(1, Qt::ControlModifier);
    // Two entries have to be selected at this point, or the next click could not show that it
    // replaces a selection.
    ASSERT_EQ(selectedRows(), (std::vector<int>{0, 1}));

    rightClick(2); // an unselected entry: the only selection now
    EXPECT_EQ(selectedRows(), std::vector<int>{2});
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].texts, icmPopupTexts);

    rightClick(0, Qt::ControlModifier); // with Ctrl: added, as a Ctrl click adds
    EXPECT_EQ(selectedRows(), (std::vector<int>{0, 2}));

    // The hook returns this command for the next popup. The Ctrl click adds row 1 to rows 0 and 2
    // before the popup appears, so Delete takes all three and the list ends up empty.
    choose = ui::cmd::deleteICM; // the popup's Delete takes the selection
    rightClick(1, Qt::ControlModifier);
    EXPECT_EQ(listed(), std::vector<std::string>{});
    (void)d;
}

TEST_F(liststest, PopupGreying) {
    ui::main_dlg& d = open();
    dlg->show();
    // popup() hands over a new menu that the caller has to delete. Each call builds it afresh, so
    // its greying shows the state at that moment.
    auto popupOf = [&] {
        QMenu* m = d.icmList->popup();
        shownmenu s = describe(*m);
        delete m;
        return s;
    };
    // The places follow icmPopupTexts: save, email, play, stop, separator, delete.
    const std::vector<bool> none = {false, false, false, false, true, false};
    const std::vector<bool> all = {true, true, true, true, true, true};
    const std::vector<bool> noMail = {true, false, true, true, true, true};
    // Mail is on while the list is empty, so Send Email greyed here comes from the missing entries
    // alone.
    mailOn = true;
    EXPECT_EQ(popupOf().enabled, none) << "an empty list greys everything";
    // There is no entry to aim at, so the click goes to a fixed point near the corner.
    QTest::mouseClick(d.icmList->viewport(), Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
    ASSERT_EQ(menus.size(), 1u) << "the popup shows on an empty list too";
    EXPECT_EQ(menus[0].enabled, none);

    storeMessage(callTime, "13/02/05 15:34 caller");
    newMessage(0, callTime);
    EXPECT_EQ(popupOf().enabled, all);
    // Only the second item changes: email needs both an entry and available mail.
    mailOn = false;
    EXPECT_EQ(popupOf().enabled, noMail);
    uitest::screenshot(d, "main_dlg_messages");
    for (QMenu* m : {d.icmList->popup(), d.ogmList->popup()}) {
        m->adjustSize();
        uitest::screenshot(*m, m->objectName().toStdString());
        delete m;
    }
}

// The greeting list drops open only when the press does not begin a double
// click, which opens the greeting control; the wheel changes the greeting
// only while the list has the focus.
TEST_F(liststest, GreetingListDoubleClickAndWheel) {
    fs::remove(program("ogm.wav"));
    greeting("Alpha");
    greeting("Beta");
    ui::main_dlg& d = open();
    d.show();
    std::vector<int> actions;
    d.greetingDialog = [&](int a) { actions.push_back(a); };
    ui::TOGMList& l = *d.ogmList;
    QTest::mouseDClick(&l, Qt::LeftButton);
    EXPECT_EQ(actions, std::vector<int>{ui::cmd::controlOGM});
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    EXPECT_FALSE(l.view()->isVisible()) << "the double click leaves no list open";
    QTest::mouseClick(&l, Qt::LeftButton);
    QTRY_VERIFY(l.view()->isVisible());
    l.hidePopup();

    const std::string chosen = config::readText(config::keys::ogm);
    d.helpButton->setFocus();
    QWheelEvent w(QPointF(5, 5), l.mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&l, &w);
    EXPECT_EQ(l.selected(), chosen);
    EXPECT_EQ(config::readText(config::keys::ogm), chosen);
}

TEST_F(liststest, GreetingPopupAndItsCommands) {
    // Removed so that Default is the only greeting at first and the count at the end is certain.
    fs::remove(program("ogm.wav"));
    greeting("Default");
    ui::main_dlg& d = open();
    std::vector<int> actions;
    // Stands in for the greeting dialog and notes the action it was opened for. It writes the same
    // file each time, so seven calls still add just one greeting.
    d.greetingDialog = [&](int a) {
        actions.push_back(a);
        greeting("another"); // made in the dialog: listed after it closes
    };
    dlg->show();
    // The popup is answered with Answering Off, which must change the stored mode and the button's
    // text without opening the greeting dialog.
    choose = ui::cmd::offOGM;
    QTest::mouseClick(d.ogmList, Qt::RightButton);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].texts,
              (std::vector<std::string>{"Answering Off", "Answering Automatic", "Answering On", "-",
                                        "&Out-Going Message Control...", "&Play Out-Going Message",
                                        "&Rename Out-Going Message",
                                        "New &Wav File Out-Going Message", "&New Out-Going Message",
                                        "Record Out-Going Message", "Delete Out-Going Message"}));
    EXPECT_EQ(menus[0].enabled, std::vector<bool>(11, true));
    EXPECT_EQ(config::settings().mode, config::modeOff);
    EXPECT_EQ(d.modeButton->text().toStdString(), "&Answer [OFF]");
    d.command(ui::cmd::autoOGM);
    EXPECT_EQ(d.modeButton->text().toStdString(), "&Answer [AUTO]");
    d.command(ui::cmd::onOGM);
    EXPECT_EQ(config::settings().mode, config::modeOn);

    // Goes through the whole range of greeting commands but leaves out the three that set the
    // mode. The dialog receives the command's own number, hence 400 and then 404 to 409.
    for (int c = ui::cmd::controlOGM; c <= ui::cmd::deleteOGM; ++c)
        if (c < ui::cmd::offOGM || c > ui::cmd::onOGM)
            d.command(c);
    EXPECT_EQ(actions, (std::vector<int>{400, 404, 405, 406, 407, 408, 409}));
    EXPECT_EQ(d.ogmList->count(), 2) << "rebuilt after the dialog";
    EXPECT_EQ(d.ogmList->selected(), "Default");
}

TEST_F(liststest, GreetingListFallsBackStoresTheUsersChoiceOnly) {
    fs::remove(program("ogm.wav"));
    greeting("zeta");
    greeting("Alpha");
    greeting("beta");
    // Names a greeting for which there is no file, to force the fallback.
    ini("ogm=gone\n");
    ui::main_dlg& d = open();
    ASSERT_EQ(d.ogmList->count(), 3);
    EXPECT_EQ(d.ogmList->itemText(0).toStdString(), "Alpha");
    EXPECT_EQ(d.ogmList->itemText(1).toStdString(), "beta");
    EXPECT_EQ(d.ogmList->selected(), "Alpha") << "a missing greeting falls back to the first";
    // The fallback is also written to the configuration, so the setting again names a greeting
    // that exists.
    EXPECT_EQ(config::readText(config::keys::ogm), "Alpha");

    config::writeText(config::keys::ogm, "zeta");
    // Reads the setting again and selects what it names; the user has not touched the list.
    d.resetOGM();
    EXPECT_EQ(d.ogmList->selected(), "zeta");
    config::writeText(config::keys::ogm, "other"); // not the list's to write back by filling
    // Filling makes "one" the current entry. If that counted as a choice, "one" would replace
    // "other" in the configuration.
    d.ogmList->fill({"one"});
    EXPECT_EQ(config::readText(config::keys::ogm), "other");
    // Puts the three greetings back. "other" is not among them, so the selection falls back to
    // Alpha, and one step down from there is beta.
    d.resetOGM();

    dlg->show();
    d.ogmList->setFocus();
    QTest::keyClick(d.ogmList, Qt::Key_Down); // the user's choice
    EXPECT_EQ(config::readText(config::keys::ogm), "beta");
}

TEST_F(liststest, MailedAndDeletedAtOnceIsNeverListed) {
    // With emaildelete on, a message is deleted once its mail has gone out, so the core must hold
    // back listing it until the outcome is known.
    ini("[MailBox2]\nemailsend=on\nemail=owner@example.org\nemaildelete=on\n");
    storeMessage(callTime, "#2 13/02/05 15:34 caller");
    // The core lists it at start; a new one is the case.
    messages::deleteMessage(callTime);
    ui::main_dlg& d = open();
    // Drops whatever the start posted to the frame, so that what is found later comes from the new
    // messages.
    framePosts.clear();
    storeMessage(callTime + 1, "#2 13/02/05 15:35 caller");
    newMessage(3, callTime + 1);
    EXPECT_EQ(d.icmList->count(), 0) << "not while its mail is under way";
    ASSERT_EQ(mailer.requests.size(), 1u);
    // Completes the mail as a success in place of a worker; run() then lets the core delete the
    // message.
    mailer.requests[0].done(true);
    run();
    EXPECT_EQ(d.icmList->count(), 0);
    EXPECT_TRUE(framePosts.empty()) << "not brought to the front";
    EXPECT_FALSE(config::settings().unplayed);

    // A failed mail: the message stays, listed and announced.
    storeMessage(callTime + 2, "#2 13/02/05 15:36 caller");
    newMessage(3, callTime + 2);
    // This is the second request, as the first stays in the list after it is done.
    mailer.requests[1].done(false);
    run();
    EXPECT_EQ(listed(), std::vector<std::string>{"#2 13/02/05 15:36 caller"});
    EXPECT_EQ(framePosts, std::vector<calltest::posted>{showFrame});
}

TEST_F(liststest, DeletedElsewhereRebuildsTheList) {
    storeMessage(callTime, "13/02/05 15:34 a");
    storeMessage(callTime + 1, "13/02/05 15:35 b");
    ui::main_dlg& d = open();
    ASSERT_EQ(d.icmList->count(), 2);
    // Deletes straight in the store, so neither the core nor the list knows of it until the
    // message below is posted.
    messages::deleteMessage(callTime);
    loop.post(att->hwnd(), attendant::wmDelMessageMsg, 0, 0);
    run();
    EXPECT_EQ(listed(), std::vector<std::string>{"13/02/05 15:35 b"});
}

TEST_F(liststest, SaveAsOneDialogPerEntryCancelGoesOn) {
    for (int i = 0; i < 3; ++i)
        storeMessage(callTime + i, "13/02/05 15:3" + std::to_string(i));
    // The Music folder of the user's XDG user dirs.
    const std::string music = dirs.configHome() + "/Sounds of mine";
    std::filesystem::create_directories(music);
    testsupport::programdirs::put(dirs.configHome() + "/user-dirs.dirs",
                                  "XDG_MUSIC_DIR=\"" + music + "\"\n");
    ui::main_dlg& d = open();
    boxes.saveAnswers = {QString::fromStdString(dirs.inProgram("first.wav")), QString(),
                         QString::fromStdString(messages::audioPath(callTime + 2))};
    for (int i = 0; i < 3; ++i)
        d.icmList->item(i)->setSelected(true);
    d.command(ui::cmd::saveICM);
    const std::string head = "Save In-Coming Message As|Wave Audio Files (*.wav)|" + music;
    EXPECT_EQ(boxes.saves, (std::vector<std::string>{head + "/2013-02-05 15.34.51.wav",
                                                     head + "/2013-02-05 15.34.52.wav",
                                                     head + "/2013-02-05 15.34.53.wav"}));
    EXPECT_EQ(file("first.wav"), file(messages::audioName(callTime)));
    // The third onto its own file: refused, its audio whole.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find("is the file being copied"), std::string::npos);
    EXPECT_EQ(wavSamples(messages::audioPath(callTime + 2)), calltest::tone(800));
}

TEST(savepreset, DateTimeAndCallerOfTheRecord) {
    struct row {
        const char* text;
        const char* name;
    } rows[] = {
        {"#2 13-02-05 15:34 Anna Smith  1:05", "2013-02-05 15.34.51 Anna Smith.wav"},
        {"13-02-05 15:34 No Caller ID  No Message", "2013-02-05 15.34.51 No Caller ID.wav"},
        {"13-02-05 15:34 a/b\x01"
         "c play x.wav 0:07",
         "2013-02-05 15.34.51 a_b_c play x.wav.wav"},
        {"13-02-05 15:34  0:09", "2013-02-05 15.34.51.wav"},
        {"no information available", "2013-02-05 15.34.51.wav"},
        {"", "2013-02-05 15.34.51.wav"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(ui::savePresetName(1360078491, QString::fromUtf8(r.text)).toStdString(), r.name);
    }
}

} // namespace

namespace {

// New messages in bold, the caller the line named in the entry's tool tip;
// played in the window or elsewhere, the entry is plain.
TEST_F(liststest, NewMessagesAreBoldAndNameTheirCaller) {
    storeMessage(callTime - 60, "13-02-05 15:33 older"); // filed before details existed
    ui::main_dlg& d = open();
    ASSERT_EQ(d.icmList->count(), 1);
    auto older = [&] { return d.icmList->find(messages::recordName(callTime - 60)); };
    auto anna = [&] { return d.icmList->find(messages::recordName(callTime)); };
    EXPECT_TRUE(older()->font().bold());
    EXPECT_TRUE(older()->toolTip().isEmpty());

    telephony::line& l = att->lineAt(0);
    call(0, platform::callerIdAddress | platform::callerIdHasName, "+49 30 1234567", "Anna Lee");
    ASSERT_TRUE(runUntilRecording(l));
    sim.feedAudio(0, calltest::tone(8000 * 8));
    runFor(std::chrono::seconds(6));
    sim.hangUpFarEnd(0);
    run();
    ASSERT_EQ(d.icmList->count(), 2);
    ASSERT_NE(anna(), nullptr);
    EXPECT_TRUE(anna()->font().bold());
    EXPECT_EQ(anna()->toolTip().toStdString(), "Anna Lee <+49 30 1234567>");

    d.icmList->clearSelection();
    anna()->setSelected(true);
    d.playICM();
    EXPECT_FALSE(anna()->font().bold()) << "played in the window";
    EXPECT_TRUE(older()->font().bold());

    // Played by remote access: the list is read again.
    ASSERT_TRUE(messages::markPlayed(ui::TICMList::entryOf(*older())));
    loop.post(att->hwnd(), attendant::wmDelMessageMsg, 1, 0);
    run();
    ASSERT_EQ(d.icmList->count(), 2);
    EXPECT_FALSE(older()->font().bold());
    EXPECT_FALSE(anna()->font().bold());
    EXPECT_EQ(anna()->toolTip().toStdString(), "Anna Lee <+49 30 1234567>");
}

} // namespace
