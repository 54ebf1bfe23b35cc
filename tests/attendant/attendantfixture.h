// What the attendant's tests share: the whole-call fixture of the lines
// (sim provider, real service, lines, store and configuration in a temporary
// program directory, virtual time) with an attendant on top, a view and a
// frame that record what they are told, and a mail stand-in whose outcomes
// the test decides.
#pragma once

#include "telephony/callfixture.h"

#include "attendant/attendant.h"
#include "attendant/mailnotifier.h"
#include "config/linelist.h"
#include "messages/calllog.h"
#include "messages/store.h"

namespace atttest {

using namespace std::chrono_literals;
using calltest::callTime;
using calltest::posted;

// What a window would show.
struct recordingview : attendant::attendantview {
    struct added {
        messages::msgid id;
        std::string text;
        bool operator==(const added&) const = default;
    };
    void addICM(messages::msgid id, std::string_view text) override {
        adds.push_back({id, std::string(text)});
    }
    void resetICM() override { ++resets; }
    void remoteAccessStatus(std::string_view text) override { statuses.emplace_back(text); }
    void newMessage(messages::msgid id, std::string_view text) override {
        news.push_back({id, std::string(text)});
    }
    std::vector<added> adds;
    std::vector<added> news; // the messages announced as new and staying
    int resets = 0;
    std::vector<std::string> statuses;
};

// The mail side: remembers each request; the test decides its outcome.
struct fakemailer : attendant::mailnotifier {
    struct request {
        messages::msgid id;
        std::string to;
        bool attach;
        std::function<void(bool)> done;
    };
    void emailICM(messages::msgid id, const std::string& to, bool attach,
                  std::function<void(bool)> done) override {
        requests.push_back({id, to, attach, std::move(done)});
    }
    struct notice {
        std::string to, subject, body;
    };
    void emailNotice(const std::string& to, const std::string& subject,
                     const std::string& body) override {
        notices.push_back({to, subject, body});
    }
    std::vector<request> requests;
    std::vector<notice> notices;
};

class attendantfixture : public calltest::callfixture {
public:
    attendantfixture() {
        config::setLineDeviceCounter(attendant::deviceCounter(svc));
        frameTarget = loop.createTarget([this](unsigned msg, std::uintptr_t w, std::intptr_t l) {
            framePosts.push_back({msg, w, l});
            return std::intptr_t{0};
        });
    }
    ~attendantfixture() override {
        att.reset();
        config::setLineDeviceCounter({});
    }

    // The mail side: the stand-in unless a test sets another first.
    attendant::mailnotifier* mailSide = &mailer;

    attendant::attendant& start() {
        att = std::make_unique<attendant::attendant>(app);
        att->setView(&view);
        att->setMail(mailSide);
        att->setFrame(frameTarget);
        att->setup();
        run();
        return *att;
    }
    void ini(const std::string& extra) {
        dirs.putIni("[settings]\nmode=on\ntollsaver=off\nrings=0\n" + extra);
        config::installSettings(clk);
    }
    // A call on line 0 that asks for remote access ('*'), up to where the
    // code is asked for.
    void remoteAccessCall() {
        call();
        runFor(100ms);
        sim.pressKeys(0, "*");
        run();
        ASSERT_TRUE(runUntilQuiet(att->lineAt(0)));
    }
    // A call on line 0 that asks for remote access ('*') and enters one
    // wrong code ("98#"); the caller then hangs up.
    void wrongCodeCall() {
        telephony::line& l = att->lineAt(0);
        ASSERT_NO_FATAL_FAILURE(remoteAccessCall());
        for (char c : std::string("98#")) {
            sim.pressKeys(0, std::string(1, c));
            run();
        }
        ASSERT_TRUE(runUntilQuiet(l));
        sim.hangUpFarEnd(0);
        run();
    }
    // A message in the store: its record and a short recording.
    void storeMessage(messages::msgid id, const std::string& text) {
        ASSERT_TRUE(messages::writeRecord(id, text));
        ASSERT_TRUE(platform::simprovider::writeWav(messages::audioPath(id), calltest::tone(800)));
    }
    void newMessage(std::uintptr_t wParam, messages::msgid id) {
        loop.post(att->hwnd(), attendant::wmNewMessageMsg, wParam, static_cast<std::intptr_t>(id));
        run();
    }
    std::vector<std::string> forwardsPlaced() const {
        std::vector<std::string> out;
        for (const platform::simcall& c : sim.calls())
            if (c.outbound)
                out.push_back(c.destination);
        return out;
    }
    std::string logFile() const { return file(messages::logName(2013, 2)).value_or(""); }
    int openLines() const {
        int n = 0;
        for (int j = 0; j < attendant::maxLines; ++j)
            n += att->lineDevice(j) >= 0;
        return n;
    }
    const posted showFrame{attendant::wmShowFrameMsg, 1, attendant::leftButtonDown};

    std::unique_ptr<attendant::attendant> att;
    recordingview view;
    fakemailer mailer;
    platform::targetid frameTarget = 0;
    std::vector<posted> framePosts;
};

} // namespace atttest
