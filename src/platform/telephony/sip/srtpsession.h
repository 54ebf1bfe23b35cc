// Encrypted media of one call: SRTP (RFC 3711) with keys exchanged in the
// SDP (SDES, RFC 4568), on the library's SRTP primitives.
//
// A call's keys are one a=crypto line each way: the tag, the suite and an
// inline master key and salt (30 bytes, base64). Two suites are spoken,
// AES_CM_128_HMAC_SHA1_80 and AES_CM_128_HMAC_SHA1_32; a line with anything
// else (another suite, an MKI, several keys, session parameters) is not
// usable and is passed over. Our own keys come fresh from the kernel's
// random source for every key set; a session is never re-keyed with the
// same key (that would reuse its key stream).
//
// Keys are secrets: nothing here logs them, and no text made from a key
// set is meant for a log.
//
// One srtpsession belongs to one call and is used on the stack thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct srtp;
struct mbuf;

namespace platform::sip {

enum class srtpsuite : std::uint8_t { aes128sha80, aes128sha32 };

// The master key (16 bytes) followed by the master salt (14 bytes).
using srtpkey = std::array<std::uint8_t, 30>;

// One a=crypto line.
struct cryptoline {
    unsigned tag = 1; // 1..999999999
    srtpsuite suite = srtpsuite::aes128sha80;
    srtpkey key{};
    bool operator==(const cryptoline&) const = default;
};

// "AES_CM_128_HMAC_SHA1_80" / "..._32".
const char* suiteName(srtpsuite s);

// Reads an a=crypto value ("1 AES_CM_128_HMAC_SHA1_80 inline:<base64>",
// optionally "|lifetime" after the key). False when we cannot use it;
// `why`, when given, says why in words without the key.
bool parseCrypto(std::string_view value, cryptoline& out, std::string* why = nullptr);

// The a=crypto value of `c` (it holds the key: never log it).
std::string formatCrypto(const cryptoline& c);

// Fills `key` from the kernel's random source. False when it cannot be read.
bool freshKey(srtpkey& key);

class srtpsession {
public:
    srtpsession() = default;
    ~srtpsession();
    srtpsession(const srtpsession&) = delete;
    srtpsession& operator=(const srtpsession&) = delete;

    // Keys the session: `ours` protects what we send, `theirs` checks what
    // we receive. False (the session as it was) when the library refuses.
    bool start(const cryptoline& ours, const cryptoline& theirs);

    // The key sets it runs with (meaningful once started).
    const cryptoline& ours() const { return tx; }
    const cryptoline& theirs() const { return rx; }

    // Protects the RTP packet of `size` bytes in `buf` (room for `capacity`)
    // in place: its payload encrypted, the authentication tag appended. The
    // packet's new size; 0 when it cannot be protected.
    std::size_t seal(std::uint8_t* buf, std::size_t size, std::size_t capacity);

    // Checks and decrypts the SRTP packet of `size` bytes in `buf` in place.
    // The plain packet's size; 0 when it fails: not authentic, a replay, or
    // not an RTP packet. A packet that fails changes nothing that later
    // authentic packets depend on.
    std::size_t open(std::uint8_t* buf, std::size_t size);

    // Packets refused by open() so far.
    std::uint64_t refused() const { return refusedCount; }

private:
    struct srtp* txCtx = nullptr;
    struct srtp* rxCtx = nullptr;
    struct mbuf* work = nullptr; // scratch: the library works on mbufs
    cryptoline tx, rx;
    // The last authentic packet's source and sequence number: a forged one
    // far behind it must not reach the library, which would advance its
    // roll-over counter before checking the tag.
    bool anyAuthentic = false;
    std::uint32_t lastSsrc = 0;
    std::uint16_t lastSeq = 0;
    std::uint64_t refusedCount = 0;
};

} // namespace platform::sip
