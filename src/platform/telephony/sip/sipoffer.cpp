// Offers of calls on the stack thread: whether an offer can be answered
// (and why not), where the call's RTP socket listens so that the offer's
// media address can be reached, and how each payload type is decoded.
#include "platform/telephony/sip/sipoffer.h"
#include "platform/telephony/sip/sipstack.h"

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::sip {

namespace {

bool named(const offeredformat& f, const char* name) {
    return ::strcasecmp(f.name.c_str(), name) == 0 && f.srate == 8000 && f.channels <= 1;
}

offeredformat formatOf(const struct sdp_format& f) {
    offeredformat o;
    o.pt = f.pt;
    if (f.name) {
        o.name = f.name;
        o.srate = f.srate;
        o.channels = f.ch;
    }
    return o;
}

} // namespace

mediacodec codecOf(const offeredformat& f) {
    if (f.name.empty()) {
        // Without an rtpmap only a static payload type says what it is.
        if (f.pt == 0)
            return mediacodec::pcmu;
        if (f.pt == 8)
            return mediacodec::pcma;
        return mediacodec::none;
    }
    if (named(f, "PCMU"))
        return mediacodec::pcmu;
    if (named(f, "PCMA"))
        return mediacodec::pcma;
    if (::strcasecmp(f.name.c_str(), "telephone-event") == 0 && f.srate == 8000)
        return mediacodec::event;
    return mediacodec::none;
}

std::string describeFormats(const std::vector<offeredformat>& formats) {
    std::string out;
    std::size_t n = 0;
    for (const offeredformat& f : formats) {
        if (++n > 12) {
            out += ", ...";
            break;
        }
        if (!out.empty())
            out += ", ";
        out += std::to_string(f.pt);
        if (!f.name.empty()) {
            out += " " + f.name + "/" + std::to_string(f.srate);
            if (f.channels > 1)
                out += "/" + std::to_string(f.channels);
        }
    }
    return out.empty() ? std::string("nothing") : out;
}

std::string stack::offerRefusal(stackcall& c, const struct sip_msg* msg) {
    if (!c.sdpm || sdp_media_rport(c.sdpm) == 0)
        return noAudioReason(c);
    std::vector<offeredformat> offered;
    bool common = false;
    for (struct le* le = list_head(sdp_media_format_lst(c.sdpm, false)); le; le = le->next) {
        const auto& f = *static_cast<const struct sdp_format*>(le->data);
        offered.push_back(formatOf(f));
        mediacodec k = codecOf(offered.back());
        common = common || ((k == mediacodec::pcmu || k == mediacodec::pcma) && f.sup);
    }
    if (!common)
        return "no codec in common: the caller offers " + describeFormats(offered) +
               "; this line speaks PCMU and PCMA";
    std::string why;
    if (!placeMedia(c, msg->dst, why))
        return why;
    return keyOffer(c);
}

bool stack::placeMedia(stackcall& c, const struct sa& arrivedAt, std::string& why) {
    const struct sa* ra = sdp_media_raddr(c.sdpm);
    if (!ra || !sa_isset(ra, SA_ADDR) || sa_is_any(ra))
        return true; // held or not yet known: the socket stays as it is
    // The address the caller reached us at, when it is of the media's
    // family; else the one the routes choose toward the media.
    struct sa local = arrivedAt;
    if (!sa_isset(&local, SA_ADDR) || sa_af(&local) != sa_af(ra)) {
        if (!routeSource(*ra, local)) {
            why = "the offer's media address " + addressText(*ra) +
                  " cannot be reached from this computer";
            return false;
        }
    }
    sa_set_port(&local, 0);
    struct sa bound {};
    bound.len = sizeof bound.u;
    if (::getsockname(c.rtpFd, &bound.u.sa, &bound.len) == 0 && sa_cmp(&bound, &local, SA_ADDR))
        return true;
    ::close(c.rtpFd);
    c.rtpFd = -1;
    if (int err = bindRtp(c, local)) {
        why = "no RTP port can be opened on " + addressText(local) + ": " + std::strerror(err);
        return false;
    }
    sa_set_port(&local, c.rtpPort);
    sdp_session_set_laddr(c.sdp, &local);
    sdp_media_set_laddr(c.sdpm, &local);
    sdp_media_set_lport(c.sdpm, c.rtpPort);
    return true;
}

void stack::learnPayloadTypes(stackcall& c) {
    using enc = rtpreceiver::encoding;
    auto encodingOf = [](mediacodec k) {
        switch (k) {
        case mediacodec::pcmu:
            return enc::pcmu;
        case mediacodec::pcma:
            return enc::pcma;
        case mediacodec::event:
            return enc::event;
        case mediacodec::none:
            break;
        }
        return enc::none;
    };
    // Ours by their tag (every format with data is one of ours), the
    // offer's by what they stand for.
    for (bool local : {true, false})
        for (struct le* le = list_head(sdp_media_format_lst(c.sdpm, local)); le; le = le->next) {
            const auto& f = *static_cast<const struct sdp_format*>(le->data);
            mediacodec k = f.data ? static_cast<const codectag*>(f.data)->codec
                                  : (local ? mediacodec::none : codecOf(formatOf(f)));
            if (k != mediacodec::none)
                c.rtp.take(f.pt, encodingOf(k));
        }
}

} // namespace platform::sip
