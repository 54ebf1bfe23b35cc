// Desktop notifications: without a session bus nothing is shown, nothing
// breaks, and the owner's log says so once; with a service, a call's notice
// follows it and becomes its message's notice in place, and a notice taken
// back while the service has not answered yet never stays on the desktop.
#include "noticebusdouble.h"
#include "uifixture.h"

#include "ui/notifier.h"

#include <cstdlib>
#include <string>

namespace {

using uitest::uifixture;

class notifiertest : public uifixture {};

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(notifiertest, WithoutASessionBusNothingIsShownAndItIsLoggedOnce) {
    const char* was = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string saved = was ? was : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    platform::setLogQuiet(false);
    testing::internal::CaptureStderr();
    {
        ui::notifier n;
        int actions = 0;
        n.onAction = [&](ui::notifier::kind, const QString&) { ++actions; };
        for (int i = 0; i < 3; ++i)
            n.notify(ui::notifier::kind::message, QStringLiteral("New message"),
                     QStringLiteral("x"), {QStringLiteral("play"), QStringLiteral("Play")});
        n.notify(ui::notifier::kind::line, QStringLiteral("Line"), QStringLiteral("y"));
        n.withdraw(ui::notifier::kind::line);
        QCoreApplication::processEvents();
        EXPECT_EQ(actions, 0);
    }
    std::string err = testing::internal::GetCapturedStderr();
    platform::setLogQuiet(true);
    if (was)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    EXPECT_EQ(
        count(err, "desktop notifications are not shown: the session has no D-Bus session bus"), 1u)
        << err;
}

using uitest::noticedesk;

const QStringList callActs{QStringLiteral("listen"), QStringLiteral("Listen"),
                           QStringLiteral("pickup"), QStringLiteral("Pick up")};
const QStringList playActs{QStringLiteral("play"), QStringLiteral("Play")};

TEST_F(notifiertest, ACallsNoticeFollowsItAndBecomesItsMessagesNoticeInPlace) {
    noticedesk desk;
    ui::notifier n;
    n.useBus(uitest::busOn(desk));
    std::vector<std::string> picked;
    n.onAction = [&](ui::notifier::kind k, const QString& key) {
        picked.push_back("message " + key.toStdString());
        EXPECT_EQ(k, ui::notifier::kind::message);
    };
    n.onCallAction = [&](int line, const QString& key) {
        picked.push_back("line " + std::to_string(line) + " " + key.toStdString());
    };
    n.notify(ui::notifier::kind::message, QStringLiteral("New message"), QStringLiteral("older"),
             playActs);
    desk.answerAll();
    uint older = desk.notifies().back().id;

    n.notifyCall(1, QStringLiteral("Recording a message"), QStringLiteral("From: <b>Ann</b>"),
                 callActs);
    desk.answerAll();
    uitest::noticecall call = desk.notifies().back();
    EXPECT_NE(call.id, older);
    EXPECT_EQ(call.body, QStringLiteral("From: &lt;b&gt;Ann&lt;/b&gt;")) << "markup escaped";
    EXPECT_TRUE(call.lasting) << "it stays while the call records";
    n.notifyCall(1, QStringLiteral("Recording a message"), QStringLiteral("heard"), callActs);
    desk.answerAll();
    EXPECT_EQ(desk.notifies().back().replaces, call.id) << "an update replaces it";
    desk.invoke(call.id, "pickup");
    desk.invoke(older, "play");

    n.fileCall(1, QStringLiteral("New message"), QStringLiteral("newer"), playActs);
    desk.answerAll();
    uitest::noticecall filed = desk.notifies().back();
    EXPECT_EQ(filed.title, QStringLiteral("New message"));
    EXPECT_EQ(filed.replaces, call.id) << "the same notification";
    EXPECT_FALSE(filed.lasting);
    EXPECT_EQ(desk.open, std::set<uint>{call.id}) << "the older message's notice went";
    desk.invoke(call.id, "play");
    n.withdrawCall(1);
    EXPECT_EQ(desk.open, std::set<uint>{call.id}) << "no longer the call's";
    EXPECT_EQ(picked, (std::vector<std::string>{"line 1 pickup", "message play", "message play"}));
}

TEST_F(notifiertest, ANoticeTakenBackBeforeTheServiceAnsweredNeverStays) {
    struct step {
        const char* what;
        std::function<void(ui::notifier&, noticedesk&)> run;
        std::size_t open; // notifications left on the desktop
    };
    const QString t = QStringLiteral("t"), b = QStringLiteral("b");
    const step cases[] = {
        {"a call's notice withdrawn on its way",
         [&](ui::notifier& n, noticedesk&) {
             n.notifyCall(2, t, b, callActs);
             n.withdrawCall(2);
         },
         0},
        {"a message notice withdrawn while its update is on its way",
         [&](ui::notifier& n, noticedesk& d) {
             n.notify(ui::notifier::kind::line, t, b);
             d.answerAll();
             n.notify(ui::notifier::kind::line, t, b);
             n.withdraw(ui::notifier::kind::line);
         },
         0},
        {"a call filed before its notice was answered",
         [&](ui::notifier& n, noticedesk&) {
             n.notifyCall(3, t, b, callActs);
             n.fileCall(3, t, b, playActs);
         },
         1},
        {"a call filed while a message notice is on its way",
         [&](ui::notifier& n, noticedesk& d) {
             n.notifyCall(0, t, b, callActs);
             d.answerAll();
             n.notify(ui::notifier::kind::message, t, b, playActs);
             n.fileCall(0, t, b, playActs);
         },
         1},
        {"a call filed while its update is on its way",
         [&](ui::notifier& n, noticedesk& d) {
             n.notifyCall(0, t, b, callActs);
             d.answerAll();
             n.notifyCall(0, t, b, callActs);
             n.fileCall(0, t, b, playActs);
         },
         1},
    };
    for (const step& c : cases) {
        SCOPED_TRACE(c.what);
        noticedesk desk;
        ui::notifier n;
        n.useBus(uitest::busOn(desk));
        c.run(n, desk);
        desk.answerAll();
        EXPECT_EQ(desk.open.size(), c.open);
    }
}

} // namespace
