// The desktop on the attendant core: the window is the core's view and its
// frame is where the core asks to be shown; a later copy's requests restore
// or close it; an allowed close ends the program's loop.
#include "uifixture.h"

#include "attendant/attendantfixture.h"
#include "platform/shell/autostart.h"
#include "ui/application.h"
#include "ui/frame.h"
#include "ui/main_dlg.h"
#include "ui/tmyglyph.h"

#include <QCoreApplication>
#include <QListWidget>

namespace {

class applicationtest : public atttest::attendantfixture {
protected:
    applicationtest() {
        uitest::app();
        att = std::make_unique<attendant::attendant>(app);
        gui = std::make_unique<ui::application>(*att, loop, dirs.program());
        gui->onEnded = [this] { ++ended; };
        gui->InitMainWindow();
        att->setup();
        run();
    }
    ~applicationtest() override {
        gui.reset();
        att.reset();
    }
    std::unique_ptr<ui::application> gui;
    int ended = 0;
};

TEST_F(applicationtest, ANewMessageThatStaysBringsTheWindowBack) {
    ui::frame& f = gui->mainWindow();
    EXPECT_TRUE(f.isVisible());
    f.info_close();
    storeMessage(calltest::callTime, "#2 13/02/05 15:34 caller");
    newMessage(3, calltest::callTime);
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(gui->client().icmList->count(), 1);
    EXPECT_TRUE(gui->client().playButton->isEnabled());
}

TEST_F(applicationtest, RequestsOfALaterCopy) {
    ui::frame& f = gui->mainWindow();
    f.info_close();
    gui->request("wake");
    EXPECT_TRUE(f.isVisible());
    gui->request("something else"); // logged, ignored
    gui->request("uninstall");
    EXPECT_TRUE(f.uninstalling);
    gui->request("close");
    EXPECT_EQ(ended, 0); // from Qt's queue, not inside the request
    QCoreApplication::processEvents();
    EXPECT_EQ(ended, 1);
}

TEST_F(applicationtest, SessionEndRequestLeavesTheEntry) {
    gui->request("queryendsession");
    EXPECT_TRUE(gui->mainWindow().ending);
    gui->request("close");
    QCoreApplication::processEvents();
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(platform::autostartNames(dirs.program() + "/orukepora"));
}

} // namespace
