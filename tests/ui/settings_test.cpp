// The settings sheet on the sim provider: what each page shows for a given
// file, what OK, Cancel, Add, Delete and switching mailboxes write, and the
// boxes the pages show.
#include "uifixture.h"

#include "platform/files/files.h"
#include "platform/wave/filedevice.h"
#include "telephony/callfixture.h"
#include "ui/addline_dlg.h"
#include "ui/answer_page.h"
#include "ui/devices_page.h"
#include "ui/mailbox_page.h"
#include "ui/settingssheet.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <optional>

namespace {

// Puts the settings sheet on top of the call fixture's simulated provider. A test sets the file
// with fresh(), shows the sheet with open(), works its widgets, and ends with ok() or cancel(); it
// then checks the file's text, the noted boxes and the messages posted to the main window.
class settingstest : public calltest::callfixture {
protected:
    settingstest() {
        // Qt needs its application object before the first widget is made.
        uitest::app();
        // Lets the configuration count the provider's devices, which stand for the lines when the
        // file has no line list. The function captures `this`, so the destructor has to remove it.
        config::setLineDeviceCounter([this] { return app.countDevices(); });
        // Only the greetings a test puts there.
        std::filesystem::remove(dirs.inProgram("ogm.wav"));
        fresh("");
    }
    ~settingstest() override {
        // Switches off a write failure that a test left on by returning early from an ASSERT, so
        // that it cannot reach the next test.
        platform::failNthWrite(0);
        config::setLineDeviceCounter({});
    }

    // A configuration file of just these lines (no [settings] keys of the
    // call fixture).
    void fresh(const std::string& text) {
        // The order matters: the old settings are let go first, then the file is replaced, and the
        // new text is in place when the settings are installed again.
        config::uninstallSettings();
        dirs.putIni(text);
        config::installSettings(clk);
    }
    std::string iniText() const { return testsupport::programdirs::get(dirs.ini()).value_or(""); }
    bool has(const std::string& line) const {
        // The added line ends make this match whole lines only, the first and last included:
        // "numlines=3" is not found in "numlines=30".
        return ("\n" + iniText() + "\n").find("\n" + line + "\n") != std::string::npos;
    }

    // The functions read `mailUp` and append to `helps` when called, so a test can make mail
    // unavailable while the sheet is open.
    ui::settingsservices services(telephony::LineApp& a) {
        return {a,
                boxes,
                dirs.program(),
                [this](int context) { helps.push_back(context); },
                [this] { return mailUp; },
                {}};
    }
    ui::settingssheet& open(telephony::LineApp& a) {
        sheet.emplace(services(a), nullptr);
        // Shown without exec(), so the test keeps control and drives the widgets itself.
        sheet->show();
        return *sheet;
    }
    ui::settingssheet& open() { return open(app); }
    // Clicks the real button, so the sheet's own handling runs. The sheet object stays in `sheet`
    // after it closes and can still be checked.
    void ok() { sheet->buttons->button(QDialogButtonBox::Ok)->click(); }
    void cancel() { sheet->buttons->button(QDialogButtonBox::Cancel)->click(); }
    std::vector<std::string> lineTexts() const {
        std::vector<std::string> out;
        for (int i = 0; i < sheet->devices->lineList->count(); ++i)
            out.push_back(sheet->devices->lineList->item(i)->text().toStdString());
        return out;
    }
    // Counts the reset requests since the test began. Tests call run() first so that posted
    // messages are delivered.
    int resets() const {
        int n = 0;
        for (const calltest::posted& p : mainMsgs)
            n += p.msg == ui::msgResetLines && p.wParam == 0 && p.lParam == 0;
        return n;
    }

    uitest::scriptedboxes boxes;
    std::vector<int> helps;
    bool mailUp = true;
    // Declared last and so destroyed first, while the boxes and the other members its services
    // refer to still exist.
    std::optional<ui::settingssheet> sheet;
};

// ---- devices page ----------------------------------------------------------

TEST_F(settingstest, DevicesPageViews) {
    struct row {
        std::string ini;
        std::vector<std::string> listed;
        int selected;
        bool deleteEnabled;
    };
    // With numlines=0 the list holds two lines of advice in place of devices, so no row is current
    // and Delete and Configure are off. Device 9 does not exist but keeps its row, so that the
    // user can still delete it.
    const row rows[] = {
        // a fresh installation with two line devices
        {"", {"Sim line 0", "Sim line 1"}, 1, true},
        {"[settings]\nnumlines=0\n",
         {"To select a device, click Add ------->", "--- no devices selected ---"},
         -1,
         false},
        // a device the service does not have
        {"[settings]\nnumlines=2\nline0=1\nline1=9\n", {"Sim line 1", "not available"}, 1, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.ini);
        fresh(r.ini);
        open();
        EXPECT_EQ(sheet->windowTitle(), "Kepora Settings");
        EXPECT_EQ(sheet->tabs->currentWidget(), sheet->devices);
        EXPECT_EQ(lineTexts(), r.listed);
        EXPECT_EQ(sheet->devices->lineList->currentRow(), r.selected);
        EXPECT_EQ(sheet->devices->deleteButton->isEnabled(), r.deleteEnabled);
        EXPECT_EQ(sheet->devices->configureButton->isEnabled(), r.deleteEnabled);
        // The sheet goes before the next pass replaces the settings under it.
        sheet.reset();
    }
}

TEST_F(settingstest, TabsAndPlaces) {
    open();
    ASSERT_EQ(sheet->tabs->count(), 3);
    EXPECT_EQ(sheet->tabs->tabText(0), "&Devices");
    EXPECT_EQ(sheet->tabs->tabText(1), "&Answering");
    EXPECT_EQ(sheet->tabs->tabText(2), "&Voice Mailboxes");
    EXPECT_EQ(sheet->buttons->button(QDialogButtonBox::Apply), nullptr);
    // 7 x 13 base units: 200 x 164 dialog units.
    EXPECT_EQ(sheet->devices->size(), QSize(350, 267));
    auto* add = sheet->devices->findChild<QPushButton*>("119");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->geometry(), QRect(249, 23, 88, 24));
    EXPECT_EQ(sheet->devices->findChild<QComboBox*>("203")->x(), 14);
    for (int i = 0; i < 3; ++i) {
        sheet->tabs->setCurrentIndex(i);
        uitest::screenshot(*sheet, std::string("settings_") + std::to_string(i));
    }
}

// Runs `step` on the modal dialog the next exec opens.
template <class F> void onModal(F step) {
    // Must be called before the click that opens the dialog: that click does not return until the
    // dialog closes, and the timer fires inside the dialog's own event loop. For the same reason
    // `step` has to close the dialog. It is copied because it runs after this function has
    // returned.
    QTimer::singleShot(0, [step] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        step(*d);
    });
}

TEST_F(settingstest, AddWritesAtOnceAndStaysAfterCancel) {
    sim.setDeviceCount(4);
    fresh("[settings]\nnumlines=2\nline0=0\nline1=1\nsoundoutdevice=0\n");
    open();
    onModal([](QDialog& d) {
        auto& add = static_cast<ui::addline_dlg&>(d);
        EXPECT_EQ(d.windowTitle(), "Add Telephony Line Device");
        EXPECT_EQ(add.deviceBox->count(), 4);
        EXPECT_EQ(add.driverBox->itemText(0), "sim");
        uitest::screenshot(d, "addline_dlg");
        // Picks device 3, which goes into the next free slot, 2: hence line2=3 and numlines=3.
        add.deviceBox->setCurrentIndex(3);
        add.addButton->click();
    });
    sheet->devices->addButton->click();
    EXPECT_TRUE(has("line2=3"));
    EXPECT_TRUE(has("numlines=3"));
    EXPECT_EQ(lineTexts().back(), "Sim line 3");
    EXPECT_EQ(sheet->devices->lineList->currentRow(), 2);
    // Delivers the posted messages, so that resets() can see the request.
    run();
    EXPECT_EQ(resets(), 1);

    // Cancelled add dialog: nothing changes.
    onModal([](QDialog& d) { static_cast<ui::addline_dlg&>(d).cancelButton->click(); });
    sheet->devices->addButton->click();
    EXPECT_EQ(config::numLines(), 3);

    // A sound choice waits for OK, unlike the added line. After Cancel the file must therefore
    // have the new line but still the old sound device.
    sheet->devices->soundOut->setCurrentIndex(-1);
    cancel();
    EXPECT_TRUE(has("line2=3"));
    EXPECT_TRUE(has("soundoutdevice=0"));
}

// With no stored line list every device is a line. A device that appears
// while the page is shown (a line set up from the add dialog) is added once,
// after the lines the page listed; a delete applies to the list as shown.
TEST_F(settingstest, ADeviceThatAppearsMeanwhileIsAddedOnce) {
    // The provider offers three devices while the counter still reports two, so the page lists two
    // lines and the add dialog can offer the third.
    sim.setDeviceCount(3);
    int devices = 2;
    config::setLineDeviceCounter([&devices] { return devices; });
    open();
    EXPECT_EQ(lineTexts(), (std::vector<std::string>{"Sim line 0", "Sim line 1"}));
    devices = 3; // the new device
    onModal([](QDialog& d) {
        auto& add = static_cast<ui::addline_dlg&>(d);
        add.deviceBox->setCurrentIndex(2);
        add.addButton->click();
    });
    sheet->devices->addButton->click();
    EXPECT_EQ(lineTexts(), (std::vector<std::string>{"Sim line 0", "Sim line 1", "Sim line 2"}));
    // The list was only implied by the device count until now. Adding a line writes every slot,
    // not just the new one.
    for (const char* line : {"line0=0", "line1=1", "line2=2", "numlines=3"})
        EXPECT_TRUE(has(line)) << line;
    sheet.reset();

    fresh("");
    devices = 2;
    open();
    // The count rises after the page has listed two lines. Deleting the first must leave one;
    // working from a new count would wrongly bring in device 2 as well.
    devices = 3;
    sheet->devices->lineList->setCurrentRow(0);
    boxes.answers = {ui::boxanswer::yes};
    sheet->devices->deleteButton->click();
    EXPECT_EQ(lineTexts(), (std::vector<std::string>{"Sim line 1"}));
    EXPECT_TRUE(has("numlines=1"));
}

TEST_F(settingstest, DeleteSlot) {
    // Slots 0 to 2 hold devices 5 to 7, so mixing up a slot with a device number would show. Eight
    // simulated devices make all three names available.
    fresh("[settings]\nnumlines=3\nline0=5\nline1=6\nline2=7\n");
    sim.setDeviceCount(8);
    open();
    sheet->devices->lineList->setCurrentRow(0);
    boxes.answers = {ui::boxanswer::no};
    sheet->devices->deleteButton->click();
    EXPECT_EQ(config::numLines(), 3);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Confirm Delete");
    EXPECT_EQ(boxes.boxes[0].text, "Are you sure you want to remove this line device?");

    sheet->devices->lineList->setCurrentRow(0);
    boxes.answers = {ui::boxanswer::yes};
    sheet->devices->deleteButton->click();
    EXPECT_EQ(lineTexts(), (std::vector<std::string>{"Sim line 6", "Sim line 7"}));
    EXPECT_EQ(sheet->devices->lineList->currentRow(), 1);
    // The later slots move down to close the gap: 6 goes to slot 0 and 7 to slot 1, and the key of
    // the old last slot is removed.
    EXPECT_EQ(config::lineDevice(0), 6);
    EXPECT_EQ(config::lineDevice(1), 7);
    EXPECT_EQ(iniText().find("line2="), std::string::npos);
    run();
    // One request in all, so the delete answered with no did not ask for a reset.
    EXPECT_EQ(resets(), 1);
}

TEST_F(settingstest, SoundDevicesAreTheSoundCardsOnly) {
    struct row {
        std::string stored;
        int outs;
        int selected;
        std::string written;
    };
    // -1 means no device, both as the combo box index and as the value written. A stored 5 with
    // one device in the list selects nothing, and OK then replaces it with -1.
    const row rows[] = {
        {"", 0, -1, "-1"}, // no sound devices
        {"", 1, 0, "0"},
        {"5", 1, -1, "-1"}, // beyond the list
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.stored + " " + std::to_string(r.outs));
        fresh(r.stored.empty() ? "" : "[settings]\nsoundoutdevice=" + r.stored + "\n");
        platform::waveconfig wc;
        if (r.outs > 0) {
            wc.backend = platform::waveconfig::kind::file;
            wc.outFile = dirs.inProgram("out.wav");
        }
        platform::wavesystem w(loop, wc);
        // A call device after the sound card's is never listed.
        w.registerDevice(platform::wavedir::output, "call",
                         platform::makeFileOutputDevice(loop, dirs.inProgram("call.wav")));
        telephony::LineApp a(svc, loop, w, clk, ids, mainRef);
        open(a);
        EXPECT_EQ(sheet->devices->soundOut->count(), r.outs);
        EXPECT_EQ(sheet->devices->soundOut->currentIndex(), r.selected);
        // No input file is configured, so the input list is empty in each row and -1 is written
        // for it.
        EXPECT_EQ(sheet->devices->soundIn->count(), 0);
        ok();
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_TRUE(has("soundoutdevice=" + r.written));
        EXPECT_TRUE(has("soundindevice=-1"));
        // The sheet refers to `a`, which in turn uses `w`; both end with this pass, so the sheet
        // has to go first.
        sheet.reset();
    }
}

TEST_F(settingstest, OkWritesOnlyThePagesShown) {
    open();
    ok();
    const std::string text = iniText();
    EXPECT_NE(text.find("soundoutdevice="), std::string::npos);
    // These keys belong to the two pages that were not opened. Their defaults must not find their
    // way into the file.
    for (const char* key : {"tollsaver", "maxrec", "weekdaysstart", "emailsend", "password"})
        EXPECT_EQ(text.find(key), std::string::npos) << key;
}

TEST_F(settingstest, HelpIsContext102) {
    open();
    sheet->buttons->button(QDialogButtonBox::Help)->click();
    // F1 is sent to the page itself, and later to a second page; together with the Help button
    // that makes three requests, all for the same context.
    QTest::keyClick(sheet->devices, Qt::Key_F1);
    sheet->tabs->setCurrentIndex(2);
    QTest::keyClick(sheet->mailboxes, Qt::Key_F1);
    EXPECT_EQ(helps, (std::vector<int>{102, 102, 102}));
}

// Each group box's accelerator reaches the control it frames.
TEST_F(settingstest, GroupAcceleratorsReachTheirControls) {
    open();
    QApplication::setActiveWindow(&*sheet);
    struct row {
        int page;
        Qt::Key key;
        QWidget* want;
    } rows[] = {{0, Qt::Key_L, sheet->devices->lineList},
                {0, Qt::Key_O, sheet->devices->soundOut},
                {0, Qt::Key_I, sheet->devices->soundIn},
                {1, Qt::Key_S, sheet->answering->schedule[0]},
                {1, Qt::Key_R, sheet->answering->maxRecord}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.key);
        sheet->tabs->setCurrentIndex(r.page);
        sheet->buttons->setFocus();
        QTest::keyClick(&*sheet, r.key, Qt::AltModifier);
        EXPECT_TRUE(r.want->hasFocus());
    }
}

TEST_F(settingstest, AFailedWriteIsReportedAndTheFileKept) {
    fresh("[settings]\nsoundoutdevice=0\n");
    const std::string before = iniText();
    open();
    // Visiting a second page gives OK more to write than the devices page alone.
    sheet->tabs->setCurrentIndex(1);
    platform::failNthWrite(1);
    ok();
    platform::failNthWrite(0);
    EXPECT_TRUE(sheet->isVisible()); // not closed as if saved
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find("could not be saved"), std::string::npos);
    EXPECT_EQ(iniText().substr(0, before.size()), before.substr(0, before.size()));
}

// ---- answering page --------------------------------------------------------

TEST_F(settingstest, AnsweringPageOfAFreshInstallation) {
    open();
    sheet->tabs->setCurrentIndex(1);
    ui::answer_page& p = *sheet->answering;
    EXPECT_TRUE(p.tollSaverButton->isChecked());
    EXPECT_FALSE(p.fixedButton->isChecked());
    EXPECT_FALSE(p.ringsEdit->isEnabled());
    EXPECT_EQ(p.ringsEdit->text(), "0");
    std::vector<std::string> times;
    // The boxes come in start and end pairs: 0 and 1 are stored as weekdaysstart and weekdaysend,
    // and 2 begins Saturday's pair.
    for (QLineEdit* e : p.schedule)
        times.push_back(e->text().toStdString());
    EXPECT_EQ(times,
              (std::vector<std::string>{"09:00", "17:00", "09:00", "12:00", "00:00", "00:00"}));
    EXPECT_EQ(p.schedule[2]->objectName(), "134"); // Saturday's "Before"
    EXPECT_EQ(p.maxRecord->currentText(), "30 seconds");
    EXPECT_EQ(p.maxRecord->count(), 7);
}

TEST_F(settingstest, MaxRecordMapping) {
    struct row {
        const char* stored;
        int position;
        const char* written;
    };
    // A stored value picks one of seven positions, and OK writes that position's own value. So 25
    // becomes 20 while 26 becomes 30, and 180 becomes 120 while 181 becomes 240: showing the page
    // and pressing OK can change the number.
    const row rows[] = {{"0", 0, "20"},    {"25", 0, "20"},  {"26", 1, "30"},  {"35", 1, "30"},
                        {"50", 2, "45"},   {"70", 3, "60"},  {"100", 4, "90"}, {"180", 5, "120"},
                        {"181", 6, "240"}, {"500", 6, "240"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.stored);
        fresh(std::string("[settings]\nmaxrec=") + r.stored + "\n");
        open();
        sheet->tabs->setCurrentIndex(1);
        EXPECT_EQ(sheet->answering->maxRecord->currentIndex(), r.position);
        ok();
        EXPECT_TRUE(has(std::string("maxrec=") + r.written));
        sheet.reset();
    }
}

TEST_F(settingstest, FixedRingsAndScheduleAsTyped) {
    open();
    sheet->tabs->setCurrentIndex(1);
    ui::answer_page& p = *sheet->answering;
    QTest::mouseClick(p.fixedButton, Qt::LeftButton);
    EXPECT_TRUE(p.ringsEdit->isEnabled());
    EXPECT_FALSE(p.tollSaverButton->isChecked());
    // Only the leading number is kept, so "3x" is stored as 3. The schedule boxes are not checked
    // as times: an empty one is stored empty, and a long one is cut to 18 characters.
    p.ringsEdit->setText("3x");
    p.schedule[0]->setText("");
    p.schedule[1]->setText("5pm and a very long text");
    ok();
    EXPECT_TRUE(has("tollsaver=off"));
    EXPECT_TRUE(has("rings=3"));
    EXPECT_TRUE(has("weekdaysstart="));
    EXPECT_TRUE(has("weekdaysend=5pm and a very lon")); // 18 characters
    QTest::mouseClick(p.tollSaverButton, Qt::LeftButton);
}

TEST_F(settingstest, AnsweringPageWritesOnlyOnOk) {
    open();
    sheet->tabs->setCurrentIndex(1);
    sheet->answering->ringsEdit->setText("4");
    cancel();
    // A fresh file has no rings key, so finding one would mean that the edit was written before
    // OK.
    EXPECT_EQ(iniText().find("rings"), std::string::npos);
}

// ---- mailbox page ----------------------------------------------------------

class mailboxtest : public settingstest {
protected:
    ui::mailbox_page& page() {
        open();
        sheet->tabs->setCurrentIndex(2);
        return *sheet->mailboxes;
    }
    // `position` is the row in the box: 0 is the general mailbox and n is mailbox number n - 1.
    void choose(int position) {
        ui::mailbox_page& p = *sheet->mailboxes;
        p.mailboxBox->setCurrentIndex(position);
        // Does the switch itself: the values on the page are written for the mailbox being left,
        // and then those of the chosen one are shown.
        p.changeMBX();
    }
};

TEST_F(mailboxtest, AFreshMailbox) {
    ui::mailbox_page& p = page();
    ASSERT_EQ(p.mailboxBox->count(), 11);
    EXPECT_EQ(p.mailboxBox->itemText(0), "General Voice Mail Box");
    EXPECT_EQ(p.mailboxBox->itemText(10), "Voice Mail Box #9");
    EXPECT_EQ(p.shown, 0);
    EXPECT_FALSE(p.greetingBox->isEnabled());
    EXPECT_FALSE(p.emailSend->isChecked());
    EXPECT_FALSE(p.emailEdit->isEnabled());
    EXPECT_TRUE(p.emailAttach->isChecked());
    EXPECT_FALSE(p.remoteAccess->isChecked());
    EXPECT_FALSE(p.passwordEdit->isEnabled());
    EXPECT_EQ(p.passwordEdit->text(), "7150");
    EXPECT_EQ(p.passwordEdit->echoMode(), QLineEdit::Password);
    // The shown text must be one masking character repeated four times, whichever character the
    // style uses.
    EXPECT_EQ(p.passwordEdit->displayText(), QString(4, p.passwordEdit->displayText().at(0)));
    EXPECT_NE(p.passwordEdit->displayText(), "7150");
    uitest::screenshot(*sheet, "settings_mailbox");

    QTest::mouseClick(p.remoteAccess, Qt::LeftButton);
    EXPECT_TRUE(p.passwordEdit->isEnabled());
    ok();
    EXPECT_TRUE(has("remoteaccess=on"));
    EXPECT_TRUE(has("password=7150"));
}

TEST_F(mailboxtest, SwitchingWritesAtOnceAndStaysAfterCancel) {
    dirs.put(dirs.inProgram("ogmSales.wav"), "x");
    ui::mailbox_page& p = page();
    choose(3); // "Voice Mail Box #2"
    EXPECT_TRUE(p.greetingBox->isEnabled());
    EXPECT_EQ(p.greetingBox->currentIndex(), -1); // ogm absent: none shown, none stored
    p.emailEdit->setText("two@example.com");
    p.telForwardEdit->setText("555");
    choose(0);
    EXPECT_FALSE(p.greetingBox->isEnabled());
    EXPECT_EQ(p.greetingBox->currentIndex(), -1) << "the general mailbox uses none";
    p.emailEdit->setText("general@example.com");
    cancel();
    const std::string text = iniText();
    const std::size_t at = text.find("[MailBox2]");
    ASSERT_NE(at, std::string::npos);
    const std::string section = text.substr(at, text.find("\n[", at + 1) - at);
    EXPECT_EQ(section.find("ogm="), std::string::npos);
    for (const char* line :
         {"emailsend=off", "email=two@example.com", "emailattach=on", "emaildelete=off",
          "remoteaccess=off", "telforward=off", "password=7150", "telforwardnumber=555"})
        EXPECT_NE(section.find(std::string("\n") + line), std::string::npos) << line;
    // The general mailbox was written when left for #2; its change after
    // that, still shown at Cancel, is not.
    EXPECT_NE(text.find("[MailBox]"), std::string::npos);
    EXPECT_EQ(text.find("general@example.com"), std::string::npos);
}

// The wheel over the closed, unfocused list changes nothing; stepping
// through the mailboxes with the keys writes only the one left, not those
// passed; choosing the mailbox shown commits nothing, so Cancel undoes it.
TEST_F(mailboxtest, OnlyTheMailboxTheOwnerLeavesIsWritten) {
    ui::mailbox_page& p = page();
    auto wheel = [&](int notches) {
        const QPointF at = QPointF(p.mailboxBox->rect().center());
        for (int i = 0; i < notches; ++i) {
            QWheelEvent w(at, p.mailboxBox->mapToGlobal(at), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(p.mailboxBox, &w);
        }
    };
    wheel(2);
    EXPECT_EQ(p.mailboxBox->currentIndex(), 0);
    EXPECT_EQ(p.shown, 0);
    EXPECT_EQ(iniText(), "");

    p.emailEdit->setText("general@example.com");
    QApplication::setActiveWindow(&*sheet);
    p.mailboxBox->setFocus();
    ASSERT_TRUE(p.mailboxBox->hasFocus());
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(p.mailboxBox, Qt::Key_Down);
    EXPECT_EQ(p.shown, 3);
    EXPECT_TRUE(has("email=general@example.com")); // the one left
    for (const char* passed : {"[MailBox0]", "[MailBox1]"})
        EXPECT_EQ(iniText().find(passed), std::string::npos) << passed;

    p.emailEdit->setText("two@example.com");
    choose(3); // the one shown
    EXPECT_EQ(iniText().find("[MailBox2]"), std::string::npos);
    cancel();
    EXPECT_EQ(iniText().find("two@example.com"), std::string::npos);
}

// A switch that cannot be saved is said at once and stays on the mailbox
// with what the owner typed; once the file can be written OK saves and
// closes (no failure kept from before).
TEST_F(mailboxtest, AFailedSwitchIsSaidAtOnceAndALaterOkCloses) {
    ui::mailbox_page& p = page();
    p.emailEdit->setText("kept@example.com");
    platform::failNthWrite(1);
    choose(3);
    platform::failNthWrite(0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find("could not be saved"), std::string::npos);
    EXPECT_EQ(p.shown, 0);
    EXPECT_EQ(p.mailboxBox->currentIndex(), 0);
    EXPECT_EQ(p.emailEdit->text(), "kept@example.com");
    ok();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(has("email=kept@example.com"));
}

// Remote access takes at most 8 keys of 0-9 (* and # end the entry): any
// other code is refused on the page, saying what a code may hold.
TEST_F(mailboxtest, RemoteCodesThatCanBeKeyed) {
    struct row {
        const char* code;
        bool taken;
    } rows[] = {{"7150", true},       {"12345678", true}, {"0", true},
                {"123456789", false}, {"12*4", false},    {"#1", false},
                {"", false},          {"12 4", false},    {"１２", false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.code);
        boxes.boxes.clear();
        fresh("[MailBox]\nremoteaccess=on\n");
        ui::mailbox_page& p = page();
        p.passwordEdit->setText(QString::fromUtf8(r.code));
        ok();
        EXPECT_EQ(sheet->isVisible(), !r.taken);
        EXPECT_EQ(has(std::string("password=") + r.code), r.taken);
        if (!r.taken) {
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_NE(boxes.boxes[0].text.find("1 to 8 of the keys 0 to 9"), std::string::npos);
            // Switching away is refused the same way.
            choose(3);
            EXPECT_EQ(p.shown, 0);
        }
    }
    // A code of an earlier version, unused and untouched, stops nothing.
    boxes.boxes.clear();
    fresh("[MailBox]\npassword=12*\n");
    page();
    ok();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(mailboxtest, GreetingOfTheMailboxShownLastOnOk) {
    dirs.put(dirs.inProgram("ogmSales.wav"), "x");
    dirs.put(dirs.inProgram("ogmNight.wav"), "x");
    // Mailbox 4 is at position 5 and mailbox 5 at position 6. Their stored names differ only in
    // the first letter's case.
    fresh("[MailBox4]\nogm=Night\n[MailBox5]\nogm=night\n");
    ui::mailbox_page& p = page();
    choose(5);
    EXPECT_EQ(p.greetingBox->currentText(), "Night");
    choose(6); // letter case counts: the first greeting
    EXPECT_EQ(p.greetingBox->currentIndex(), 0);
    const std::string first = p.greetingBox->currentText().toStdString();
    ok();
    EXPECT_TRUE(has("ogm=" + first));
}

TEST_F(mailboxtest, EmailControls) {
    fresh("[MailBox]\nemailsend=on\nemailattach=off\n");
    ui::mailbox_page& p = page();
    EXPECT_TRUE(p.emailSend->isChecked());
    EXPECT_TRUE(p.emailEdit->isEnabled());
    EXPECT_FALSE(p.emailDelete->isEnabled());
    QTest::mouseClick(p.emailAttach, Qt::LeftButton);
    EXPECT_TRUE(p.emailDelete->isEnabled());
    QTest::mouseClick(p.emailSend, Qt::LeftButton); // off
    EXPECT_FALSE(p.emailEdit->isEnabled());
    EXPECT_FALSE(p.emailAttach->isEnabled());
    EXPECT_FALSE(p.emailDelete->isEnabled());

    mailUp = false;
    QTest::mouseClick(p.emailSend, Qt::LeftButton); // refused
    EXPECT_FALSE(p.emailSend->isChecked());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Mail Not Available");
    EXPECT_EQ(boxes.boxes[0].text.rfind("Mail cannot be sent: no mail server has been set up", 0),
              0u);

    mailUp = true;
    QTest::mouseClick(p.emailSend, Qt::LeftButton);
    EXPECT_TRUE(p.emailSend->isChecked());
    EXPECT_TRUE(p.emailDelete->isEnabled());
    QTest::mouseClick(p.telForward, Qt::LeftButton);
    EXPECT_TRUE(p.telForwardEdit->isEnabled());
}

// A screen reader's toggle action changes a box without a click: the page
// follows it as it follows the mouse, and setting up a mailbox asks nothing.
TEST_F(mailboxtest, AssistiveToggleActsAsAClick) {
    auto toggle = [](QWidget* w) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        ASSERT_TRUE(a && a->actionInterface());
        a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    };
    mailUp = false;
    fresh("[MailBox0]\nemailsend=on\n");
    ui::mailbox_page& p = page();
    choose(1); // a mailbox that sends, while mail is not available: no box
    EXPECT_TRUE(p.emailSend->isChecked());
    EXPECT_TRUE(boxes.boxes.empty());
    choose(0);

    toggle(p.emailSend); // refused
    EXPECT_FALSE(p.emailSend->isChecked());
    EXPECT_FALSE(p.emailEdit->isEnabled());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Mail Not Available");
    mailUp = true;
    toggle(p.emailSend);
    EXPECT_TRUE(p.emailEdit->isEnabled());
    EXPECT_TRUE(p.emailDelete->isEnabled());
    toggle(p.emailAttach);
    EXPECT_FALSE(p.emailDelete->isEnabled());
    toggle(p.remoteAccess);
    EXPECT_TRUE(p.passwordEdit->isEnabled());
    toggle(p.telForward);
    EXPECT_TRUE(p.telForwardEdit->isEnabled());

    sheet->tabs->setCurrentIndex(1);
    ui::answer_page& a = *sheet->answering;
    toggle(a.fixedButton);
    EXPECT_TRUE(a.ringsEdit->isEnabled());
    toggle(a.tollSaverButton);
    EXPECT_FALSE(a.ringsEdit->isEnabled());
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

} // namespace
