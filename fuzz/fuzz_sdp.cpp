// Fuzz target for an offered SDP: the SIP library's decoder, as a call
// decodes an INVITE's body into the session it answers with (PCMU, PCMA and
// telephone-event, ptime 20), then our checks of the offer: what each
// offered format stands for, whether one is in common, the description of
// the formats a refusal logs, and the payload type and address the answer
// would send to. Nothing may crash or leak; a description stays one line.
#include "fuzzscratch.h"

#include "platform/telephony/sip/sipoffer.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <re.h>
#pragma GCC diagnostic pop

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using fuzz::check;

namespace {

int tag;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace platform::sip;
    struct sa laddr {};
    sa_set_str(&laddr, "127.0.0.1", 5060);
    struct sdp_session* sess = nullptr;
    struct sdp_media* m = nullptr;
    if (sdp_session_alloc(&sess, &laddr) != 0)
        return 0;
    int err = sdp_media_add(&m, sess, "audio", 40000, "RTP/AVP");
    err |= sdp_format_add(nullptr, m, false, "0", "PCMU", 8000, 1, nullptr, nullptr, &tag, false,
                          nullptr);
    err |= sdp_format_add(nullptr, m, false, "8", "PCMA", 8000, 1, nullptr, nullptr, &tag, false,
                          nullptr);
    err |= sdp_format_add(nullptr, m, false, "101", "telephone-event", 8000, 1, nullptr, nullptr,
                          &tag, false, "0-15");
    err |= sdp_media_set_lattr(m, true, "ptime", "20");
    struct mbuf* mb = mbuf_alloc(size + 1);
    if (!err && mb && mbuf_write_mem(mb, data, size) == 0) {
        mb->pos = 0;
        if (sdp_decode(sess, mb, true) == 0) {
            std::vector<offeredformat> offered;
            bool common = false;
            for (struct le* le = list_head(sdp_media_format_lst(m, false)); le; le = le->next) {
                const auto& f = *static_cast<const struct sdp_format*>(le->data);
                offeredformat o;
                o.pt = f.pt;
                o.name = f.name ? f.name : "";
                o.srate = f.srate;
                o.channels = f.ch ? f.ch : 1;
                offered.push_back(o);
                mediacodec k = codecOf(o);
                common = common || ((k == mediacodec::pcmu || k == mediacodec::pcma) && f.sup);
            }
            std::string said = describeFormats(offered);
            check(said.find('\n') == std::string::npos && said.find('\r') == std::string::npos);
            (void)sdp_media_rport(m);
            const struct sa* ra = sdp_media_raddr(m);
            if (ra)
                (void)sa_port(ra);
            (void)sdp_media_rformat(m, "telephone-event");
            struct mbuf* answer = nullptr;
            if (common && sdp_encode(&answer, sess, false) == 0)
                check(mbuf_get_left(answer) > 0);
            mem_deref(answer);
        }
    }
    mem_deref(mb);
    mem_deref(sess);
    return 0;
}
