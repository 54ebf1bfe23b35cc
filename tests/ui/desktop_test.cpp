// The desktop's other parts: the help window at its anchors, the Qt
// assertion box (GUI thread only), the display check, and the requests a
// later copy of the program sends.
#include "uifixture.h"

#include "ui/assertdlg.h"
#include "ui/display.h"
#include "ui/helpwindow.h"

#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using uitest::uifixture;

// The manual as built for the program directory.
const std::string manual = KEPORA_BINARY_DIR "/assets/orukepora.hlp";

TEST_F(uifixture, HelpOpensAtItsAnchors) {
    ui::helpwindow help(manual);
    help.showContext(0);
    EXPECT_TRUE(help.isVisible());
    EXPECT_EQ(help.browser().source().fragment(), QStringLiteral("contents"));
    EXPECT_TRUE(help.browser().toPlainText().contains(QStringLiteral("Contents")));
    uitest::screenshot(help, "help");
    for (int context : {102, 103, 104}) {
        SCOPED_TRACE(context);
        help.showContext(context);
        EXPECT_EQ(help.browser().source().fragment(), QStringLiteral("ctx%1").arg(context));
        // The anchor exists: the view scrolled away from the top.
        EXPECT_GT(help.browser().verticalScrollBar()->value(), 0);
    }
}

// Help asked for from a modal dialog (and from one opened over it) is a
// window that dialog does not block, beside it, and stays open after it.
TEST_F(uifixture, HelpFromAModalDialogIsNotBlockedAndBesideIt) {
    // The window's last blocked state as Qt tells a widget.
    struct blockwatch : QObject {
        bool blocked = false;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::WindowBlocked)
                blocked = true;
            if (e->type() == QEvent::WindowUnblocked)
                blocked = false;
            return false;
        }
    } watch;
    ui::helpwindow help(manual);
    help.installEventFilter(&watch);
    help.showContext(0); // no modal dialog: a free window
    EXPECT_EQ(help.parentWidget(), nullptr);
    QDialog outer, inner;
    // The offscreen screen is 800 x 600.
    help.resize(300, 300);
    outer.setGeometry(20, 20, 200, 150);
    inner.setGeometry(440, 100, 200, 150); // room on its left only
    std::vector<std::string> steps;
    auto besides = [&](QDialog& d) {
        EXPECT_EQ(help.parentWidget(), &d);
        EXPECT_TRUE(help.isWindow());
        EXPECT_TRUE(help.isVisible());
        EXPECT_FALSE(watch.blocked);
        EXPECT_FALSE(help.frameGeometry().intersects(d.frameGeometry()));
    };
    QTimer::singleShot(0, [&] {
        help.showContext(102);
        besides(outer);
        steps.push_back("outer");
        QTimer::singleShot(0, [&] {
            help.showContext(103);
            besides(inner);
            steps.push_back("inner");
            inner.reject();
        });
        inner.exec();
        // Back with the dialog below, which still blocks the rest.
        EXPECT_EQ(help.parentWidget(), &outer);
        EXPECT_TRUE(help.isVisible());
        EXPECT_FALSE(watch.blocked);
        outer.reject();
    });
    outer.exec();
    EXPECT_EQ(steps, (std::vector<std::string>{"outer", "inner"}));
    EXPECT_EQ(help.parentWidget(), nullptr);
    EXPECT_TRUE(help.isVisible());
    EXPECT_FALSE(watch.blocked);
}

TEST_F(uifixture, HelpSaysWhenTheManualIsMissing) {
    ui::helpwindow help(dirs.inProgram("orukepora.hlp"));
    help.showContext(102);
    EXPECT_TRUE(help.browser().toPlainText().contains(QString::fromStdString(dirs.program())));
}

// Answers the next modal box with `button` once it shows.
void answerBox(QMessageBox::StandardButton button, QString* caption, QString* text) {
    QTimer::singleShot(0, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            answerBox(button, caption, text);
            return;
        }
        *caption = box->windowTitle();
        *text = box->text();
        box->button(button)->click();
    });
}

TEST_F(uifixture, AssertionBoxOnTheGuiThread) {
    struct row {
        QMessageBox::StandardButton button;
        platform::assertanswer answer;
    };
    for (row r : {row{QMessageBox::Abort, platform::assertanswer::abort},
                  row{QMessageBox::Retry, platform::assertanswer::retry},
                  row{QMessageBox::Ignore, platform::assertanswer::ignore}}) {
        QString caption, text;
        answerBox(r.button, &caption, &text);
        EXPECT_EQ(ui::qtAssertBox("gen/gensnd", 123), r.answer);
        EXPECT_EQ(caption, QStringLiteral("gen/gensnd"));
        EXPECT_EQ(text, QStringLiteral("123"));
    }
    // Elsewhere the stderr form answers, without a box.
    platform::assertanswer other = platform::assertanswer::abort;
    testing::internal::CaptureStderr();
    std::thread([&] { other = ui::qtAssertBox("gen/conv", 7); }).join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "gen/conv: line 7\n");
    EXPECT_EQ(other, platform::assertanswer::retry);
}

// Keeps the display variables as they were around a test that changes them.
class displayenv {
public:
    displayenv() {
        for (const char* n : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"}) {
            const char* v = std::getenv(n);
            saved.push_back({n, v ? std::optional<std::string>(v) : std::nullopt});
            ::unsetenv(n);
        }
    }
    ~displayenv() {
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

TEST(display, ChecksBeforeQtWould) {
    displayenv env;
    std::string why;
    EXPECT_FALSE(ui::displayAvailable(why));
    EXPECT_EQ(why, "no display (DISPLAY and WAYLAND_DISPLAY are not set)");
    ::setenv("DISPLAY", ":93517", 1); // no such server
    EXPECT_FALSE(ui::displayAvailable(why));
    EXPECT_EQ(why, "the display :93517 does not answer");
    ::setenv("DISPLAY", "nonsense", 1);
    EXPECT_FALSE(ui::displayAvailable(why));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EXPECT_TRUE(ui::displayAvailable(why));
}

// An X server that answers but wants a cookie this process lacks: Qt would
// abort on it, so it is no display; with the cookie it is one.
TEST(display, AnXServerThatRefusesTheConnectionIsNoDisplay) {
    displayenv env;
    std::string dir = ::testing::TempDir() + "xauth-XXXXXX";
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const std::string cookies = dir + "/cookies";
    {
        // One entry for any host and display: family "wild", no address,
        // no display number, an MIT-MAGIC-COOKIE-1 of 16 bytes.
        std::string entry;
        auto field = [&](const std::string& bytes) {
            entry += char(bytes.size() >> 8);
            entry += char(bytes.size() & 0xff);
            entry += bytes;
        };
        entry += "\xff\xff";
        field("");
        field("");
        field("MIT-MAGIC-COOKIE-1");
        field("0123456789abcdef");
        std::ofstream(cookies, std::ios::binary) << entry;
    }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t server = ::fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        ::dup2(ready[1], 3);
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-auth", cookies.c_str(), "-nolisten", "tcp",
                 "-screen", "0", "320x200x24", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    std::string number;
    char c;
    while (::read(ready[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(ready[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    const std::string display = ":" + number;
    ::setenv("DISPLAY", display.c_str(), 1);

    std::string why;
    ::setenv("XAUTHORITY", (dir + "/none").c_str(), 1);
    EXPECT_FALSE(ui::displayAvailable(why));
    EXPECT_EQ(why, "the display " + display + " refuses the connection (not authorised?)");
    ::setenv("XAUTHORITY", cookies.c_str(), 1);
    EXPECT_TRUE(ui::displayAvailable(why)) << why;

    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    std::filesystem::remove_all(dir);
}

} // namespace
