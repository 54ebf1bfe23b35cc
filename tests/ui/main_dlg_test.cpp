// The main window: every control of dialog resource 1 where the template
// puts it (through the dialog-unit helper), the answer-mode button, the
// status rotation and the start-up picture in virtual time, and the keys.
#include "uifixture.h"

#include "ui/dialogunits.h"
#include "ui/images.h"
#include "ui/logowin.h"
#include "ui/main_dlg.h"
#include "ui/tmyglyph.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QTest>

namespace {

using namespace std::chrono_literals;
using uitest::uifixture;

// Checks the main window against fixed expectations for layout, captions, timing and keys. The
// dialog runs on the fixture's loop, whose virtual clock moves only by advance(), so timers can be
// pinned to the millisecond without waiting. SetupWindow() brings up the start-up picture and the
// status rotation; tests that need neither work on the dialog without it. Settings go in through
// ini() and are read back through iniText() or config::settings(), while message boxes and hooks
// are recorded instead of opening real windows.
class maindlgtest : public uifixture {
protected:
    maindlgtest() : dlg(loop, boxes, nullptr) {}
    ui::main_dlg dlg;
};

TEST_F(maindlgtest, DialogUnitsOfThePinnedFont) {
    // Horizontal units are a quarter of the base width and vertical units an eighth of the base
    // height. The layout numbers in the other tests rest on 7 by 13, so a different font would
    // show up here first.
    ui::dialogunits du(ui::dialogFont(8));
    EXPECT_EQ(du.baseX(), 7);
    EXPECT_EQ(du.baseY(), 13);
    // MulDiv rounding: half away from zero.
    EXPECT_EQ(ui::dialogunits(7, 13).x(2), 4); // 3.5
    EXPECT_EQ(ui::dialogunits(7, 13).y(4), 7); // 6.5
    // 181 * 13 / 8 is 294.125, which rounds down to the window height checked next.
    EXPECT_EQ(ui::dialogunits(7, 13).y(181), 294);
    EXPECT_EQ(dlg.size(), QSize(308, 294));
}

// The main window's layout, resource 1: id, text, x, y, width, height (DLU).
struct control {
    // Also the widget's object name, by which the tests find it.
    int id;
    // Compared for push buttons only; the other rows leave it empty.
    const char* text;
    // In dialog units: with a base width of 7, x = 6 is 10.5 and becomes pixel 11.
    int x, y, w, h;
};
const control resource1[] = {
    {201, "", 6, 15, 164, 57},
    {108, "OGM Control", 6, 30, 82, 14},
    {119, "&Answer [ON]", 88, 30, 82, 14},
    {211, "", 6, 64, 164, 43},
    {109, "&Play", 6, 108, 82, 14},
    {122, "&Delete", 88, 108, 82, 14},
    {9, "&Help", 4, 130, 56, 14},
    {107, "&Settings", 60, 130, 56, 14},
    {2, "&Close", 116, 130, 56, 14},
    {143, "", 32, 150, 136, 24},
};

TEST_F(maindlgtest, EveryControlWhereTheTemplatePutsIt) {
    dlg.SetupWindow();
    // Built from the fixed base units, not from the font, so the expected rectangles do not move
    // with the code that measures it.
    const ui::dialogunits du(7, 13);
    for (const control& c : resource1) {
        SCOPED_TRACE(c.id);
        auto* w = dlg.findChild<QWidget*>(QString::number(c.id));
        ASSERT_NE(w, nullptr);
        QRect want = du.rect(c.x, c.y, c.w, c.h);
        if (c.id == 201) // closed combo box: its own height, the list drops below
            want.setHeight(w->sizeHint().height());
        EXPECT_EQ(w->geometry(), want);
        // A control without a caption of its own has an accessible name.
        auto* b = qobject_cast<QPushButton*>(w);
        if (b != nullptr) {
            EXPECT_EQ(b->text().toStdString(), c.text);
        } else {
            EXPECT_FALSE(w->accessibleName().isEmpty());
        }
    }
    auto groups = dlg.findChildren<QGroupBox*>();
    // findChildren() follows the order of the children, so the indexes below count on the
    // out-going group coming first.
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0]->title(), QStringLiteral(" &Out-Going Message"));
    EXPECT_EQ(groups[0]->geometry(), du.rect(4, 4, 169, 42));
    EXPECT_EQ(groups[1]->title(), QStringLiteral(" &In-Coming Messages"));
    EXPECT_EQ(groups[1]->geometry(), du.rect(4, 54, 169, 71));
    auto* icon = dlg.findChild<QLabel*>(QStringLiteral("icon50"));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->geometry(), du.rect(8, 154, 20, 20));
    EXPECT_FALSE(icon->pixmap().isNull());
    EXPECT_EQ(dlg.findChild<QWidget*>(QStringLiteral("statusframe"))->geometry(),
              du.rect(4, 148, 169, 28));
    // Allows several messages to be selected with Shift and Ctrl.
    EXPECT_EQ(dlg.icmList->selectionMode(), QAbstractItemView::ExtendedSelection);
    // Every picture button has its image; play and delete start disabled.
    for (auto* b : dlg.findChildren<ui::TMyGlyph*>()) {
        SCOPED_TRACE(b->objectName().toStdString());
        EXPECT_FALSE(b->image().isNull());
    }
    EXPECT_FALSE(dlg.playButton->isEnabled());
    EXPECT_FALSE(dlg.deleteButton->isEnabled());
    // Calls the picture's timer handler directly, so no virtual time passes and the status text is
    // still empty in the screenshot.
    dlg.EvTimer(ui::logoTimerId);
    dlg.show();
    uitest::screenshot(dlg, "main_dlg");
}

TEST_F(maindlgtest, ToolTipsOfTheEightControls) {
    dlg.SetupWindow();
    const std::pair<int, const char*> tips[] = {
        {201, "Select out-going message"},
        {108, "Record, delete or setup out-going messages"},
        {119, "Select mode: Off, On or Automatic"},
        {211, "Select in-coming messages"},
        {109, "Play the selected in-coming message"},
        {122, "Delete the selected in-coming message"},
        {9, "Display online manual"},
        {107, "Setup device automatic scheduling and mail boxes"},
    };
    for (const auto& [id, tip] : tips) {
        auto* w = dlg.findChild<QWidget*>(QString::number(id));
        ASSERT_NE(w, nullptr) << id;
        EXPECT_EQ(w->toolTip().toStdString(), tip);
        // Qt otherwise shows tool tips only while the window is active.
        EXPECT_TRUE(w->testAttribute(Qt::WA_AlwaysShowToolTips)) << id;
    }
    EXPECT_TRUE(dlg.closeButton->toolTip().isEmpty());
}

// The mode button steps off -> auto -> on -> off; the warning comes only when
// it reaches on with no line configured.
TEST_F(maindlgtest, AnswerModeButton) {
    // One click per row: the mode in the file and the number of devices before it, then the
    // caption, picture and file text expected after it.
    struct step {
        const char* start;
        int devices;
        const char* caption;
        int image;
        const char* written;
        bool warned;
    };
    const step steps[] = {
        {"off", 1, "&Answer [AUTO]", ui::img::modeAuto, "mode=auto", false},
        {"auto", 1, "&Answer [ON]", ui::img::modeOn, "mode=on", false},
        {"on", 1, "&Answer [OFF]", ui::img::modeOff, "mode=off", false},
        {"auto", 0, "&Answer [ON]", ui::img::modeOn, "mode=on", true},
        {"off", 0, "&Answer [AUTO]", ui::img::modeAuto, "mode=auto", false},
        {"on", 0, "&Answer [OFF]", ui::img::modeOff, "mode=off", false},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(std::string(s.start) + " with " + std::to_string(s.devices) + " devices");
        devices = s.devices;
        ini(std::string("mode=") + s.start + "\n");
        boxes.boxes.clear();
        // The mode was changed behind the open dialog, so the button is brought in line with the
        // file before the click.
        dlg.showMode();
        QTest::mouseClick(dlg.modeButton, Qt::LeftButton);
        EXPECT_EQ(dlg.modeButton->text().toStdString(), s.caption);
        // Compared as images because QPixmap has no comparison of its contents.
        EXPECT_EQ(dlg.modeButton->image().toImage(), ui::image(s.image).toImage());
        EXPECT_NE(iniText().find(s.written), std::string::npos) << iniText();
        // Must be an ASSERT: with no box recorded, boxes[0] below would be out of range.
        ASSERT_EQ(boxes.boxes.size(), s.warned ? 1u : 0u);
        if (s.warned) {
            EXPECT_EQ(boxes.boxes[0].title, "No Telephony Line Devices Selected");
            EXPECT_EQ(boxes.boxes[0].text,
                      "There are no voice modems or telephony line devices selected.\n\n"
                      "To add a telephony line device, click Settings and then use Add to "
                      "select a voice modem or other line device.");
        }
    }
    // numlines in the file wins over the number of devices.
    devices = 2;
    // From auto the next step is on. Two devices are present, yet numlines=0 still brings the
    // warning.
    ini("mode=auto\nnumlines=0\n");
    boxes.boxes.clear();
    dlg.toggleOGM();
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

// With no devices, stepping the button to on would warn; setting the mode directly does not.
// Caption and stored mode must still follow each command.
TEST_F(maindlgtest, SetModeCommandsNeverWarn) {
    devices = 0;
    ini("mode=off\n");
    dlg.onOGM();
    EXPECT_EQ(dlg.modeButton->text(), QStringLiteral("&Answer [ON]"));
    EXPECT_EQ(config::settings().mode, config::modeOn);
    dlg.autoOGM();
    EXPECT_EQ(dlg.modeButton->text(), QStringLiteral("&Answer [AUTO]"));
    EXPECT_NE(iniText().find("mode=auto"), std::string::npos);
    dlg.offOGM();
    EXPECT_EQ(dlg.modeButton->text(), QStringLiteral("&Answer [OFF]"));
    EXPECT_EQ(config::settings().mode, config::modeOff);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(maindlgtest, StatusTextsRotateInVirtualTime) {
    dlg.SetupWindow();
    auto shown = [&] { return dlg.statusText->text().toStdString(); };
    // The first text is due at 750 ms: one millisecond earlier the label must still be empty.
    loop.advance(749ms);
    EXPECT_EQ(shown(), "");
    loop.advance(1ms);
    EXPECT_EQ(shown(), ui::BillBoard[0]);
    for (int i = 1; i < ui::billBoardSize; ++i) {
        // Each text stays for 6500 ms. Splitting the wait into 6499 and 1 fails on a change that
        // comes too early as well as on one that comes late.
        loop.advance(6499ms);
        EXPECT_EQ(shown(), ui::BillBoard[static_cast<std::size_t>(i - 1)]);
        loop.advance(1ms);
        EXPECT_EQ(shown(), ui::BillBoard[static_cast<std::size_t>(i)]);
    }
    loop.advance(6500ms); // after the seventh: the first again
    EXPECT_EQ(shown(), ui::BillBoard[0]);
    for (const char* text : ui::BillBoard) {
        std::string t = text;
        // Two line breaks, so each text fills exactly three lines.
        EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 2) << t;
        EXPECT_NE(t.find("oru-sorvane.example"), std::string::npos) << t;
    }
}

TEST_F(maindlgtest, NoticesShowAtOnceThenTakeTurns) {
    dlg.SetupWindow();
    loop.advance(750ms);
    // Shown without waiting for a tick. It cuts the first text short, but the rotation does not
    // lose its place: the next tick brings text 1.
    dlg.setNotice("lines", "No line can take calls");
    EXPECT_EQ(dlg.statusText->text(), QStringLiteral("No line can take calls"));
    loop.advance(6500ms);
    EXPECT_EQ(dlg.statusText->text().toStdString(), ui::BillBoard[1]);
    loop.advance(6500ms);
    EXPECT_EQ(dlg.statusText->text(), QStringLiteral("No line can take calls"));
    loop.advance(6500ms);
    EXPECT_EQ(dlg.statusText->text().toStdString(), ui::BillBoard[2]);
    // An empty text withdraws the notice filed under the same key. Its turn would be next, so
    // seeing text 3 after text 2 proves it is gone.
    dlg.setNotice("lines", "");
    loop.advance(6500ms);
    EXPECT_EQ(dlg.statusText->text().toStdString(), ui::BillBoard[3]);
}

TEST_F(maindlgtest, TheCoresStatusIsAskedAtEveryTick) {
    std::string core;
    int asked = 0;
    // Returns whatever core holds at the moment of the call, so the test can change the status
    // between two ticks. The counter shows that the first tick asks once.
    dlg.coreStatus = [&] {
        ++asked;
        return core;
    };
    dlg.SetupWindow();
    loop.advance(750ms);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(dlg.statusText->text().toStdString(), ui::BillBoard[0]);
    core = "Messages are not recorded: the disk is almost full";
    loop.advance(6500ms); // a new text takes the turn
    EXPECT_EQ(dlg.statusText->text().toStdString(), core);
    loop.advance(6500ms);
    EXPECT_EQ(dlg.statusText->text().toStdString(), ui::BillBoard[1]);
    loop.advance(6500ms); // still there: it takes every other turn
    EXPECT_EQ(dlg.statusText->text().toStdString(), core);
    // The next tick would be the rotation's turn in any case. It is the tick after it, with text 3
    // in place of the core's text, that shows the status has been dropped.
    core.clear();
    loop.advance(6500ms);
    EXPECT_EQ(dlg.statusText->text().toStdString(), ui::BillBoard[2]);
    loop.advance(6500ms);
    EXPECT_EQ(dlg.statusText->text().toStdString(), ui::BillBoard[3]);
    EXPECT_EQ(dlg.statusText->accessibleDescription(), dlg.statusText->text());
}

// A line in trouble shows within a second, takes every other turn while it
// lasts, and goes at once when it is over.
TEST_F(maindlgtest, LineTroubleShowsWhileItLasts) {
    const std::string refused =
        "Line 0 (201@pbx.example.org): registration refused: wrong user name or password (401)";
    std::vector<std::string> troubles;
    std::vector<std::string> raised;
    dlg.lineTroubles = [&] { return troubles; };
    dlg.lineTroubleRaised = [&](const std::string& t) { raised.push_back(t); };
    dlg.SetupWindow();
    loop.advance(750ms);
    EXPECT_EQ(dlg.statusText->text().toStdString(), ui::BillBoard[0]);
    troubles = {refused};
    loop.advance(1000ms);
    EXPECT_EQ(dlg.statusText->text().toStdString(), refused);
    EXPECT_EQ(raised, std::vector<std::string>{refused});
    // 750 + 6500: the next turn is a BillBoard text, then the trouble again.
    loop.advance(5500ms);
    EXPECT_EQ(dlg.statusText->text().toStdString(), ui::BillBoard[1]);
    loop.advance(6500ms);
    EXPECT_EQ(dlg.statusText->text().toStdString(), refused);
    EXPECT_EQ(raised.size(), 1u) << "raised once while it lasts";
    troubles.clear();
    loop.advance(1000ms);
    EXPECT_EQ(dlg.statusText->text().toStdString(), ui::BillBoard[2]) << "gone at once";
    EXPECT_EQ(raised, (std::vector<std::string>{refused, ""}));
    loop.advance(6500ms);
    EXPECT_EQ(dlg.statusText->text().toStdString(), ui::BillBoard[3]);
    EXPECT_EQ(dlg.statusText->accessibleDescription(), dlg.statusText->text());
}

TEST_F(maindlgtest, StartUpPictureGoesAfterTenSeconds) {
    dlg.SetupWindow();
    ASSERT_NE(dlg.logo, nullptr);
    EXPECT_TRUE(dlg.logo->isVisible());
    EXPECT_EQ(dlg.logo->size(), QSize(256, 256));
    uitest::screenshot(*dlg.logo, "logo_win");
    // One millisecond short of ten seconds the picture must still exist; the next step removes it
    // and the dialog's pointer becomes null.
    loop.advance(9999ms);
    ASSERT_NE(dlg.logo, nullptr);
    loop.advance(1ms);
    EXPECT_EQ(dlg.logo, nullptr);
    // Only once.
    loop.advance(30s);
    EXPECT_EQ(dlg.logo, nullptr);
}

// The picture is above the attendant's own window only (no stays-on-top
// hint, a window of the main window's) and beside it wherever it goes.
TEST_F(maindlgtest, StartUpPictureBesideTheMainWindow) {
    dlg.move(100, 100); // the offscreen screen is 800 x 600
    dlg.show();
    dlg.SetupWindow();
    ui::logo_win& logo = *dlg.logo;
    EXPECT_FALSE(logo.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(logo.parentWidget()->window(), &dlg);
    EXPECT_FALSE(logo.frameGeometry().intersects(dlg.frameGeometry()));
    EXPECT_GT(logo.x(), dlg.x());
    dlg.move(450, 50); // no room on the right any more
    QApplication::processEvents();
    EXPECT_FALSE(logo.frameGeometry().intersects(dlg.frameGeometry()));
    EXPECT_LT(logo.x(), dlg.x());
}

TEST_F(maindlgtest, LeftClickHidesThePicture) {
    dlg.SetupWindow();
    // The right button must leave the picture up.
    QTest::mouseClick(dlg.logo, Qt::RightButton);
    EXPECT_TRUE(dlg.logo->isVisible());
    QTest::mouseClick(dlg.logo, Qt::LeftButton);
    // The click only hides the picture. The object has to outlive it, since the pointer is used
    // here, and CleanupWindow() then clears it.
    EXPECT_FALSE(dlg.logo->isVisible());
    dlg.CleanupWindow();
    EXPECT_EQ(dlg.logo, nullptr);
}

TEST_F(maindlgtest, EscapeAsksTheFrameEnterPressesTheFocusedButton) {
    int asked = 0;
    std::vector<int> help;
    dlg.closeFrame = [&] { ++asked; };
    dlg.showHelp = [&](int c) { help.push_back(c); };
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    dlg.ogmList->setFocus();
    QTest::keyClick(&dlg, Qt::Key_Return); // no button focused: nothing
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(help.empty());
    for (Qt::Key k : {Qt::Key_Return, Qt::Key_Enter}) {
        dlg.helpButton->setFocus();
        ASSERT_TRUE(dlg.helpButton->hasFocus());
        QTest::keyClick(dlg.helpButton, k);
    }
    EXPECT_EQ(help, (std::vector<int>{0, 0}));
    EXPECT_TRUE(dlg.isVisible());
    QTest::keyClick(&dlg, Qt::Key_Escape); // answering on: the frame asks
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(dlg.isVisible()); // the frame decides, the dialog stays
    QTest::mouseClick(dlg.closeButton, Qt::LeftButton);
    EXPECT_EQ(asked, 2);

    // Answering off, where the frame closes without a question: a stray Esc
    // asks first; the Close button does not.
    ini("mode=off\n");
    boxes.answers = {ui::boxanswer::no, ui::boxanswer::yes};
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_EQ(asked, 2);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Confirm Close");
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_EQ(asked, 3);
    QTest::mouseClick(dlg.closeButton, Qt::LeftButton);
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(boxes.boxes.size(), 2u);
}

TEST_F(maindlgtest, ButtonsReachTheirHooks) {
    std::vector<int> help, greeting;
    dlg.showHelp = [&](int c) { help.push_back(c); };
    dlg.greetingDialog = [&](int a) { greeting.push_back(a); };
    QTest::mouseClick(dlg.helpButton, Qt::LeftButton);
    QTest::mouseClick(dlg.ogmButton, Qt::LeftButton);
    // Exactly one call each, with 0 for help and 400 for the greeting dialog.
    EXPECT_EQ(help, std::vector<int>{0});
    EXPECT_EQ(greeting, std::vector<int>{400});
    bool edited = false;
    // The parent arrives as an untyped pointer; comparing it with the dialog's address checks that
    // the dialog passes itself.
    config::settings().editHook = [&](void* parent) {
        edited = parent == &dlg;
        return false;
    };
    QTest::mouseClick(dlg.settingsButton, Qt::LeftButton);
    EXPECT_TRUE(edited);
}

TEST_F(maindlgtest, MessageListEntriesEnablePlayAndDelete) {
    dlg.addICM(42, "#3 24/12/25 10:00 0123456");
    EXPECT_TRUE(dlg.playButton->isEnabled());
    EXPECT_TRUE(dlg.deleteButton->isEnabled());
    ASSERT_EQ(dlg.icmList->count(), 1);
    // The message's id travels in the item's user data, apart from the text shown.
    EXPECT_EQ(dlg.icmList->item(0)->data(Qt::UserRole).toULongLong(), 42u);
    // Emptying the list must also disable play again, as nothing is left to select.
    dlg.resetICM();
    EXPECT_EQ(dlg.icmList->count(), 0);
    EXPECT_FALSE(dlg.playButton->isEnabled());
}

TEST_F(maindlgtest, PictureButtonRaisesWhileThePointerIsOver) {
    ui::TMyGlyph& b = *dlg.helpButton;
    dlg.show();
    QPixmap flat = b.compose();
    // A made-up enter event, so the result does not depend on where the real pointer is.
    // sendEvent() delivers it before returning, and hovering() can be checked at once.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&b, &enter);
    EXPECT_TRUE(b.hovering());
    QImage raised = b.compose().toImage();
    EXPECT_NE(raised, flat.toImage());
    // The frame is drawn on the button's edge; the face is the same.
    EXPECT_EQ(raised.copy(3, 3, b.width() - 6, b.height() - 6),
              flat.toImage().copy(3, 3, b.width() - 6, b.height() - 6));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&b, &leave);
    EXPECT_FALSE(b.hovering());
    EXPECT_EQ(b.compose().toImage(), flat.toImage());
    // A disabled button shows its disabled image.
    ui::TMyGlyph& play = *dlg.playButton;
    // Play is disabled here because the list is empty, so this is the disabled picture.
    QImage off = play.compose().toImage();
    // Takes the disabled picture away while the button stays disabled. If compose() had been
    // drawing the normal picture all along, the result would not change.
    play.setImage(ui::image(ui::img::play), QPixmap());
    EXPECT_NE(play.compose().toImage(), off);
}

} // namespace
