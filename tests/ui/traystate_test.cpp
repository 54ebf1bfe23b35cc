// What the tray shows: the table from the attendant's state to the icon's
// picture, overlays and tip; the overlays as painted; and the texts of the
// desktop notifications built from a message's record text.
#include "uifixture.h"

#include "config/settings.h"
#include "ui/images.h"
#include "ui/noticetext.h"
#include "ui/traystate.h"

#include <QImage>

namespace {

using uitest::uifixture;

class traystatetest : public uifixture {};

const std::string refused =
    "Line 0 (201@pbx.example.org): registration refused: wrong user name or password (401)";
const std::string works = "Line 1 (Office): takes calls";

TEST_F(traystatetest, LookOfEachState) {
    struct row {
        const char* what;
        ui::traystate state;
        int image;
        bool newOverlay, troubleOverlay;
        const char* tip;
        bool callOverlay = false;
    };
    const row rows[] = {
        {"off, nothing",
         {config::modeOff, 0, 0, false, {}, {}},
         ui::img::modeOff,
         false,
         false,
         "Kepora Telephone Answering\nAnswer: Off\nMessages: none\nNo line is set up"},
        {"automatic, old messages",
         {config::modeAuto, 3, 0, false, {works}, {}},
         ui::img::modeAuto,
         false,
         false,
         "Kepora Telephone Answering\nAnswer: Automatic\nMessages: 3\nLine 1 (Office): takes "
         "calls"},
        {"on, two new this run",
         {config::modeOn, 5, 2, true, {works}, {}},
         ui::img::modeOn,
         true,
         false,
         "Kepora Telephone Answering\nAnswer: On\nMessages: 5, 2 new\nLine 1 (Office): takes "
         "calls"},
        {"flag left from the last run",
         {config::modeOn, 1, 0, true, {works}, {}},
         ui::img::modeOn,
         true,
         false,
         "Kepora Telephone Answering\nAnswer: On\nMessages: 1, new ones waiting\nLine 1 (Office): "
         "takes calls"},
        // The flag without a message (all deleted) shows nothing new.
        {"flag, no message",
         {config::modeOn, 0, 0, true, {works}, {}},
         ui::img::modeOn,
         false,
         false,
         "Kepora Telephone Answering\nAnswer: On\nMessages: none\nLine 1 (Office): takes calls"},
        {"a line in trouble",
         {config::modeAuto, 1, 1, true, {refused, works}, {refused}},
         ui::img::modeAuto,
         true,
         true,
         "Kepora Telephone Answering\nAnswer: Automatic\nMessages: 1, 1 new\nLine 0 "
         "(201@pbx.example.org): registration refused: wrong user name or password (401)\nLine 1 "
         "(Office): takes calls"},
        {"calls in progress",
         {config::modeOn,
          1,
          0,
          false,
          {works},
          {},
          {{1, "Ann Smith <201>", 12, true, true, false, 5},
           {2, "5551234", 40, false, false, true, 0}}},
         ui::img::modeOn,
         false,
         false,
         "Kepora Telephone Answering\nAnswer: On\nMessages: 1\nRecording a message from Ann Smith "
         "<201> on line 1, listened to\nTalking with 5551234 on line 2\nLine 1 (Office): takes "
         "calls",
         true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ui::traylook look = ui::trayLook(r.state);
        EXPECT_EQ(look.modeImage, r.image);
        EXPECT_EQ(look.newOverlay, r.newOverlay);
        EXPECT_EQ(look.troubleOverlay, r.troubleOverlay);
        EXPECT_EQ(look.tip.toStdString(), r.tip);
        EXPECT_EQ(look.callOverlay, r.callOverlay);
    }
}

// The overlays are painted where the eye looks for them: the messages' dot
// top right, the trouble mark bottom left, the call's dot bottom right;
// nothing there without them.
TEST_F(traystatetest, OverlaysArePainted) {
    auto corner = [](const ui::traylook& look, double fx, double fy) {
        QImage img = ui::trayIcon(look).pixmap(22, 22).toImage();
        return img.pixelColor(static_cast<int>(21 * fx), static_cast<int>(21 * fy));
    };
    ui::traylook plain{ui::img::modeOn, false, false, {}};
    ui::traylook both{ui::img::modeOn, true, true, {}};
    QColor dot = corner(both, 0.78, 0.25), mark = corner(both, 0.18, 0.92);
    EXPECT_GT(dot.blue(), dot.red() + 60) << "blue dot: " << dot.name().toStdString();
    EXPECT_GT(mark.red(), mark.green() + 60) << "red mark: " << mark.name().toStdString();
    EXPECT_NE(corner(plain, 0.78, 0.25), dot);
    EXPECT_NE(corner(plain, 0.18, 0.92), mark);
    ui::traylook calling = plain;
    calling.callOverlay = true;
    QColor rec = corner(calling, 0.78, 0.78);
    EXPECT_GT(rec.red(), rec.green() + 100) << "red call dot: " << rec.name().toStdString();
    EXPECT_NE(corner(plain, 0.78, 0.78), rec);
    for (int mode : {config::modeOff, config::modeAuto, config::modeOn})
        EXPECT_FALSE(ui::trayIcon(ui::trayLook({mode, 0, 0, false, {}, {}})).isNull()) << mode;
}

TEST_F(traystatetest, MessageNoticeFromTheRecordText) {
    struct row {
        const char* record;
        int waiting;
        const char* body;
    };
    const row rows[] = {
        {"13-02-05 15:34 Ann Smith <201>  1:05", 1,
         "From: Ann Smith <201>\nMailbox: general\nLength: 1:05\nReceived: 13-02-05 15:34"},
        {"#2 13-02-05 15:34 5550001  0:09", 3,
         "From: 5550001\nMailbox: 2\nLength: 0:09\nReceived: 13-02-05 15:34\n3 new messages wait"},
        {"13-02-05 15:34   0:07", 1,
         "From: No Caller ID\nMailbox: general\nLength: 0:07\nReceived: 13-02-05 15:34"},
        {"13-02-05 15:34 peer No Message", 1,
         "From: peer\nMailbox: general\nLength: No Message\nReceived: 13-02-05 15:34"},
        // A text not in the usual form is shown as the caller.
        {"recovered", 1, "From: recovered\nMailbox: general"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.record);
        ui::noticetext n = ui::messageNotice(r.record, r.waiting);
        EXPECT_EQ(n.title, QStringLiteral("New message"));
        EXPECT_EQ(n.body.toStdString(), r.body);
    }
    EXPECT_TRUE(ui::isNoMessage("13-02-05 15:34 peer No Message"));
    EXPECT_FALSE(ui::isNoMessage("13-02-05 15:34 peer  0:05"));
    // The caller the message's details name goes in place of the record's.
    EXPECT_EQ(
        ui::messageNotice("13-02-05 15:34 +4930123  0:23", 1, "Anna Lee <+4930123>")
            .body.toStdString(),
        "From: Anna Lee <+4930123>\nMailbox: general\nLength: 0:23\nReceived: 13-02-05 15:34");
}

TEST_F(traystatetest, NotifySetting) {
    const std::pair<const char*, ui::notifywhen> rows[] = {
        {"", ui::notifywhen::messages},         {"notify=on\n", ui::notifywhen::messages},
        {"notify=ALL\n", ui::notifywhen::all},  {"notify=off\n", ui::notifywhen::never},
        {"notify=no\n", ui::notifywhen::never}, {"notify=junk\n", ui::notifywhen::messages},
    };
    for (const auto& [line, when] : rows) {
        SCOPED_TRACE(line);
        ini(line);
        EXPECT_EQ(ui::notifySetting(), when);
    }
}

} // namespace
