// Fuzz target for a call's RTP receive path: a stream of datagrams from a few
// sources through the media latch, the packet parser (CSRC list, header
// extension, padding) and the decoders of every payload type a call takes
// (PCMU, PCMA, telephone-events with our type and the peer's), into the
// playout buffer, whose frames (taken now and then) go on to the in-band key
// detector and the fax tone detector as on a call, with the peer's SDP
// address moving in between. Nothing may crash, and what is refused must
// leave no trace: a stranger's or an oversized datagram never reaches the
// audio or the keys, and the latch only ever closes on the signalled host.
//
// Input: byte 0 chooses the peer's telephone-event type; then records of
// [flags][length high][length low][bytes...], the length taken modulo 2048
// (what the kernel hands over at most) and cut to what is left.
// flags: bits 0-1 the source (0: the signalled address, 1: its host on
// another port, 2 and 3: other hosts), bit 2 cut short by the socket, bit 3
// a frame is taken afterwards, bit 4 the SDP address is given again before
// it (bit 5: moved to the port of source 1).
#include "platform/telephony/sip/rtpreceive.h"
#include "platform/telephony/sip/tonedetect.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <re.h>
#include <rem.h>
#pragma GCC diagnostic pop

namespace {

using namespace platform::sip;

rtpendpoint endpoint(const char* host, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &a.sin_addr);
    return rtpendpoint(reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

void check(bool ok) {
    if (!ok)
        __builtin_trap();
}

void inbandKey(char key, void*) {
    check(std::strchr("0123456789*#ABCD", key) != nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    static const rtpendpoint sources[4] = {
        endpoint("192.0.2.10", 40000), endpoint("192.0.2.10", 40002),
        endpoint("198.51.100.7", 40000), endpoint("192.0.2.11", 40000)};
    rtpreceiver rx(480);
    int peerEventPt = data[0] & 0x7F;
    rx.take(peerEventPt, rtpreceiver::encoding::event);
    rx.take(101, rtpreceiver::encoding::event);
    rx.take(0, rtpreceiver::encoding::pcmu);
    rx.take(8, rtpreceiver::encoding::pcma);
    rx.latch.signal(sources[0]);
    rtpendpoint signalled = sources[0];

    // In-band keys are looked for until an event was seen, as on a call.
    static struct dtmf_dec* inband = nullptr;
    if (!inband && dtmf_dec_alloc(&inband, 8000, 1, inbandKey, nullptr) != 0)
        return 0;
    dtmf_dec_reset(inband, 8000, 1);
    cngdetector cng;

    std::size_t pos = 1;
    std::int16_t frame[playout::frameSamples];
    while (pos + 3 <= size) {
        std::uint8_t flags = data[pos];
        std::size_t len = ((std::size_t{data[pos + 1]} << 8) | data[pos + 2]) % 2048;
        pos += 3;
        len = std::min(len, size - pos);
        const std::uint8_t* bytes = data + pos;
        pos += len;

        if (flags & 0x10) {
            signalled = (flags & 0x20) ? sources[1] : sources[0];
            rx.latch.signal(signalled);
        }
        const rtpendpoint& from = sources[flags & 3];
        bool cut = (flags & 0x04) != 0;
        bool wasLatched = rx.latch.latched();
        playout::counters before = rx.audio.stats();
        bool eventsBefore = rx.events.seen();
        char key = 0;
        rtpreceiver::verdict v = rx.datagram(from, bytes, len, cut, key);

        bool refused = v == rtpreceiver::verdict::stranger ||
                       v == rtpreceiver::verdict::oversized || v == rtpreceiver::verdict::malformed;
        if (refused) {
            check(rx.audio.stats().packets == before.packets);
            check(rx.events.seen() == eventsBefore);
            check(key == 0);
            check(rx.latch.latched() == wasLatched);
        }
        if (cut || len > maxRtpDatagram)
            check(v == rtpreceiver::verdict::oversized);
        if (!from.sameHost(signalled))
            check(refused);
        if (rx.latch.latched())
            check(rx.latch.peer().sameHost(signalled));
        if (key)
            check(std::strchr("0123456789*#ABCD", key) != nullptr);

        if (flags & 0x08) {
            rx.audio.take(frame);
            const playout::counters& k = rx.audio.stats();
            check(k.delivered <= k.received);
            if (!rx.events.seen())
                dtmf_dec_probe(inband, frame, playout::frameSamples);
            (void)cng.frame(frame);
        }
    }
    return 0;
}
