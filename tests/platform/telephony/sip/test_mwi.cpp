// Who may read a mailbox's counts: a subscriber's asserted identity counts
// only from a source the line trusts, a line with a registrar takes
// SUBSCRIBEs only from it, and a line with a subscriber secret asks for it
// by digest (the right password as the subscriber's own user gets the
// counts; a wrong one, or one for another user, gets none). sipp plays the
// phone.
#include "sipfixture.h"

namespace siptest {
namespace {

mailboxsummary boxFor(const std::string& subscriber) {
    mailboxsummary b;
    b.subscribers = {subscriber};
    b.newCount = 1;
    return b;
}

class mwiguard : public sipside {
protected:
    void restart(const sip::sipdevice& d) {
        svc.reset();
        prov.reset();
        events.clear();
        startWith({d});
        svc->setMessageSummary({boxFor("sip:201@pbx.example.org")});
    }
};

TEST_F(mwiguard, TheSubscriberIsAssertedOnlyByASourceTheLineTrusts) {
    const std::string pai = "\nP-Asserted-Identity: <sip:201@pbx.example.org>";
    struct row {
        const char* what;
        const char* acceptFrom;
        const char* registrar;
        const char* from;
        std::string headers;
        const char* code;
    } const rows[] = {
        {"its own From, on a direct line", "", "", "sip:201@pbx.example.org", "", "200"},
        {"an identity asserted by anyone is not believed", "", "", "sip:999@pbx.example.org", pai,
         "403"},
        {"an identity asserted by a trusted source is", "127.0.0.1", "", "sip:999@pbx.example.org",
         pai, "200"},
        // The registrar is elsewhere: the phone's From names the owner, but
        // it did not come through the registrar.
        {"straight to a line with a registrar", "", "192.0.2.9:5999", "sip:201@pbx.example.org",
         pai, "403"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        sip::sipdevice d = localDevice();
        d.acceptFrom = r.acceptFrom;
        d.registrar = r.registrar;
        restart(d);
        sipp phone(dir.root);
        ASSERT_TRUE(phone.call("uac_subscribe_as.xml", address(),
                               {{"FROM", r.from}, {"HEADERS", r.headers}, {"CODE", r.code}}));
        EXPECT_EQ(phone.finish(), 0) << phone.log();
    }
}

TEST_F(mwiguard, ASubscriberSecretIsAskedForByDigest) {
    struct row {
        const char* what;
        const char* user;
        const char* pass;
        const char* result;
    } const rows[] = {
        {"right", "201", "s3cret", "Messages-Waiting: yes Voice-Message: 1/0"},
        {"wrong password", "201", "guess", "refused 401"},
        {"the password, as another user", "202", "s3cret", "refused 403"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        sip::sipdevice d = localDevice();
        d.mwiPassword = "s3cret";
        restart(d);
        const std::string out = dir.path(std::string("digest-") + r.user + r.pass + ".txt");
        sipp phone(dir.root);
        ASSERT_TRUE(phone.call("uac_subscribe_digest.xml", address(),
                               {{"FROM", "sip:201@pbx.example.org"},
                                {"USER", r.user},
                                {"PASS", r.pass},
                                {"OUT", out}}));
        EXPECT_EQ(phone.finish(), 0) << phone.log();
        EXPECT_EQ(fileLinesOnce(out, 1), std::vector<std::string>{r.result}) << phone.log();
    }
    // Without an answer to the challenge nothing is told either.
    sipp bare(dir.root);
    ASSERT_TRUE(bare.call("uac_subscribe_as.xml", address(),
                          {{"FROM", "sip:201@pbx.example.org"}, {"HEADERS", ""}, {"CODE", "401"}}));
    EXPECT_EQ(bare.finish(), 0) << bare.log();
}

} // namespace
} // namespace siptest

namespace siptest {
namespace {

// A secret set while a phone is subscribed ends its subscription: it was
// taken without one, and its refreshes would never be asked for it.
TEST_F(mwiguard, ASecretSetLaterEndsTheSubscriptionsTakenWithoutIt) {
    sip::sipdevice d = localDevice();
    restart(d);
    const std::string out = dir.path("ended.txt");
    sipp phone(dir.root);
    ASSERT_TRUE(phone.call("uac_subscribe_ended.xml", address(),
                           {{"FROM", "sip:201@pbx.example.org"}, {"OUT", out}}));
    ASSERT_EQ(fileLinesOnce(out, 1), std::vector<std::string>{"told"}) << phone.log();
    d.mwiPassword = "s3cret";
    prov->reload({d});
    EXPECT_EQ(fileLinesOnce(out, 2), (std::vector<std::string>{"told", "ended terminated"}))
        << phone.log();
    EXPECT_EQ(phone.finish(), 0) << phone.log();
    sipp again(dir.root);
    ASSERT_TRUE(
        again.call("uac_subscribe_as.xml", address(),
                   {{"FROM", "sip:201@pbx.example.org"}, {"HEADERS", ""}, {"CODE", "401"}}));
    EXPECT_EQ(again.finish(), 0) << again.log();
}

} // namespace
} // namespace siptest
