// SRTP keys of calls on the stack thread (SDES, RFC 4568): what our offers
// carry, how the keys of an offer are answered, and what the answer to our
// offer decides.
//
// An offer over RTP/SAVP, or over RTP/AVP with a=crypto lines (what phones
// set to "encrypt if possible" send), is answered with the first of its
// crypto lines whose suite we speak, and a key of our own made for the call.
// A line set to srtp-mandatory refuses an offer without keys. A re-offer
// that repeats the running keys keeps the session (its roll-over counters
// and replay windows); new keys start a new session with a new key of ours.
//
// Keys are never logged: only the suite is.
#include "platform/telephony/sip/sipstack.h"

#include "platform/base/log.h"

#include <cerrno>
#include <cstring>

namespace platform::sip {

namespace {

constexpr const char* savp = "RTP/SAVP";

bool collect(const char* name, const char* value, void* arg) {
    (void)name;
    auto* out = static_cast<std::vector<std::string>*>(arg);
    if (value && out->size() < 16)
        out->emplace_back(value);
    return false; // go on: every line
}

std::vector<std::string> remoteCrypto(const struct sdp_media* m) {
    std::vector<std::string> lines;
    sdp_media_rattr_apply(m, "crypto", collect, &lines);
    return lines;
}

bool isSavp(const struct sdp_media* m) {
    const char* p = sdp_media_proto(m);
    return p && std::strcmp(p, savp) == 0;
}

bool sameKeys(const cryptoline& a, const cryptoline& b) {
    return a.suite == b.suite && a.key == b.key;
}

std::string deviceText(const stackcall& c) {
    return "device " + std::to_string(c.dev->index) + ": ";
}

} // namespace

int stack::offerKeys(stackcall& c) {
    if (!c.outbound)
        // Offers come over RTP/AVP or RTP/SAVP; the answer names the one
        // the offer used.
        return sdp_media_set_alt_protos(c.sdpm, 2, "RTP/AVP", savp);
    c.offeredKeys.clear();
    if (effectiveMediaEnc(c.dev->cfg) == mediaencryption::none)
        return 0;
    unsigned tag = 1;
    for (srtpsuite s : {srtpsuite::aes128sha80, srtpsuite::aes128sha32}) {
        cryptoline k;
        k.tag = tag++;
        k.suite = s;
        if (!freshKey(k.key))
            return EIO;
        std::string value = formatCrypto(k);
        int err = sdp_media_set_lattr(c.sdpm, false, "crypto", "%s", value.c_str());
        ::explicit_bzero(value.data(), value.size());
        if (err)
            return err;
        c.offeredKeys.push_back(k);
    }
    return 0;
}

std::string stack::keyOffer(stackcall& c) {
    std::vector<std::string> lines = remoteCrypto(c.sdpm);
    cryptoline theirs;
    bool usable = false;
    std::string why;
    for (const std::string& l : lines)
        if ((usable = parseCrypto(l, theirs, &why)))
            break;
    for (std::string& l : lines)
        ::explicit_bzero(l.data(), l.size());
    if (!usable) {
        if (isSavp(c.sdpm)) {
            if (!lines.empty())
                return "the offer's SRTP keys cannot be used (" + why + ")";
            if (sdp_media_rattr(c.sdpm, "fingerprint") || sdp_session_rattr(c.sdp, "fingerprint"))
                return "the offer asks for DTLS-SRTP (a certificate fingerprint); this line "
                       "takes SRTP keys in the SDP (a=crypto) only";
            return "the offer asks for SRTP (RTP/SAVP) but carries no keys";
        }
        if (effectiveMediaEnc(c.dev->cfg) == mediaencryption::mandatory)
            return "the line takes encrypted media only (mediaenc=srtp-mandatory) and the offer "
                   "has no SRTP keys";
        sdp_media_del_lattr(c.sdpm, "crypto");
        c.srtp.reset();
        return {};
    }
    cryptoline ours;
    if (c.srtp && sameKeys(c.srtp->theirs(), theirs)) {
        ours = c.srtp->ours();
    } else {
        ours.suite = theirs.suite;
        if (!freshKey(ours.key))
            return "no key can be made for the call (the random source cannot be read)";
        auto s = std::make_unique<srtpsession>();
        if (!s->start(ours, theirs))
            return "the SRTP session cannot be set up";
        c.srtp = std::move(s);
        logLine("sip",
                deviceText(c) + "SRTP keys agreed (" + std::string(suiteName(ours.suite)) + ")");
    }
    ours.tag = theirs.tag; // the answer names the offer's line by its tag
    std::string value = formatCrypto(ours);
    int err = sdp_media_set_lattr(c.sdpm, true, "crypto", "%s", value.c_str());
    ::explicit_bzero(value.data(), value.size());
    return err ? "the answer cannot be written: " + std::string(std::strerror(err)) : std::string();
}

int stack::keyAnswer(stackcall& c) {
    if (c.offeredKeys.empty())
        return 0; // we offered none: the call is in the clear
    std::vector<std::string> lines = remoteCrypto(c.sdpm);
    const cryptoline* ours = nullptr;
    cryptoline theirs;
    for (const std::string& l : lines) {
        if (!parseCrypto(l, theirs))
            continue;
        for (const cryptoline& k : c.offeredKeys)
            if (k.tag == theirs.tag && k.suite == theirs.suite)
                ours = &k;
        if (ours)
            break;
    }
    for (std::string& l : lines)
        ::explicit_bzero(l.data(), l.size());
    if (!ours) {
        if (effectiveMediaEnc(c.dev->cfg) == mediaencryption::mandatory) {
            logLine("sip", deviceText(c) +
                               "the far end answered without SRTP keys we offered; the line "
                               "takes encrypted media only (mediaenc=srtp-mandatory): call ended");
            return EPROTO;
        }
        c.srtp.reset();
        return 0;
    }
    // The same answer again (early media, then the 200): the session runs on.
    if (c.srtp && sameKeys(c.srtp->ours(), *ours) && sameKeys(c.srtp->theirs(), theirs))
        return 0;
    auto s = std::make_unique<srtpsession>();
    if (!s->start(*ours, theirs))
        return EPROTO;
    c.srtp = std::move(s);
    logLine("sip",
            deviceText(c) + "SRTP keys agreed (" + std::string(suiteName(ours->suite)) + ")");
    return 0;
}

std::string stack::noAudioReason(stackcall& c) {
    for (struct le* le = list_head(sdp_session_medial(c.sdp, false)); le; le = le->next) {
        auto* m = static_cast<const struct sdp_media*>(le->data);
        const char* name = sdp_media_name(m);
        const char* proto = sdp_media_proto(m);
        if (!name || std::strcmp(name, "audio") != 0 || !proto || m == c.sdpm)
            continue;
        if (std::strstr(proto, "TLS"))
            return std::string("the offer's audio is DTLS-SRTP (") + proto +
                   "); this line takes RTP/AVP, or RTP/SAVP with SRTP keys in the SDP (a=crypto)";
        return std::string("the offer's audio is over ") + proto +
               "; this line takes RTP/AVP or RTP/SAVP";
    }
    return "the offer has no audio stream over RTP/AVP or RTP/SAVP";
}

} // namespace platform::sip
