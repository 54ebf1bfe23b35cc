// The SIP line dialog: every key written to telephony.ini (0600), the
// password never shown back, the values refused, the registration texts, and
// the service's hook opening it for a new line.
#include "uifixture.h"

#include "platform/profile/profile.h"
#include "platform/telephony/sip/sipconfig.h"
#include "platform/telephony/sip/sipprovider.h"
#include "platform/wave/wave.h"
#include "support/testports.h"
#include "ui/sipline_dlg.h"
#include "ui/siplinehook.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>

#include <cstdio>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::sip::devicestatus;
using platform::sip::sipdevice;

class siplinetest : public uitest::uifixture {
protected:
    const std::string file = "telephony.ini";
    std::string path() const { return platform::profilePath(file); }
    int mode() const {
        struct stat st {};
        return ::stat(path().c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
    }
    void fill(ui::sipline_dlg& d) {
        d.name->setText("Office");
        d.bind->setText("127.0.0.1:35070");
        d.registrar->setText("pbx.example.org:5070");
        d.user->setText("201");
        d.authUser->setText("auth201");
        d.password->setText("s3cret");
        d.mwiPassword->setText("lamp-secret");
        d.displayName->setText("Kepora Office");
        d.transport->setCurrentIndex(1);
        d.outboundProxy->setText("sip:proxy.example.org;lr");
        d.dialDomain->setText("example.org");
        d.ringSeconds->setValue(4);
        d.noAnswerSeconds->setValue(30);
        d.rtpPorts->setText("16384-16483");
    }
};

// Each accelerator of the dialog reaches one control only.
TEST_F(siplinetest, AcceleratorsAreUnique) {
    ui::sipline_dlg d(file, 0, platform::sip::defaultDevice(), {}, boxes, nullptr);
    std::map<QChar, std::string> seen;
    for (QLabel* l : d.findChildren<QLabel*>()) {
        const QString t = l->text();
        const qsizetype at = t.indexOf('&');
        if (at < 0 || at + 1 >= t.size())
            continue;
        const QChar key = t[at + 1].toLower();
        EXPECT_EQ(seen.count(key), 0u) << l->text().toStdString() << " and " << seen[key];
        seen[key] = t.toStdString();
    }
    EXPECT_GE(seen.size(), 10u);
}

TEST_F(siplinetest, WritesEveryKeyPrivately) {
    ui::sipline_dlg d(file, 0, platform::sip::defaultDevice(), {}, boxes, nullptr);
    fill(d);
    ASSERT_TRUE(d.save());
    EXPECT_EQ(mode(), 0600);
    std::vector<std::string> problems;
    std::vector<sipdevice> devs = platform::sip::loadDevices(file, &problems);
    EXPECT_TRUE(problems.empty());
    ASSERT_EQ(devs.size(), 1u);
    const sipdevice& s = devs[0];
    EXPECT_EQ(s.name, "Office");
    EXPECT_EQ(s.bind.host, "127.0.0.1");
    EXPECT_EQ(s.bind.port, 35070);
    EXPECT_EQ(s.registrar, "pbx.example.org:5070");
    EXPECT_EQ(s.user, "201");
    EXPECT_EQ(s.authUser, "auth201");
    EXPECT_EQ(s.password, "s3cret");
    EXPECT_EQ(s.mwiPassword, "lamp-secret");
    EXPECT_EQ(s.displayName, "Kepora Office");
    EXPECT_EQ(s.transport, platform::sip::siptransport::tcp);
    EXPECT_EQ(s.outboundProxy, "sip:proxy.example.org;lr");
    EXPECT_EQ(s.dialDomain, "example.org");
    EXPECT_EQ(s.ringSeconds, 4u);
    EXPECT_EQ(s.noAnswerSeconds, 30u);
    EXPECT_EQ(s.rtpPortMin, 16384);
    EXPECT_EQ(s.rtpPortMax, 16483);
    uitest::screenshot(d, "sipline_dlg");

    // Reopened: the password is not shown back; an empty box keeps it.
    ui::sipline_dlg again(file, 0, s, {}, boxes, nullptr);
    EXPECT_TRUE(again.password->text().isEmpty());
    EXPECT_TRUE(again.mwiPassword->text().isEmpty());
    EXPECT_EQ(again.mwiPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(again.rtpPorts->text().toStdString(), "16384-16483");
    EXPECT_EQ(again.password->echoMode(), QLineEdit::Password);
    again.name->setText("Front desk");
    ASSERT_TRUE(again.save());
    devs = platform::sip::loadDevices(file, nullptr);
    EXPECT_EQ(devs[0].password, "s3cret");
    EXPECT_EQ(devs[0].mwiPassword, "lamp-secret");
    EXPECT_EQ(devs[0].name, "Front desk");
}

// Keys set by hand that the dialog does not show survive its OK.
TEST_F(siplinetest, KeepsTheKeysItDoesNotShow) {
    ASSERT_TRUE(platform::writeProfileKeys("device0",
                                           {{"bind", "127.0.0.1:35070"},
                                            {"acceptfrom", "192.0.2.7, 10.0.0.0/8"},
                                            {"mediaenc", "srtp-mandatory"},
                                            {"realm", "pbx.example.org"}},
                                           file));
    std::vector<sipdevice> devs = platform::sip::loadDevices(file, nullptr);
    ASSERT_EQ(devs.size(), 1u);
    ui::sipline_dlg d(file, 0, devs[0], {}, boxes, nullptr);
    d.name->setText("Front desk");
    ASSERT_TRUE(d.save());
    devs = platform::sip::loadDevices(file, nullptr);
    ASSERT_EQ(devs.size(), 1u);
    EXPECT_EQ(devs[0].name, "Front desk");
    EXPECT_EQ(devs[0].mediaEnc, platform::sip::mediaencryption::mandatory);
    EXPECT_EQ(devs[0].acceptFrom, "192.0.2.7, 10.0.0.0/8");
    EXPECT_EQ(devs[0].realm, "pbx.example.org");
}

// The dialog refuses what the provider would not start, with the reader's
// own reason, and takes what it takes.
TEST_F(siplinetest, RefusesWhatTheProviderWouldNotStart) {
    struct row {
        QLineEdit* ui::sipline_dlg::*field;
        const char* key;
        const char* value;
    };
    const row rows[] = {
        {&ui::sipline_dlg::bind, "bind", "127.0.0.1:99999"},
        {&ui::sipline_dlg::bind, "bind", "a b:5060"},
        {&ui::sipline_dlg::registrar, "registrar", "pbx example"},
        {&ui::sipline_dlg::outboundProxy, "outboundproxy", "sip:"},
        {&ui::sipline_dlg::user, "user", "a@b"},
        {&ui::sipline_dlg::displayName, "displayname", "The \"Office\""},
        {&ui::sipline_dlg::dialDomain, "dialdomain", "not a host"},
        {&ui::sipline_dlg::rtpPorts, "rtpports", "16384-16386"},
        {&ui::sipline_dlg::rtpPorts, "rtpports", "16483-16384"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        // What the provider makes of the value in the file.
        const std::string probe = "probe.ini";
        ASSERT_TRUE(platform::writeProfileString("device0", r.key, r.value, probe));
        std::vector<sipdevice> read = platform::sip::loadDevices(probe, nullptr);
        ASSERT_EQ(read.size(), 1u);
        ASSERT_FALSE(read[0].invalid.empty());
        std::remove(platform::profilePath(probe).c_str());

        boxes.boxes.clear();
        ui::sipline_dlg d(file, 0, platform::sip::defaultDevice(), {}, boxes, nullptr);
        fill(d);
        (d.*r.field)->setText(r.value);
        EXPECT_FALSE(d.save());
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_NE(boxes.boxes[0].text.find(read[0].invalid), std::string::npos)
            << boxes.boxes[0].text;
        EXPECT_EQ(mode(), -1);
    }
    // An authentication user with '@' (as some providers give them) and an
    // empty user (the default one) are taken, as in the file.
    ui::sipline_dlg d(file, 0, platform::sip::defaultDevice(), {}, boxes, nullptr);
    fill(d);
    d.authUser->setText("201@pbx.example.org");
    d.user->setText("");
    ASSERT_TRUE(d.save());
    std::vector<sipdevice> devs = platform::sip::loadDevices(file, nullptr);
    ASSERT_EQ(devs.size(), 1u);
    EXPECT_EQ(devs[0].authUser, "201@pbx.example.org");
    EXPECT_EQ(devs[0].user, "kepora");
}

TEST_F(siplinetest, RegistrationTexts) {
    using reg = devicestatus::reg;
    struct row {
        devicestatus s;
        bool registrar;
        const char* text;
    };
    const row rows[] = {
        {{true, "127.0.0.1:5060", "", reg::registered}, true, "registered"},
        {{true, "127.0.0.1:5060", "", reg::registering}, true, "registering"},
        {{true, "127.0.0.1:5060", "registration failed: 401 Unauthorized", reg::failed},
         true,
         "registration refused: wrong user name or password (401)"},
        {{true, "127.0.0.1:5060", "registration failed: Connection timed out", reg::failed},
         true,
         "registration failed: Connection timed out"},
        {{true, "127.0.0.1:5060", "", reg::failed}, true, "not registered: refused"},
        {{true, "127.0.0.1:5060", "", reg::none},
         false,
         "no registrar: calls to 127.0.0.1:5060 are taken"},
        {{false, "127.0.0.1:5060", "address in use", reg::none},
         false,
         "not listening: address in use"},
    };
    for (const row& r : rows)
        EXPECT_EQ(ui::registrationText(r.s, r.registrar), r.text);

    devicestatus now{true, "127.0.0.1:5060", "", reg::registering};
    sipdevice dev = platform::sip::defaultDevice();
    dev.registrar = "pbx.example.org";
    ui::sipline_dlg d(
        file, 0, dev, [&now] { return now; }, boxes, nullptr);
    EXPECT_EQ(d.registration->text(), "registering");
    now.registration = reg::registered;
    d.showStatus();
    EXPECT_EQ(d.registration->text(), "registered");
    now = {true, "127.0.0.1:5060", "registration failed: 403 Forbidden", reg::failed};
    d.showStatus();
    EXPECT_EQ(d.registration->text(),
              "registration refused: the registrar does not allow this user (403)");
}

TEST_F(siplinetest, ProviderSetupAddsALineAfterTheLast) {
    platform::wavesystem waves(loop);
    platform::sip::sipprovider sip(waves);
    platform::confighook hook = ui::sipConfigHook(file, boxes);
    platform::configrequest other;
    other.what = platform::configrequest::kind::provider;
    EXPECT_EQ(hook(other), platform::errOperationUnavail);

    platform::configrequest r;
    r.what = platform::configrequest::kind::provider;
    r.owner = &sip;
    QTimer::singleShot(0, [] {
        auto* d = dynamic_cast<ui::sipline_dlg*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        d->name->setText("Second");
        d->bind->setText("127.0.0.1:35072");
        static_cast<QDialog*>(d)->accept();
    });
    EXPECT_EQ(hook(r), platform::telOk);
    std::vector<sipdevice> devs = platform::sip::loadDevices(file, nullptr);
    ASSERT_EQ(devs.size(), 2u);
    // The implicit local endpoint stays as the first line.
    EXPECT_EQ(devs[0].bind.port, 5062);
    EXPECT_EQ(devs[1].name, "Second");
    EXPECT_EQ(devs[1].bind.port, 35072);
    EXPECT_EQ(mode(), 0600);
}

// OK in the provider's dialog makes the new line a device of the running
// provider at once: the service gives it the next id and says so.
TEST_F(siplinetest, ALineSetUpInTheProviderDialogIsADeviceAtOnce) {
    // Device 0 on a port claimed for this test process.
    sipdevice first = platform::sip::defaultDevice();
    first.bind.port = testports::port();
    ASSERT_NE(first.bind.port, 0);
    ASSERT_TRUE(platform::sip::writeDevice(file, 0, first));

    platform::wavesystem waves(loop);
    platform::sip::provideroptions options;
    options.configFile = file;
    platform::sip::sipprovider sip(waves, options);
    platform::telephonyservice svc(loop);
    const std::uint32_t id = svc.addProvider(sip);
    std::vector<std::uint32_t> created;
    platform::lineapphandle app = 0;
    std::uint32_t n = 0;
    ASSERT_EQ(svc.initialize(
                  [&](std::uint32_t, platform::linemsg msg, std::uintptr_t, std::uint32_t p1,
                      std::uint32_t, std::uint32_t) {
                      if (msg == platform::linemsg::create)
                          created.push_back(p1);
                  },
                  app, n),
              platform::telOk);
    ASSERT_EQ(n, 1u);
    svc.setConfigHook(ui::sipConfigHook(file, boxes));
    QTimer::singleShot(0, [] {
        auto* d = dynamic_cast<ui::sipline_dlg*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        d->name->setText("Second");
        d->bind->setText("127.0.0.1");
        static_cast<QDialog*>(d)->accept();
    });
    ASSERT_EQ(svc.configProvider(0, id), platform::telOk);
    EXPECT_EQ(created, std::vector<std::uint32_t>{1});
    ASSERT_EQ(sip.deviceCount(), 2u);
    EXPECT_TRUE(sip.deviceStatus(1).listening) << sip.deviceStatus(1).problem;
    platform::linedevcaps caps;
    ASSERT_EQ(svc.getDevCaps(app, 1, platform::telApiVersion, caps), platform::telOk);
    EXPECT_EQ(caps.name, "Second");
    // Cancel adds nothing.
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    ASSERT_EQ(svc.configProvider(0, id), platform::telOk);
    EXPECT_EQ(sip.deviceCount(), 2u);
    EXPECT_EQ(created.size(), 1u);
    svc.shutdown(app);
}

} // namespace
