// The desktop's other parts: the help window at its anchors, the Qt
// assertion box (GUI thread only), the display check, and the requests a
// later copy of the program sends.
#include "uifixture.h"

#include "ui/assertdlg.h"
#include "ui/display.h"
#include "ui/helpwindow.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <fstream>
#include <thread>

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

TEST(display, ChecksBeforeQtWould) {
    struct saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<saved> env;
    for (const char* n : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(n);
        env.push_back({n, v ? std::optional<std::string>(v) : std::nullopt});
        ::unsetenv(n);
    }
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
    for (const saved& s : env) {
        if (s.value)
            ::setenv(s.name, s.value->c_str(), 1);
        else
            ::unsetenv(s.name);
    }
}

} // namespace
