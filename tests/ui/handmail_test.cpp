// Mailing messages by hand from the message list: the address dialog and
// [settings] "sendtoemail", one mail per selected message through a real SMTP
// server on loopback, on the mail worker, each outcome shown to the owner.
#include "uifixture.h"

#include "attendant/attendantfixture.h"
#include "config/configkeys.h"
#include "platform/mail/smtpsettings.h"
#include "support/clearrelay.h"
#include "support/smtpcapture.h"
#include "ui/dialogunits.h"
#include "ui/main_dlg.h"
#include "ui/sendemail_dlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>

namespace {

using atttest::callTime;

class handmailtest : public atttest::attendantfixture {
protected:
    handmailtest() {
        uitest::app();
        EXPECT_TRUE(platform::writeSmtpSettings(testsupport::clearRelay(server.port())));
    }
    ~handmailtest() override {
        if (att)
            att->setView(nullptr);
        dlg.reset();
        att.reset();
    }
    ui::main_dlg& open() {
        dlg = std::make_unique<ui::main_dlg>(loop, boxes, nullptr);
        att = std::make_unique<attendant::attendant>(app);
        att->setView(dlg.get());
        dlg->SetupWindow();
        att->setup();
        run();
        return *dlg;
    }
    // The address dialog answered with OK, after typing `typed` if given.
    void answerWith(std::optional<std::string> typed) {
        boxes.modal = [this, typed](QDialog& d) {
            auto* ask = dynamic_cast<ui::sendemail_dlg*>(&d);
            if (ask == nullptr)
                return int(QDialog::Rejected);
            shownAddress = ask->edit->text().toStdString();
            if (typed) {
                ask->edit->selectAll();
                QTest::keyClicks(ask->edit, QString::fromStdString(*typed));
            }
            ask->accept();
            return ask->result();
        };
    }
    void selectAll() {
        for (int i = 0; i < dlg->icmList->count(); ++i)
            dlg->icmList->item(i)->setSelected(true);
    }
    // Runs the loop until the mails under way have all come back.
    void runUntilMailed() {
        auto finished = [this] {
            return notice().find(" of ") != std::string::npos &&
                   notice().find(" mailed to ") != std::string::npos;
        };
        for (int i = 0; i < 600 && !finished(); ++i) {
            loop.waitForPost(std::chrono::milliseconds(100));
            run();
        }
    }
    std::string iniFile() const { return testsupport::programdirs::get(dirs.ini()).value_or(""); }
    std::string notice() const { return dlg->statusText->text().toStdString(); }

    testsupport::smtpcapture server;
    // The dialog is built with a reference to these boxes, so they are declared before it and go
    // after it.
    uitest::scriptedboxes boxes;
    std::unique_ptr<ui::main_dlg> dlg;
    std::string shownAddress;
};

TEST_F(handmailtest, AddressDialogOfResource10) {
    ui::main_dlg& d = open();
    std::string address = "kept@example.org";
    ui::sendemail_dlg ask(address, &d);
    EXPECT_EQ(ask.windowTitle().toStdString(), "Send In-Coming Message by Email");
    const ui::dialogunits du(7, 13);
    EXPECT_EQ(ask.size(), du.size(181, 43));
    EXPECT_EQ(ask.edit->geometry(), du.rect(40, 8, 136, 12));
    // The key's example address is a hint, not text to delete first.
    EXPECT_EQ(ask.edit->text().toStdString(), "");
    EXPECT_EQ(ask.edit->placeholderText().toStdString(), "name@example.com");
    auto* label = ask.findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->buddy(), ask.edit);
    ask.show();
    uitest::screenshot(ask, "sendemail_dlg");
    EXPECT_EQ(ask.edit->maxLength(), 255);
    auto* ok = ask.findChild<QPushButton*>(QStringLiteral("1"));
    auto* cancel = ask.findChild<QPushButton*>(QStringLiteral("2"));
    ASSERT_TRUE(ok && cancel);
    EXPECT_EQ(ok->text().toStdString(), "OK");
    EXPECT_EQ(cancel->geometry(), du.rect(126, 24, 50, 14));
    ask.accept(); // no address: nobody to mail to, the dialog stays
    EXPECT_NE(ask.result(), QDialog::Accepted);
    EXPECT_EQ(address, "kept@example.org");
    ask.edit->setText("typed@example.org");
    ask.reject();
    EXPECT_EQ(address, "kept@example.org") << "Cancel changes nothing";
    EXPECT_EQ(config::readText(config::keys::sendtoemail), "name@example.com");
}

TEST_F(handmailtest, ThreeSelectedAreThreeMailsEachWithItsRecording) {
    for (int i = 0; i < 3; ++i)
        storeMessage(callTime + i, "13/02/05 15:3" + std::to_string(i) + " caller");
    ui::main_dlg& d = open();
    selectAll();
    answerWith("owner@example.org");
    d.command(ui::cmd::emailICM);
    EXPECT_EQ(shownAddress, "");
    EXPECT_EQ(notice(), "Mailing 3 messages to owner@example.org...")
        << "the window goes on while the worker sends";
    runUntilMailed();
    std::vector<testsupport::capturedmail> got = server.mails();
    ASSERT_EQ(got.size(), 3u);
    std::vector<std::string> details;
    for (const testsupport::capturedmail& m : got) {
        EXPECT_EQ(m.rcptTos, "owner@example.org\n");
        EXPECT_EQ(m.subject, "Kepora Incoming Message Received");
        EXPECT_TRUE(m.attached);
        EXPECT_EQ(m.attachData, file(messages::audioName(callTime)).value_or("?"));
        auto at = m.body.find("Details: ");
        ASSERT_NE(at, std::string::npos);
        details.push_back(m.body.substr(at + 9, m.body.find_first_of("\r\n", at) - at - 9));
    }
    std::sort(details.begin(), details.end());
    EXPECT_EQ(details, (std::vector<std::string>{"13/02/05 15:30 caller", "13/02/05 15:31 caller",
                                                 "13/02/05 15:32 caller"}));
    EXPECT_EQ(notice(), "3 of 3 messages mailed to owner@example.org");
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(config::readText(config::keys::sendtoemail), "owner@example.org");

    // The same address again, not changed: the configuration is not written.
    std::string before = iniFile();
    answerWith(std::nullopt);
    d.icmList->clearSelection();
    d.icmList->item(1)->setSelected(true);
    d.emailICM();
    EXPECT_EQ(shownAddress, "owner@example.org");
    runUntilMailed();
    EXPECT_EQ(server.mails().size(), 4u);
    EXPECT_EQ(iniFile(), before);
}

TEST_F(handmailtest, AFailedMailIsShownWithItsReason) {
    storeMessage(callTime, "13/02/05 15:30 caller");
    storeMessage(callTime + 1, "13/02/05 15:31 caller");
    ui::main_dlg& d = open();
    selectAll();
    answerWith("refuse@example.org"); // the server refuses this recipient
    d.emailICM();
    runUntilMailed();
    // Two failed mails make one box, which names each message with its reason, not a box for each.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Send In-Coming Message by Email");
    EXPECT_NE(boxes.boxes[0].text.find("Not mailed to refuse@example.org:"), std::string::npos);
    EXPECT_NE(boxes.boxes[0].text.find("13/02/05 15:30 caller: "), std::string::npos);
    EXPECT_NE(boxes.boxes[0].text.find("13/02/05 15:31 caller: "), std::string::npos);
    EXPECT_EQ(notice(), "0 of 2 messages mailed to refuse@example.org");
    EXPECT_EQ(d.icmList->count(), 2) << "the messages stay";
}

TEST_F(handmailtest, NothingSelectedOrCancelledSendsNothing) {
    storeMessage(callTime, "13/02/05 15:30 caller");
    ui::main_dlg& d = open();
    int asked = 0;
    // Replaces the hook with one that counts the questions and cancels each of them.
    boxes.modal = [&](QDialog&) {
        ++asked;
        return int(QDialog::Rejected);
    };
    d.emailICM();
    EXPECT_EQ(asked, 0) << "no selection: no question";
    selectAll();
    d.emailICM();
    EXPECT_EQ(asked, 1);
    // Gives a mail sent by mistake time to arrive before the server is found empty.
    runFor(std::chrono::milliseconds(500));
    EXPECT_TRUE(server.mails().empty());
}

} // namespace
