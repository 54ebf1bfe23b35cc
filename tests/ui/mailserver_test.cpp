// The mail server dialog: what it writes and refuses, its test mail on the
// mail worker to a real SMTP server, and mail availability following the file.
#include "uifixture.h"

#include "mail/keporamapi.h"
#include "platform/mail/mailworker.h"
#include "platform/mail/smtpsettings.h"
#include "support/smtpcapture.h"
#include "ui/mailserver_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace {

// Drives the mail server dialog by setting its widgets directly, then judges it from outside: by
// the settings file, the message boxes the fixture collects and the outcome label. Saving is
// checked by reading the file back and by its permission bits, refusals by one box and no file.
// The test mail runs through a worker bound to the fixture's loop, so that test has to keep
// pumping the loop until the result arrives.
class mailservertest : public uitest::uifixture {
protected:
    mailservertest() : path(platform::mailSettingsPath()), dialog(path, worker, boxes, nullptr) {}
    // The security value is the combo box index: 0 is read back as starttls, 1 as tls, and 2 is
    // the choice that brings up the question about a password in clear. The port is left alone, so
    // a test that needs one sets it after this call.
    void fill(const std::string& host, int security, const std::string& pass) {
        dialog.server->setText(QString::fromStdString(host));
        dialog.security->setCurrentIndex(security);
        dialog.user->setText("me@example.org");
        dialog.password->setText(QString::fromStdString(pass));
        dialog.sender->setText("me@example.org");
    }
    // Gives the permission bits without the file type, or -1 when stat fails. One helper can thus
    // check both that the file is private and that it was never written.
    int mode() const {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
    }

    // Members are built in this order, and the dialog is given both the path and the worker, so it
    // must stay last; it is also destroyed first.
    std::string path;
    platform::mailworker worker{loop};
    ui::mailserver_dlg dialog;
};

TEST_F(mailservertest, WritesMailIniPrivatelyAndAvailabilityFollows) {
    EXPECT_FALSE(keporamapi::isAvailable());
    fill("mail.example.org", 0, "secret");
    dialog.port->setText("2525");
    ASSERT_TRUE(dialog.save());
    // Owner read and write only, because the file gives back the password.
    EXPECT_EQ(mode(), 0600);
    platform::smtpsettings s = platform::readSmtpSettings(path);
    EXPECT_EQ(s.server, "mail.example.org");
    EXPECT_EQ(s.port, 2525);
    EXPECT_EQ(s.security, platform::smtpsecurity::starttls);
    EXPECT_EQ(s.user, "me@example.org");
    EXPECT_EQ(s.password, "secret");
    EXPECT_EQ(s.from, "me@example.org");
    EXPECT_TRUE(keporamapi::isAvailable());
    EXPECT_TRUE(boxes.boxes.empty());

    // Reopened: the password is never shown back; an empty box keeps it.
    ui::mailserver_dlg again(path, worker, boxes, nullptr);
    EXPECT_TRUE(again.password->text().isEmpty());
    EXPECT_EQ(again.password->echoMode(), QLineEdit::Password);
    // Server, user and sender are not entered again; they must come from the file for this save to
    // pass. With the port cleared, tls falls back to 465.
    again.security->setCurrentIndex(1);
    again.port->clear();
    ASSERT_TRUE(again.save());
    s = platform::readSmtpSettings(path);
    EXPECT_EQ(s.password, "secret");
    EXPECT_EQ(s.security, platform::smtpsecurity::tls);
    EXPECT_EQ(s.effectivePort(), 465);
    uitest::screenshot(again, "mailserver_dlg");
}

TEST_F(mailservertest, RefusesWhatTheToolRefuses) {
    struct row {
        const char* server;
        const char* port;
        const char* sender;
        const char* complaint;
    };
    // 70000 is above the highest port, 65535, and 25x starts as a number but does not end as one.
    const row rows[] = {
        {"", "", "me@example.org", "host name"},
        {"bad host name", "", "me@example.org", "host name"},
        {"mail.example.org", "70000", "me@example.org", "port number"},
        {"mail.example.org", "25x", "me@example.org", "port number"},
        {"mail.example.org", "", "not an address", "an address"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.server + std::string(" ") + r.port + " " + r.sender);
        // Emptied for each row, so that the count of one below belongs to this row alone.
        boxes.boxes.clear();
        fill(r.server, 0, "");
        dialog.port->setText(r.port);
        dialog.sender->setText(r.sender);
        EXPECT_FALSE(dialog.save());
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_NE(boxes.boxes[0].text.find(r.complaint), std::string::npos);
        EXPECT_EQ(mode(), -1); // nothing written
    }
}

TEST_F(mailservertest, PasswordInClearAsksUnlessOnLoopback) {
    fill("mail.example.org", 2, "secret");
    // The scripted answer decides: no makes save() fail and leaves no file, yes lets the same
    // input through.
    boxes.answers = {ui::boxanswer::no};
    EXPECT_FALSE(dialog.save());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find("in clear"), std::string::npos);
    EXPECT_EQ(mode(), -1);
    boxes.answers = {ui::boxanswer::yes};
    EXPECT_TRUE(dialog.save());

    boxes.boxes.clear();
    // Same password and same security, but on loopback the save passes without a question.
    fill("127.0.0.1", 2, "secret");
    EXPECT_TRUE(dialog.save());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(mailservertest, TestMailOnTheWorker) {
    testsupport::smtpcapture smtp;
    ASSERT_TRUE(smtp.running());
    fill("127.0.0.1", 2, "");
    dialog.user->clear();
    dialog.port->setText(QString::number(smtp.port()));
    dialog.testTo->setText("you@example.org");
    dialog.testButton->click();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The button doubles as the completion flag: it stays disabled while a mail is under way. The
    // deadline turns a lost result into a failed check instead of a hang.
    while (!dialog.testButton->isEnabled() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loop.runUntilIdle();
    }
    EXPECT_EQ(dialog.outcome->text(), "The server accepted the test mail to you@example.org.");
    std::vector<testsupport::capturedmail> got = smtp.mails();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].subject, "Kepora mail test");

    // Only the recipient changes, so the failure comes from this address. The 21 characters
    // compared are the fixed start of the message; the reason after it may vary.
    dialog.testTo->setText("refuse@example.org");
    dialog.testButton->click();
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!dialog.testButton->isEnabled() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loop.runUntilIdle();
    }
    EXPECT_EQ(dialog.outcome->text().left(21), "The test mail failed:");
    // The test mail needs no saving: the file was never written.
    EXPECT_EQ(mode(), -1);
}

} // namespace
