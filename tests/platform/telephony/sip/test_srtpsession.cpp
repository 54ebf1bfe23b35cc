// SRTP of one call: the packet transform against the published test vector
// (the master key and salt of RFC 3711 B.3, sequence 0x1234, SSRC
// 0xcafebabe, sixteen 0xab bytes of payload), packets that must not pass
// (tampered, replayed, forged far behind the stream), a stream that rolls
// over 65535, and the a=crypto lines a call can and cannot use.
#include "platform/telephony/sip/srtpsession.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace platform::sip;

const srtpkey vectorKey = {0xe1, 0xf9, 0x7a, 0x0d, 0x3e, 0x01, 0x8b, 0xe0, 0xd6, 0x4f,
                           0xa3, 0x2c, 0x06, 0xde, 0x41, 0x39, 0x0e, 0xc6, 0x75, 0xad,
                           0x49, 0x8a, 0xfe, 0xeb, 0xb6, 0x96, 0x0b, 0x3a, 0xab, 0xe6};

const std::vector<std::uint8_t> vectorPlain = {
    0x80, 0x0f, 0x12, 0x34, 0xde, 0xca, 0xfb, 0xad, 0xca, 0xfe, 0xba, 0xbe, 0xab, 0xab,
    0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab};
// The encrypted payload, then the 80-bit tag (the 32-bit suite keeps its
// first four bytes).
const std::vector<std::uint8_t> vectorSealed = {
    0x80, 0x0f, 0x12, 0x34, 0xde, 0xca, 0xfb, 0xad, 0xca, 0xfe, 0xba, 0xbe, 0x4e,
    0x55, 0xdc, 0x4c, 0xe7, 0x99, 0x78, 0xd8, 0x8c, 0xa4, 0xd2, 0x15, 0x94, 0x9d,
    0x24, 0x02, 0xb7, 0x8d, 0x6a, 0xcc, 0x99, 0xea, 0x17, 0x9b, 0x8d, 0xbb};

cryptoline line(srtpsuite s, const srtpkey& k, unsigned tag = 1) {
    cryptoline c;
    c.tag = tag;
    c.suite = s;
    c.key = k;
    return c;
}

srtpkey otherKey() {
    srtpkey k{};
    EXPECT_TRUE(freshKey(k));
    return k;
}

std::vector<std::uint8_t> rtp(std::uint16_t seq, std::uint8_t fill = 0x55) {
    std::vector<std::uint8_t> p(12 + 160, fill);
    p[0] = 0x80;
    p[1] = 0;
    p[2] = static_cast<std::uint8_t>(seq >> 8);
    p[3] = static_cast<std::uint8_t>(seq);
    p[4] = p[5] = p[6] = p[7] = 0;
    p[8] = 0x11, p[9] = 0x22, p[10] = 0x33, p[11] = 0x44;
    return p;
}

// A sealed copy of `p` (with room for the tag), or empty.
std::vector<std::uint8_t> sealed(srtpsession& s, std::vector<std::uint8_t> p) {
    std::size_t n = p.size();
    p.resize(n + 16);
    n = s.seal(p.data(), n, p.size());
    p.resize(n);
    return p;
}

// Whether `s` takes `p`, and gives back `plain`.
bool opens(srtpsession& s, std::vector<std::uint8_t> p, const std::vector<std::uint8_t>& plain) {
    std::size_t n = s.open(p.data(), p.size());
    p.resize(n);
    return n && p == plain;
}

class srtpvector : public ::testing::TestWithParam<srtpsuite> {};

TEST_P(srtpvector, SealsAndOpensThePublishedPacket) {
    std::size_t tag = GetParam() == srtpsuite::aes128sha80 ? 10 : 4;
    std::vector<std::uint8_t> expected(vectorSealed.begin(), vectorSealed.begin() + 28 + tag);
    srtpsession sender, receiver;
    ASSERT_TRUE(sender.start(line(GetParam(), vectorKey), line(GetParam(), otherKey())));
    ASSERT_TRUE(receiver.start(line(GetParam(), otherKey()), line(GetParam(), vectorKey)));
    EXPECT_EQ(sealed(sender, vectorPlain), expected);
    EXPECT_TRUE(opens(receiver, expected, vectorPlain));
    EXPECT_FALSE(opens(receiver, expected, vectorPlain)) << "a replay";
}

INSTANTIATE_TEST_SUITE_P(suites, srtpvector,
                         ::testing::Values(srtpsuite::aes128sha80, srtpsuite::aes128sha32),
                         [](const ::testing::TestParamInfo<srtpsuite>& i) {
                             return std::string(i.param == srtpsuite::aes128sha80 ? "Tag80"
                                                                                  : "Tag32");
                         });

// Two ends of a call, each with the other's key.
struct callpair {
    srtpkey a = otherKey(), b = otherKey();
    srtpsession far, near;
    callpair() {
        EXPECT_TRUE(far.start(line(srtpsuite::aes128sha80, a), line(srtpsuite::aes128sha80, b)));
        EXPECT_TRUE(near.start(line(srtpsuite::aes128sha80, b), line(srtpsuite::aes128sha80, a)));
    }
};

TEST(srtpsession, WhatWasAlteredOrKeyedOtherwiseDoesNotPassAndTheStreamGoesOn) {
    callpair call;
    std::vector<std::uint8_t> good = sealed(call.far, rtp(100));
    ASSERT_FALSE(good.empty());
    EXPECT_NE(std::vector<std::uint8_t>(good.begin() + 12, good.begin() + 172),
              std::vector<std::uint8_t>(172 - 12, 0x55))
        << "the payload is not sent in the clear";
    struct change {
        const char* what;
        std::size_t at;
    } const changes[] = {{"payload", 40}, {"sequence number", 3}, {"SSRC", 9}, {"tag", 175}};
    for (const change& c : changes) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bad = good;
        bad[c.at] ^= 0x01;
        EXPECT_FALSE(opens(call.near, bad, rtp(100)));
    }
    EXPECT_FALSE(opens(call.near, rtp(100), rtp(100))) << "a plain packet";
    EXPECT_FALSE(
        opens(call.near, std::vector<std::uint8_t>(good.begin(), good.begin() + 14), rtp(100)))
        << "a packet too short for its tag";
    srtpsession stranger;
    ASSERT_TRUE(stranger.start(line(srtpsuite::aes128sha80, otherKey()),
                               line(srtpsuite::aes128sha80, otherKey())));
    EXPECT_FALSE(opens(call.near, sealed(stranger, rtp(100)), rtp(100))) << "another key";
    EXPECT_TRUE(opens(call.near, good, rtp(100))) << "the genuine packet still passes";
    EXPECT_EQ(call.near.refused(), 7u);
}

// The library would count a packet half the sequence space behind as the
// next roll-over before checking its tag: one forged packet would then make
// every later genuine packet fail. A real roll-over past 65535 goes on.
TEST(srtpsession, AForgedPacketFarBehindDoesNotBreakTheStreamButARealRollOverPasses) {
    callpair call;
    for (std::uint16_t seq : {40000, 40001})
        ASSERT_TRUE(opens(call.near, sealed(call.far, rtp(seq)), rtp(seq)));
    std::vector<std::uint8_t> forged = rtp(100);
    forged.resize(forged.size() + 10, 0);
    EXPECT_FALSE(opens(call.near, forged, rtp(100)));
    EXPECT_TRUE(opens(call.near, sealed(call.far, rtp(40002)), rtp(40002)));

    callpair wrap;
    for (std::uint32_t seq = 65533; seq < 65540; ++seq) {
        auto s = static_cast<std::uint16_t>(seq);
        SCOPED_TRACE(s);
        EXPECT_TRUE(opens(wrap.near, sealed(wrap.far, rtp(s, 0x66)), rtp(s, 0x66)));
    }
}

TEST(srtpsession, CryptoLinesThatCanAndCannotBeUsed) {
    const std::string key = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk"; // 30 bytes
    struct row {
        std::string text;
        bool usable;
        const char* why; // for the unusable ones
    } const rows[] = {
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key, true, nullptr},
        {"7 AES_CM_128_HMAC_SHA1_32 inline:" + key + "|2^31", true, nullptr},
        {"2  AES_CM_128_HMAC_SHA1_80  inline:" + key + "|1048576", true, nullptr},
        {"1 AES_256_CM_HMAC_SHA1_80 inline:" + key, false, "suite"},
        {"1 AEAD_AES_128_GCM inline:" + key, false, "suite"},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^20|1:4", false, "master key identifier"},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|1:4", false, "master key identifier"},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + " UNENCRYPTED_SRTP", false, "session"},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key + ";inline:" + key, false, "several keys"},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key.substr(4), false, "30 bytes"},
        {"1 AES_CM_128_HMAC_SHA1_80 inline:" + key.substr(4) + "!!!!", false, "30 bytes"},
        {"1 AES_CM_128_HMAC_SHA1_80 " + key, false, "not inline"},
        {"AES_CM_128_HMAC_SHA1_80 inline:" + key, false, "tag"},
        {"", false, "tag"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        cryptoline c;
        std::string why;
        EXPECT_EQ(parseCrypto(r.text, c, &why), r.usable) << why;
        if (r.usable) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.key.data()), 30),
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd");
            cryptoline back;
            ASSERT_TRUE(parseCrypto(formatCrypto(c), back));
            EXPECT_EQ(back, c);
            continue;
        }
        EXPECT_NE(why.find(r.why), std::string::npos) << why;
        EXPECT_EQ(why.find(key.substr(0, 12)), std::string::npos) << "no key in the reason";
    }
}

TEST(srtpsession, FreshKeysDiffer) {
    srtpkey a{}, b{};
    ASSERT_TRUE(freshKey(a));
    ASSERT_TRUE(freshKey(b));
    EXPECT_NE(a, b);
    EXPECT_NE(a, srtpkey{});
}

} // namespace
