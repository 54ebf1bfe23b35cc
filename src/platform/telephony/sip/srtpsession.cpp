#include "platform/telephony/sip/srtpsession.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <re.h>
#pragma GCC diagnostic pop

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace platform::sip {

namespace {

// The largest packet either way, with room for the tag and the roll-over
// counter the library writes behind the packet while it computes the tag.
constexpr std::size_t workSize = 1600;

enum srtp_suite librarySuite(srtpsuite s) {
    switch (s) {
    case srtpsuite::aes128sha80:
        return SRTP_AES_CM_128_HMAC_SHA1_80;
    case srtpsuite::aes128sha32:
        return SRTP_AES_CM_128_HMAC_SHA1_32;
    }
    return SRTP_AES_CM_128_HMAC_SHA1_80;
}

std::size_t tagBytes(srtpsuite s) {
    return s == srtpsuite::aes128sha80 ? 10 : 4;
}

bool isDigits(std::string_view s) {
    if (s.empty())
        return false;
    for (char ch : s)
        if (ch < '0' || ch > '9')
            return false;
    return true;
}

// The library's decoder reads any character as some value: only the
// alphabet (and '=' padding at the end) is a key.
bool base64Text(std::string_view s) {
    while (!s.empty() && s.back() == '=')
        s.remove_suffix(1);
    for (char ch : s)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '+' && ch != '/')
            return false;
    return true;
}

bool fail(std::string* why, const char* text) {
    if (why)
        *why = text;
    return false;
}

} // namespace

const char* suiteName(srtpsuite s) {
    switch (s) {
    case srtpsuite::aes128sha80:
        return "AES_CM_128_HMAC_SHA1_80";
    case srtpsuite::aes128sha32:
        return "AES_CM_128_HMAC_SHA1_32";
    }
    return "";
}

bool parseCrypto(std::string_view value, cryptoline& out, std::string* why) {
    // tag SP suite SP key-params [SP session-params]
    auto field = [&value]() {
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        std::size_t end = value.find_first_of(" \t");
        std::string_view f = value.substr(0, end);
        value.remove_prefix(f.size());
        return f;
    };
    std::string_view tag = field(), suite = field(), keys = field(), rest = field();
    cryptoline c;
    if (!isDigits(tag) || tag.size() > 9)
        return fail(why, "a crypto line without a tag");
    c.tag = static_cast<unsigned>(std::stoul(std::string(tag)));
    if (suite == "AES_CM_128_HMAC_SHA1_80")
        c.suite = srtpsuite::aes128sha80;
    else if (suite == "AES_CM_128_HMAC_SHA1_32")
        c.suite = srtpsuite::aes128sha32;
    else
        return fail(why, "a suite this line does not speak");
    if (!rest.empty())
        return fail(why, "session parameters this line does not take");
    if (keys.find(';') != std::string_view::npos)
        return fail(why, "several keys in one line");
    if (keys.substr(0, 7) != "inline:")
        return fail(why, "a key that is not inline");
    keys.remove_prefix(7);
    std::string_view b64 = keys.substr(0, keys.find('|'));
    keys.remove_prefix(b64.size());
    if (!keys.empty()) {
        // Only a lifetime may follow ("|2^31" or "|2147483648"); an MKI
        // ("|1:4") would make every packet carry one.
        keys.remove_prefix(1);
        std::string_view life = keys.substr(0, keys.find('|'));
        if (life.size() != keys.size() || life.find(':') != std::string_view::npos)
            return fail(why, "a master key identifier this line does not take");
        std::string_view digits = life.substr(0, 2) == "2^" ? life.substr(2) : life;
        if (!isDigits(digits))
            return fail(why, "an unreadable key lifetime");
    }
    // 30 bytes are 40 base64 characters; decode into room for more so that
    // a longer key is seen as such rather than cut.
    std::uint8_t raw[64];
    std::size_t rawLen = sizeof raw;
    if (b64.size() != 40 || !base64Text(b64) ||
        base64_decode(b64.data(), b64.size(), raw, &rawLen) != 0 || rawLen != c.key.size())
        return fail(why, "a key that is not 30 bytes of base64");
    std::memcpy(c.key.data(), raw, c.key.size());
    ::explicit_bzero(raw, sizeof raw);
    out = c;
    return true;
}

std::string formatCrypto(const cryptoline& c) {
    char b64[48];
    std::size_t n = sizeof b64;
    if (base64_encode(c.key.data(), c.key.size(), b64, &n) != 0)
        return {};
    std::string out = std::to_string(c.tag) + " " + suiteName(c.suite) + " inline:";
    out.append(b64, n);
    ::explicit_bzero(b64, sizeof b64);
    return out;
}

bool freshKey(srtpkey& key) {
    std::size_t got = 0;
    while (got < key.size()) {
        ssize_t n = ::getrandom(key.data() + got, key.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

srtpsession::~srtpsession() {
    mem_deref(txCtx);
    mem_deref(rxCtx);
    mem_deref(work);
    ::explicit_bzero(&tx, sizeof tx);
    ::explicit_bzero(&rx, sizeof rx);
}

bool srtpsession::start(const cryptoline& ours, const cryptoline& theirs) {
    struct srtp* t = nullptr;
    struct srtp* r = nullptr;
    struct mbuf* w = work ? work : mbuf_alloc(workSize);
    if (!w)
        return false;
    work = w;
    if (srtp_alloc(&t, librarySuite(ours.suite), ours.key.data(), ours.key.size(), 0) != 0)
        return false;
    if (srtp_alloc(&r, librarySuite(theirs.suite), theirs.key.data(), theirs.key.size(), 0) != 0) {
        mem_deref(t);
        return false;
    }
    mem_deref(txCtx);
    mem_deref(rxCtx);
    txCtx = t;
    rxCtx = r;
    tx = ours;
    rx = theirs;
    anyAuthentic = false;
    return true;
}

std::size_t srtpsession::seal(std::uint8_t* buf, std::size_t size, std::size_t capacity) {
    if (!txCtx || !work || size < 12 || size + tagBytes(tx.suite) > capacity ||
        size + 16 > work->size)
        return 0;
    mbuf_rewind(work);
    if (mbuf_write_mem(work, buf, size) != 0)
        return 0;
    mbuf_set_pos(work, 0);
    if (srtp_encrypt(txCtx, work) != 0)
        return 0;
    std::size_t n = mbuf_get_left(work);
    if (n > capacity)
        return 0;
    std::memcpy(buf, mbuf_buf(work), n);
    return n;
}

std::size_t srtpsession::open(std::uint8_t* buf, std::size_t size) {
    if (!rxCtx || !work || size < 12 + tagBytes(rx.suite) || size + 16 > work->size) {
        ++refusedCount;
        return 0;
    }
    std::uint32_t ssrc = (std::uint32_t{buf[8]} << 24) | (std::uint32_t{buf[9]} << 16) |
                         (std::uint32_t{buf[10]} << 8) | buf[11];
    auto seq = static_cast<std::uint16_t>((buf[2] << 8) | buf[3]);
    if (anyAuthentic && ssrc == lastSsrc) {
        // The library counts a packet more than half the sequence space
        // behind the last one as the next roll-over, before its tag is
        // checked. A real wrap comes a few packets after 65535; anything
        // else that far back is stale or forged and goes no further.
        int behind = static_cast<int>(lastSeq) - static_cast<int>(seq);
        auto ahead = static_cast<std::uint16_t>(seq - lastSeq);
        if (behind >= 32768 && ahead > 1024) {
            ++refusedCount;
            return 0;
        }
    }
    mbuf_rewind(work);
    if (mbuf_write_mem(work, buf, size) != 0) {
        ++refusedCount;
        return 0;
    }
    mbuf_set_pos(work, 0);
    if (srtp_decrypt(rxCtx, work) != 0) {
        ++refusedCount;
        return 0;
    }
    std::size_t n = mbuf_get_left(work);
    std::memcpy(buf, mbuf_buf(work), n);
    // Kept as the library keeps it: the highest number, or the new one
    // after a roll-over.
    bool wrapped = static_cast<int>(lastSeq) - static_cast<int>(seq) >= 32768;
    if (!anyAuthentic || ssrc != lastSsrc || wrapped || seq > lastSeq)
        lastSeq = seq;
    anyAuthentic = true;
    lastSsrc = ssrc;
    return n;
}

} // namespace platform::sip
