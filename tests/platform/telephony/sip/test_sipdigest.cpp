// The digest check of message-waiting subscribers: a right answer passes
// once per nonce count, a wrong, foreign, replayed or forgotten one is
// challenged afresh, an expired one is challenged as stale, and a right
// answer for another user is told apart.
#include "platform/telephony/sip/sipdigest.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <re.h>
#pragma GCC diagnostic pop

namespace platform::sip {
namespace {

std::string md5hex(const std::string& s) {
    std::uint8_t d[16];
    md5(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), d);
    char out[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}

// RFC 2617 section 3.2.2's response with qop=auth.
std::string response(const std::string& user, const std::string& realm, const std::string& pass,
                     const std::string& method, const std::string& uri, const std::string& nonce,
                     const std::string& nc, const std::string& cnonce) {
    return md5hex(md5hex(user + ":" + realm + ":" + pass) + ":" + nonce + ":" + nc + ":" + cnonce +
                  ":auth:" + md5hex(method + ":" + uri));
}

std::string nonceOf(const std::string& challenge) {
    std::size_t at = challenge.find("nonce=\"") + 7;
    return challenge.substr(at, challenge.find('"', at) - at);
}

TEST(sipdigest, TheResponseFormulaIsTheRfcs) {
    // RFC 2617 section 3.5's example.
    EXPECT_EQ(response("Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
                       "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b"),
              "6629fae49393a05397450978507c4ef1");
}

TEST(sipdigest, ChallengesCarryFreshNoncesAndAskForAuth) {
    digestguard g("192.0.2.1");
    std::string a = g.challenge(1000), b = g.challenge(1000), c = g.challenge(1000, true);
    EXPECT_EQ(a.find("Digest realm=\"192.0.2.1\", nonce=\""), 0u) << a;
    EXPECT_NE(a.find("qop=\"auth\""), std::string::npos) << a;
    EXPECT_EQ(a.find("stale"), std::string::npos) << a;
    EXPECT_NE(c.find("stale=true"), std::string::npos) << c;
    EXPECT_EQ(nonceOf(a).size(), 32u);
    EXPECT_NE(nonceOf(a), nonceOf(b));
}

TEST(sipdigest, AnswersAreCheckedOncePerCount) {
    const std::string realm = "192.0.2.1", uri = "sip:kepora@192.0.2.1:5062";
    struct row {
        const char* what;
        std::string user, pass, realm, qop, nc, nonce; // nonce "": the one issued
        std::uint64_t atMs;
        digestguard::verdict want;
    };
    using v = digestguard::verdict;
    const row rows[] = {
        {"right", "201", "s3cret", realm, "auth", "00000001", "", 1000, v::ok},
        {"wrong password", "201", "guess", realm, "auth", "00000001", "", 1000, v::challenge},
        {"another user's password", "202", "s3cret", realm, "auth", "00000001", "", 1000,
         v::otheruser},
        {"another realm", "201", "s3cret", "pbx", "auth", "00000001", "", 1000, v::challenge},
        {"no qop", "201", "s3cret", realm, "", "00000001", "", 1000, v::challenge},
        {"count zero", "201", "s3cret", realm, "auth", "00000000", "", 1000, v::challenge},
        {"a nonce never issued", "201", "s3cret", realm, "auth", "00000001",
         "0123456789abcdef0123456789abcdef", 1000, v::challenge},
        {"expired", "201", "s3cret", realm, "auth", "00000001", "", 1000 + 30001, v::stale},
        {"forgotten", "201", "s3cret", realm, "auth", "00000001", "", 1000 + 300001, v::challenge},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        digestguard g(realm);
        std::string nonce = r.nonce.empty() ? nonceOf(g.challenge(1000)) : r.nonce;
        std::string qop = r.qop.empty() ? "" : ", qop=" + r.qop;
        std::string answer =
            "Digest username=\"" + r.user + "\", realm=\"" + r.realm + "\", nonce=\"" + nonce +
            "\", uri=\"" + uri + "\", response=\"" +
            response(r.user, r.realm, r.pass, "SUBSCRIBE", uri, nonce, r.nc, "c1") +
            "\", algorithm=MD5, cnonce=\"c1\"" + qop + ", nc=" + r.nc;
        // The user asked for is 201: what the subscriber's address names.
        EXPECT_EQ(g.check(answer, "SUBSCRIBE", "201", "s3cret", r.atMs), r.want) << answer;
    }
    EXPECT_EQ(digestguard("x").check("", "SUBSCRIBE", "201", "s3cret", 0), v::challenge);
}

TEST(sipdigest, AReplayedAnswerIsChallenged) {
    const std::string realm = "192.0.2.1", uri = "sip:kepora@192.0.2.1";
    digestguard g(realm);
    std::string nonce = nonceOf(g.challenge(0));
    auto answer = [&](const std::string& nc, const std::string& method) {
        return "Digest username=201,realm=\"" + realm + "\",nonce=\"" + nonce + "\",uri=\"" + uri +
               "\",response=\"" + response("201", realm, "s3cret", method, uri, nonce, nc, "zz") +
               "\",cnonce=\"zz\",qop=auth,nc=" + nc;
    };
    using v = digestguard::verdict;
    EXPECT_EQ(g.check(answer("00000001", "SUBSCRIBE"), "SUBSCRIBE", "201", "s3cret", 10), v::ok);
    EXPECT_EQ(g.check(answer("00000001", "SUBSCRIBE"), "SUBSCRIBE", "201", "s3cret", 20),
              v::challenge);
    EXPECT_EQ(g.check(answer("00000002", "SUBSCRIBE"), "SUBSCRIBE", "201", "s3cret", 30), v::ok);
    // An answer made for another method does not pass for this one.
    EXPECT_EQ(g.check(answer("00000003", "REGISTER"), "SUBSCRIBE", "201", "s3cret", 40),
              v::challenge);
}

TEST(sipdigest, HeaderValuesAreReadStrictly) {
    digestanswer a;
    ASSERT_TRUE(
        parseDigestAnswer("digest  USERNAME=\"a\\\"b\" , realm=r,nonce=\"n, m\",uri=\"sip:x\"", a));
    EXPECT_EQ(a.username, "a\"b");
    EXPECT_EQ(a.realm, "r");
    EXPECT_EQ(a.nonce, "n, m");
    EXPECT_EQ(a.uri, "sip:x");
    for (const char* bad :
         {"Basic dXNlcjpwYXNz", "Digestusername=a", "Digest username=a, username=b",
          "Digest username=\"open", "Digest username"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseDigestAnswer(bad, a));
    }
    EXPECT_FALSE(parseDigestAnswer("Digest username=\"" + std::string(300, 'x') + "\"", a));
    EXPECT_TRUE(sameSecret("abc", "abc"));
    EXPECT_FALSE(sameSecret("abc", "abd"));
    EXPECT_FALSE(sameSecret("abc", "abcd"));
}

} // namespace
} // namespace platform::sip
