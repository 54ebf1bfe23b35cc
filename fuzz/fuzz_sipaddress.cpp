// Fuzz target for the SIP texts the provider reads itself: who is calling
// (From, P-Asserted-Identity, Privacy), SIP and tel URIs, name-addr values,
// where a call we place goes, keys in SIP INFO bodies, the status line of a
// transfer's NOTIFY and the trace's hiding of credentials. Whatever the
// input, a caller's number and name are short and free of control
// characters, a destination built for dialling has no character a SIP
// address may not carry, and a traced Authorization never shows its value.
//
// Input: lines; the first is From, the last the Privacy value, those between
// P-Asserted-Identity values. Each line also goes through every other parser.
#include "fuzzscratch.h"

#include "platform/telephony/sip/sipaddress.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at <= input.size() && lines.size() < 8;) {
        std::size_t end = input.find('\n', at);
        if (end == std::string_view::npos)
            end = input.size();
        lines.emplace_back(input.substr(at, end - at));
        at = end + 1;
    }
    std::vector<std::string> asserted;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i)
        asserted.push_back(lines[i]);
    using namespace platform::sip;
    calleridentity who =
        callerIdentity(lines.front(), asserted, lines.size() > 1 ? lines.back() : std::string());
    check(who.number.size() <= 31 && who.name.size() <= 31);
    check(fuzz::oneLine(who.number) && fuzz::oneLine(who.name));

    for (const std::string& line : lines) {
        uriparts p;
        if (parseUri(line, p))
            check(p.scheme == "sip" || p.scheme == "sips" || p.scheme == "tel");
        std::string name, uri;
        (void)parseNameAddr(line, name, uri);
        for (const char* tp : {"", "tcp", "tls"}) {
            std::string dial = dialUri(line, "pbx.example", tp);
            for (char c : dial)
                check(static_cast<unsigned char>(c) > 0x20 && c != 0x7f && c != '"' && c != '<' &&
                      c != '>');
            (void)settingUri(line, tp);
        }
        (void)settingHost(line);
        for (const char* sub : {"dtmf-relay", "dtmf"}) {
            char key = infoDigit(sub, line);
            check(key == 0 ||
                  std::string_view("0123456789*#ABCD").find(key) != std::string_view::npos);
        }
        int code = sipfragStatus(line);
        check(code == -1 || (code >= 100 && code <= 999));
    }
    // A traced request of ours never shows its credentials, whatever follows them.
    std::string secret = "Zq7secretZq7";
    std::string msg = "REGISTER sip:pbx.example SIP/2.0\r\nAuthorization: Digest response=\"" +
                      secret + "\"\r\nProxy-Authorization: " + secret + "\r\n" + std::string(input);
    auto count = [&](std::string_view text) {
        std::size_t n = 0;
        for (std::size_t p = text.find(secret); p != std::string_view::npos;
             p = text.find(secret, p + 1))
            ++n;
        return n;
    };
    // The input may hold the same text itself; ours never shows.
    check(count(traceText(msg)) <= count(input));
    return 0;
}
