#include "platform/telephony/sip/sipsession.h"

#include "platform/base/plaintext.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <re.h>
#pragma GCC diagnostic pop

#include <cctype>
#include <vector>

namespace platform::sip {

namespace {

// The extensions a request may require of us.
constexpr const char* supportedOptions[] = {"timer"};

// The comma-separated tokens of every header `id` of `msg`, lower case.
std::vector<std::string> tokens(const struct sip_msg* msg, enum sip_hdrid id) {
    std::vector<std::string> out;
    for (struct le* le = list_head(&msg->hdrl); le; le = le->next) {
        auto* h = static_cast<const struct sip_hdr*>(le->data);
        if (h->id != id)
            continue;
        std::string_view v(h->val.p ? h->val.p : "", h->val.l);
        while (!v.empty() && out.size() < 32) {
            std::size_t comma = v.find(',');
            std::string_view t = trimSpace(v.substr(0, comma));
            if (!t.empty() && t.size() <= 64)
                out.push_back(lowerCase(t));
            v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
        }
    }
    return out;
}

bool has(const std::vector<std::string>& list, std::string_view token) {
    for (const std::string& t : list)
        if (t == token)
            return true;
    return false;
}

// Only printable tokens go back into a header of ours.
bool printableToken(std::string_view t) {
    for (char c : t)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '!' &&
            c != '%' && c != '*' && c != '_' && c != '+' && c != '`' && c != '\'' && c != '~')
            return false;
    return !t.empty();
}

const struct sip_hdr* sessionExpiresHeader(const struct sip_msg* msg) {
    const struct sip_hdr* h = sip_msg_hdr(msg, SIP_HDR_SESSION_EXPIRES);
    return h ? h : sip_msg_xhdr(msg, "x"); // "x": the compact form of Session-Expires
}

} // namespace

sessionexpires parseSessionExpires(std::string_view value) {
    sessionexpires se;
    std::string_view v = trimSpace(value);
    std::size_t semi = v.find(';');
    std::string_view num = trimSpace(v.substr(0, semi));
    if (num.empty() || num.size() > 9)
        return se;
    std::uint32_t n = 0;
    for (char c : num) {
        if (c < '0' || c > '9')
            return se;
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    se.seconds = n;
    while (semi != std::string_view::npos) {
        v = v.substr(semi + 1);
        semi = v.find(';');
        std::string param = lowerCase(trimSpace(v.substr(0, semi)));
        if (param == "refresher=uac" || param == "refresher=uas")
            se.refresher = param.substr(10);
    }
    return se;
}

std::string unsupportedOptions(const struct sip_msg* msg) {
    std::string out;
    for (const std::string& t : tokens(msg, SIP_HDR_REQUIRE)) {
        bool known = false;
        for (const char* s : supportedOptions)
            known = known || t == s;
        if (known || !printableToken(t))
            continue;
        out += (out.empty() ? "" : ", ") + t;
    }
    return out;
}

bool refuseUnsupported(struct ::sip* sip, const struct sip_msg* msg) {
    std::string bad = unsupportedOptions(msg);
    if (bad.empty())
        return false;
    (void)sip_replyf(sip, msg, 420, "Bad Extension", "Unsupported: %s\r\nContent-Length: 0\r\n\r\n",
                     bad.c_str());
    return true;
}

bool timerOfOffer(const struct sip_msg* msg, sessiontimer& t, std::string& minSe) {
    t = sessiontimer{};
    std::vector<std::string> supported = tokens(msg, SIP_HDR_SUPPORTED);
    t.peerTimer = has(supported, "timer") || has(tokens(msg, SIP_HDR_REQUIRE), "timer");
    t.peerUpdate = has(tokens(msg, SIP_HDR_ALLOW), "update");
    const struct sip_hdr* h = sessionExpiresHeader(msg);
    if (!h)
        return true;
    sessionexpires se = parseSessionExpires(std::string_view(h->val.p, h->val.l));
    if (se.seconds == 0)
        return true;
    if (se.seconds < minSessionSeconds) {
        if (t.peerTimer) {
            minSe = "Min-SE: " + std::to_string(minSessionSeconds) + "\r\n";
            return false;
        }
        // A proxy asked on behalf of a caller without timers: raised to ours.
        se.seconds = minSessionSeconds;
    }
    t.seconds = se.seconds;
    // The caller refreshes when it can and did not hand it to us.
    t.weRefresh = !t.peerTimer || se.refresher == "uas";
    return true;
}

std::string timerAnswerHeaders(const sessiontimer& t) {
    if (t.seconds == 0)
        return {};
    std::string h = "Session-Expires: " + std::to_string(t.seconds) +
                    (t.weRefresh ? ";refresher=uas" : ";refresher=uac") + "\r\n";
    if (t.peerTimer)
        h += "Require: timer\r\n";
    return h;
}

void timerOfAnswer(const struct sip_msg* msg, sessiontimer& t) {
    t = sessiontimer{};
    t.peerUpdate = has(tokens(msg, SIP_HDR_ALLOW), "update");
    const struct sip_hdr* h = sessionExpiresHeader(msg);
    if (!h)
        return;
    sessionexpires se = parseSessionExpires(std::string_view(h->val.p, h->val.l));
    if (se.seconds == 0)
        return;
    t.seconds = std::max(se.seconds, minSessionSeconds);
    t.peerTimer = true;
    // We asked, so we refresh unless the answer gave it to the callee.
    t.weRefresh = se.refresher != "uas";
}

} // namespace platform::sip
