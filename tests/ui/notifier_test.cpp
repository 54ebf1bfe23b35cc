// Desktop notifications without a session bus: nothing is shown, nothing
// breaks, and the owner's log says so once.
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

} // namespace
