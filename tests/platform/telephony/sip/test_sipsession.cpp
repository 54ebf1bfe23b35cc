// What keeps a session alive and what a request may require, with sipp
// peers: the extensions a caller requires (420 with Unsupported), session
// intervals (422 below our minimum, Session-Expires in our answer), UPDATE as
// a refresh and as a new offer, our own refreshes of a call we place, and a
// phone that takes the line for its registrar (405 with Allow).
#include "sipfixture.h"

namespace siptest {
namespace {

// After the answer: a refresh by UPDATE without a body, then a new offer by
// UPDATE that puts the call on hold; each answered 200 with what it needs.
constexpr const char* updates = R"(  <pause milliseconds="300"/>
  <send retrans="500"><![CDATA[
UPDATE sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
[last_From:]
[last_To:]
Call-ID: [call_id]
CSeq: 2 UPDATE
Contact: <sip:sipp@[local_ip]:[local_port];transport=[transport]>
Supported: timer
Session-Expires: 1800;refresher=uac
Max-Forwards: 70
Content-Length: 0

]]></send>
  <recv response="200">
    <action>
      <ereg regexp="1800;refresher=uac" search_in="hdr" header="Session-Expires:"
            check_it="true" assign_to="se"/>
      <ereg regexp="sip:" search_in="hdr" header="Contact:" check_it="true" assign_to="contact"/>
      <log message="refreshed [$se] [$contact]"/>
    </action>
  </recv>
  <send retrans="500"><![CDATA[
UPDATE sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
[last_From:]
[last_To:]
Call-ID: [call_id]
CSeq: 3 UPDATE
Contact: <sip:sipp@[local_ip]:[local_port];transport=[transport]>
Max-Forwards: 70
Content-Type: application/sdp
Content-Length: [len]

v=0
o=shape 1 2 IN IP4 127.0.0.1
s=-
c=IN IP4 127.0.0.1
t=0 0
m=audio 40000 RTP/AVP 0
a=rtpmap:0 PCMU/8000
a=sendonly
]]></send>
  <recv response="200">
    <action>
      <ereg regexp="a=recvonly" search_in="body" check_it="true" assign_to="held"/>
      <log message="held [$held]"/>
    </action>
  </recv>
)";

std::string header(const char* name, const char* pattern, const char* var) {
    return std::string("<action><ereg regexp=\"") + pattern + "\" search_in=\"hdr\" header=\"" +
           name + ":\" check_it=\"true\" assign_to=\"" + var + "\"/><log message=\"[$" + var +
           "]\"/></action>";
}

class sipsession : public sipside {};

TEST_F(sipsession, WhatACallerRequiresOrAsksOfTheSessionTimer) {
    struct row {
        const char* name;
        const char* headers;
        const char* code;
        std::string check;
    } const rows[] = {
        {"reliable provisional responses", "Require: 100rel", "420",
         header("Unsupported", "100rel", "u")},
        {"two unknown options", "Require: 100rel, precondition\nSupported: timer", "420",
         header("Unsupported", "100rel, precondition", "u")},
        {"an interval below the minimum", "Supported: timer\nSession-Expires: 60", "422",
         header("Min-SE", "90", "m")},
        {"a caller that refreshes", "Supported: timer\nSession-Expires: 1800;refresher=uac", "200",
         header("Session-Expires", "1800;refresher=uac", "s") + header("Require", "timer", "r")},
        {"a proxy's timer for a caller without one", "Session-Expires: 600", "200",
         header("Session-Expires", "600;refresher=uas", "s")},
        {"timer required", "Require: timer\nSession-Expires: 900", "200",
         header("Session-Expires", "900;refresher=uac", "s")},
    };
    start();
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bool taken = std::string(r.code) == "200";
        sipp caller(dir.root);
        ASSERT_TRUE(caller.call("uac_extensions.xml", address(),
                                {{"HEADERS", r.headers},
                                 {"CODE", r.code},
                                 {"CHECK", r.check},
                                 {"THEN", taken ? waitForBye : ""}}));
        if (taken) {
            callhandle c = answerCall();
            ASSERT_NE(c, 0u) << caller.log();
            hangUp(c);
        }
        EXPECT_EQ(caller.finish(), 0) << caller.log();
        events.clear();
    }
}

TEST_F(sipsession, UpdateRefreshesTheSessionAndCarriesANewOffer) {
    start();
    sipp caller(dir.root);
    ASSERT_TRUE(caller.call("uac_extensions.xml", address(),
                            {{"HEADERS", "Supported: timer\nSession-Expires: 1800"},
                             {"CODE", "200"},
                             {"CHECK", header("Allow", "UPDATE", "a")},
                             {"THEN", std::string(updates) + waitForBye}}));
    callhandle c = answerCall();
    ASSERT_NE(c, 0u) << caller.log();
    pumpFor(1500ms);
    EXPECT_FALSE(has(linemsg::callState, callDisconnected)) << "the call goes on";
    hangUp(c);
    EXPECT_EQ(caller.finish(), 0) << caller.log();
}

// A call we place whose callee hands the refreshes to us: at half the 90 s
// interval we refresh it, by UPDATE where the callee allows it, otherwise
// by re-INVITE. (Waits 45 s of real time per case: the interval is the
// RFC's minimum.)
TEST_F(sipsession, CallsWePlaceAreRefreshedAtHalfTheInterval) {
    struct row {
        const char* allow;
        const char* method;
        const char* body;
    } const rows[] = {
        {"Allow: INVITE, ACK, BYE, CANCEL, UPDATE", "UPDATE", "Content-Length: 0\n"},
        {"Allow: INVITE, ACK, BYE, CANCEL", "INVITE",
         "Content-Type: application/sdp\nContent-Length: [len]\n\nv=0\n"
         "o=callee 1 2 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
         "m=audio 40000 RTP/AVP 0\na=rtpmap:0 PCMU/8000"},
    };
    sip::provideroptions o;
    o.rtpTimeoutSeconds = 120; // the callee sends no audio
    start(o);
    for (const row& r : rows) {
        SCOPED_TRACE(r.method);
        sipp callee(dir.root);
        callee.timeoutSeconds = "90";
        ASSERT_TRUE(callee.listen("uas_timer.xml",
                                  {{"ALLOW", r.allow}, {"METHOD", r.method}, {"BODY", r.body}}));
        callhandle c = 0;
        telresult id = svc->makeCall(line, &c, "sip:owner@" + callee.address(), 0, nullptr);
        ASSERT_GT(id, 0);
        ASSERT_TRUE(waitFor(linemsg::callState, callConnected));
        pumpFor(50s);
        EXPECT_FALSE(has(linemsg::callState, callDisconnected)) << callee.log();
        hangUp(c);
        EXPECT_EQ(callee.finish(), 0) << callee.log();
        events.clear();
    }
}

TEST_F(sipsession, APhoneThatRegistersAtTheLineIsToldItIsNoRegistrar) {
    stderrcapture err(dir.path("stderr.log"));
    start();
    sipp phone(dir.root);
    ASSERT_TRUE(phone.call("uac_register.xml", address()));
    EXPECT_EQ(phone.finish(), 0) << phone.log() << err.text();
    std::string log = err.text();
    std::size_t first = log.find("REGISTER from 127.0.0.1 refused (405)");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("REGISTER from", first + 1), std::string::npos) << "logged once: " << log;
    EXPECT_EQ(log.find("unhandeled"), std::string::npos) << log;
}

} // namespace
} // namespace siptest
