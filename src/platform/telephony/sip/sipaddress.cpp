#include "platform/telephony/sip/sipaddress.h"

#include "platform/base/fixedtext.h"
#include "platform/base/plaintext.h"
#include "platform/telephony/telephony.h"

#include <algorithm>
#include <cctype>

namespace platform::sip {

namespace {

// The caller id buffer of a line holds 32 bytes.
constexpr std::size_t callerIdSize = 32;
constexpr std::size_t callerUriSize = 256;
// Header values longer than this are not looked into (no SIP peer needs more).
constexpr std::size_t maxValue = 1024;

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "%23" becomes '#' (2 * 16 + 3 = 35). A broken escape such as "%4" or "%zz" stays as written, and
// decoding happens once: "%2523" gives "%23". The result may hold control characters, so
// callerIdentity passes it through printable().
std::string percentDecode(std::string_view s) {
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int h = hexValue(s[i + 1]), l = hexValue(s[i + 2]);
            if (h >= 0 && l >= 0) {
                r.push_back(static_cast<char>(h * 16 + l));
                i += 2;
                continue;
            }
        }
        r.push_back(s[i]);
    }
    return r;
}

// What may be shown: printable, no control characters (a terminal or a log
// line must not be steered by a caller's name).
std::string printable(std::string_view s) {
    std::string r;
    for (char c : s) {
        // Compared as unsigned, so that UTF-8 bytes from 0x80 up are kept; as negative chars they
        // would be dropped.
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            continue;
        r.push_back(c);
    }
    return r;
}

bool hasToken(std::string_view list, std::string_view token) {
    std::string l = lowerCase(list);
    std::size_t pos = 0;
    while (pos <= l.size()) {
        std::size_t end = l.find_first_of(";,", pos);
        if (end == std::string::npos)
            end = l.size();
        if (trimSpace(std::string_view(l).substr(pos, end - pos)) == token)
            return true;
        pos = end + 1;
    }
    return false;
}

// Blanks and line breaks count as forbidden too, so text that passes cannot start a new header
// line.
bool uriForbidden(char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F || c == '<' || c == '>' || c == '"' || c == '\\' || c == '`' ||
           c == '{' || c == '}' || c == '|' || c == '^';
}

} // namespace

bool parseNameAddr(std::string_view value, std::string& displayName, std::string& uri) {
    if (value.size() > maxValue)
        return false;
    value = trimSpace(value);
    displayName.clear();
    uri.clear();
    std::size_t lt = std::string_view::npos;
    bool quoted = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '"')
            quoted = !quoted;
        else if (c == '\\' && quoted)
            ++i;
        else if (c == '<' && !quoted) {
            lt = i;
            break;
        }
    }
    if (lt != std::string_view::npos) {
        std::size_t gt = value.find('>', lt);
        if (gt == std::string_view::npos)
            return false;
        uri = std::string(trimSpace(value.substr(lt + 1, gt - lt - 1)));
        std::string_view name = trimSpace(value.substr(0, lt));
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
            name = name.substr(1, name.size() - 2);
            for (std::size_t i = 0; i < name.size(); ++i) {
                if (name[i] == '\\' && i + 1 < name.size())
                    ++i;
                displayName.push_back(name[i]);
            }
        } else {
            displayName = std::string(name);
        }
    } else {
        // addr-spec: header parameters follow the first ';'
        std::size_t semi = value.find(';');
        uri = std::string(trimSpace(value.substr(0, semi)));
    }
    return !uri.empty();
}

bool parseUri(std::string_view uri, uriparts& out) {
    if (uri.size() > maxValue)
        return false;
    uri = trimSpace(uri);
    std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos)
        return false;
    uriparts r;
    r.scheme = lowerCase(uri.substr(0, colon));
    std::string_view rest = uri.substr(colon + 1);
    if (r.scheme == "tel") {
        std::size_t end = rest.find_first_of(";?");
        r.user = percentDecode(rest.substr(0, end));
        out = r;
        return !r.user.empty();
    }
    if (r.scheme != "sip" && r.scheme != "sips")
        return false;
    std::size_t at = rest.find('@');
    std::string_view hostPart = rest;
    if (at != std::string_view::npos) {
        std::string_view userinfo = rest.substr(0, at);
        // user;userparams:password
        std::size_t end = userinfo.find_first_of(":;");
        r.user = percentDecode(userinfo.substr(0, end));
        hostPart = rest.substr(at + 1);
    }
    std::size_t end = hostPart.find_first_of(";?>");
    hostPart = hostPart.substr(0, end);
    if (!hostPart.empty() && hostPart.front() == '[') {
        std::size_t close = hostPart.find(']');
        r.host =
            std::string(hostPart.substr(0, close == std::string_view::npos ? close : close + 1));
    } else {
        r.host = std::string(hostPart.substr(0, hostPart.find(':')));
    }
    r.host = lowerCase(r.host);
    out = r;
    return !r.host.empty();
}

calleridentity callerIdentity(std::string_view from, const std::vector<std::string>& asserted,
                              std::string_view privacy) {
    calleridentity id;
    bool hidden =
        hasToken(privacy, "id") || hasToken(privacy, "user") || hasToken(privacy, "header");

    std::string fromName, fromUri;
    uriparts fromParts;
    bool haveFrom = parseNameAddr(from, fromName, fromUri) && parseUri(fromUri, fromParts);
    bool anonymous = haveFrom && (lowerCase(fromParts.user) == "anonymous" ||
                                  fromParts.host == "anonymous.invalid");

    // The asserted identity: a tel: number before a SIP user part.
    std::string number, name, uri;
    bool assertedFound = false;
    for (int pass = 0; pass < 2 && !assertedFound; ++pass) {
        for (const std::string& value : asserted) {
            std::string dn, u;
            uriparts p;
            if (!parseNameAddr(value, dn, u) || !parseUri(u, p))
                continue;
            if ((pass == 0) != (p.scheme == "tel"))
                continue;
            std::string user = printable(p.user);
            if (user.empty() || lowerCase(user) == "anonymous")
                continue;
            number = user;
            name = printable(dn);
            uri = printable(u);
            assertedFound = true;
            break;
        }
    }
    if (!assertedFound && haveFrom && !anonymous) {
        number = printable(fromParts.user);
        name = printable(fromName);
        uri = printable(fromUri);
    }
    if (hidden || (anonymous && !assertedFound)) {
        id.flags = callerIdBlocked;
        return id;
    }
    if (number.empty()) {
        id.flags = callerIdOutOfArea;
        return id;
    }
    id.flags = callerIdAddress;
    id.number = cutToBuffer(number, callerIdSize);
    id.uri = cutToBuffer(uri, callerUriSize);
    if (!name.empty()) {
        id.flags |= callerIdHasName;
        id.name = cutToBuffer(name, callerIdSize);
    }
    return id;
}

std::string dialUri(std::string_view destination, std::string_view domain,
                    std::string_view transport) {
    std::string_view d = trimSpace(destination);
    if (d.empty() || d.size() > maxValue)
        return {};
    std::string low = lowerCase(d.substr(0, 5));
    bool isUri = low.rfind("sip:", 0) == 0 || low.rfind("sips:", 0) == 0;
    bool isAddress = d.find('@') != std::string_view::npos;
    if (isUri || isAddress) {
        for (char c : d)
            if (uriForbidden(c))
                return {};
    }
    if (isUri) {
        uriparts p;
        return parseUri(d, p) ? withTransport(d, transport) : std::string();
    }
    std::string suffix;
    if (!transport.empty() && transport != "udp")
        suffix = ";transport=" + std::string(transport);
    if (isAddress) {
        std::string uri = "sip:" + std::string(d);
        uriparts p;
        if (!parseUri(uri, p) || p.user.empty())
            return {};
        return uri + suffix;
    }
    // A number: what a dial string holds besides the digits goes.
    std::string user;
    for (char c : d) {
        if (c == ' ' || c == '-' || c == '(' || c == ')' || c == '.' || c == '/')
            continue;
        if (c == '#') {
            user += "%23";
            continue;
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '*' && c != '+' && c != '_' &&
            c != '~')
            return {};
        user.push_back(c);
    }
    if (user.empty() || domain.empty())
        return {};
    for (char c : domain)
        if (uriForbidden(c) || c == '@' || c == ';')
            return {};
    return "sip:" + user + "@" + std::string(domain) + suffix;
}

namespace {

// The parameters of a SIP URI: what follows the host part up to its
// headers ("?"), or empty.
std::string_view uriParams(std::string_view uri) {
    std::size_t q = uri.find('?');
    std::string_view body = uri.substr(0, q);
    std::size_t semi =
        body.find(';', body.find('@') == std::string_view::npos ? 0 : body.find('@'));
    return semi == std::string_view::npos ? std::string_view() : body.substr(semi);
}

// The value of a URI's transport parameter (lower case), or empty.
std::string transportParam(std::string_view uri) {
    std::string params = lowerCase(uriParams(uri));
    std::size_t at = params.find(";transport=");
    if (at == std::string::npos)
        return {};
    at += 11;
    return params.substr(at, params.find(';', at) - at);
}

} // namespace

std::string withTransport(std::string_view uri, std::string_view transport) {
    std::string u(uri);
    // A sips: URI is TLS already; a transport parameter of the URI's own wins.
    if (transport.empty() || transport == "udp" || lowerCase(uri.substr(0, 5)) == "sips:" ||
        !transportParam(uri).empty())
        return u;
    std::size_t q = u.find('?');
    std::string param = ";transport=" + std::string(transport);
    if (q == std::string::npos)
        return u + param;
    return u.insert(q, param);
}

std::string uriTransport(std::string_view uri) {
    if (lowerCase(trimSpace(uri).substr(0, 5)) == "sips:")
        return "tls";
    std::string tp = transportParam(uri);
    return tp.empty() ? "udp" : tp;
}

std::string settingHost(std::string_view setting) {
    std::string_view s = trimSpace(setting);
    std::string low = lowerCase(s.substr(0, 5));
    if (low.rfind("sip:", 0) == 0 || low.rfind("sips:", 0) == 0) {
        uriparts p;
        return parseUri(s, p) ? p.host : std::string();
    }
    std::size_t at = s.find('@');
    if (at != std::string_view::npos)
        s = s.substr(at + 1);
    s = s.substr(0, s.find(';'));
    if (!s.empty() && s.front() == '[') {
        std::size_t close = s.find(']');
        return close == std::string_view::npos ? std::string() : lowerCase(s.substr(0, close + 1));
    }
    return lowerCase(s.substr(0, s.find(':')));
}

std::string settingUri(std::string_view setting, std::string_view transport) {
    std::string_view s = trimSpace(setting);
    if (s.empty())
        return {};
    for (char c : s)
        if (uriForbidden(c))
            return {};
    std::string low = lowerCase(s.substr(0, 5));
    if (low.rfind("sip:", 0) == 0 || low.rfind("sips:", 0) == 0) {
        uriparts p;
        return parseUri(s, p) ? withTransport(s, transport) : std::string();
    }
    std::string uri = "sip:" + std::string(s);
    uriparts p;
    if (!parseUri(uri, p))
        return {};
    if (!transport.empty() && transport != "udp")
        uri += ";transport=" + std::string(transport);
    return uri;
}

// The place in the string is the event code: 10 is '*', 11 is '#', 12 to 15 are A to D. digitEvent
// must use the same order to stay its inverse.
char eventDigit(int code) {
    static const char digits[] = "0123456789*#ABCD";
    return code >= 0 && code < 16 ? digits[code] : 0;
}

int digitEvent(char digit) {
    static const char digits[] = "0123456789*#ABCD";
    char d = static_cast<char>(std::toupper(static_cast<unsigned char>(digit)));
    // Stopping at 16 keeps the string's terminator out, so a zero `digit` gives -1 and not a code.
    for (int i = 0; i < 16; ++i)
        if (digits[i] == d)
            return i;
    return -1;
}

char infoDigit(std::string_view subtype, std::string_view body) {
    if (body.size() > maxValue)
        return 0;
    auto keyOf = [](std::string_view v) -> char {
        v = trimSpace(v);
        if (v.empty())
            return 0;
        bool numeric = std::all_of(
            v.begin(), v.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
        if (numeric && v.size() <= 2) {
            int code = 0;
            for (char c : v)
                code = code * 10 + (c - '0');
            return eventDigit(code);
        }
        if (v.size() != 1)
            return 0;
        int code = digitEvent(v.front());
        return code < 0 ? 0 : eventDigit(code);
    };
    std::string type = lowerCase(trimSpace(subtype));
    if (type == "dtmf-relay") {
        std::size_t pos = 0;
        while (pos < body.size()) {
            std::size_t end = body.find('\n', pos);
            if (end == std::string_view::npos)
                end = body.size();
            std::string_view line = body.substr(pos, end - pos);
            std::size_t eq = line.find('=');
            if (eq != std::string_view::npos &&
                lowerCase(trimSpace(line.substr(0, eq))) == "signal")
                return keyOf(line.substr(eq + 1));
            pos = end + 1;
        }
        return 0;
    }
    if (type == "dtmf")
        return keyOf(body);
    return 0;
}

int sipfragStatus(std::string_view body) {
    body = trimSpace(body);
    if (body.size() > maxValue)
        body = body.substr(0, maxValue);
    if (lowerCase(body.substr(0, 8)) != "sip/2.0 ")
        return -1;
    body.remove_prefix(8);
    if (body.size() < 3)
        return -1;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(body[i])))
            return -1;
        code = code * 10 + (body[i] - '0');
    }
    if (body.size() > 3 && !std::isspace(static_cast<unsigned char>(body[3])))
        return -1;
    return code >= 100 && code < 700 ? code : -1;
}

// Walks the message line by line and returns it with '\n' endings. `info` has to be settled by the
// start line or the CSeq header before the empty line, because it decides whether the body is
// shown.
std::string traceText(std::string_view message) {
    std::string out;
    bool info = false, inBody = false, first = true;
    std::size_t pos = 0;
    while (pos < message.size()) {
        std::size_t end = message.find('\n', pos);
        if (end == std::string_view::npos)
            end = message.size();
        std::string_view line = message.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (inBody) {
            if (!info)
                out.append(line).push_back('\n');
            continue;
        }
        if (first) {
            first = false;
            info = line.rfind("INFO ", 0) == 0;
        }
        std::string low;
        // 24 characters are enough for the longest name tested below, which has 20 with its colon.
        for (char c : line.substr(0, 24))
            low.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        // Responses to an INFO say so in their CSeq.
        if (low.rfind("cseq:", 0) == 0 && line.find(" INFO") != std::string_view::npos)
            info = true;
        // The header's name stays in the trace, to show that it was sent, without the credentials.
        if (low.rfind("authorization:", 0) == 0 || low.rfind("proxy-authorization:", 0) == 0) {
            out.append(line.substr(0, line.find(':') + 1)).append(" (left out)\n");
            continue;
        }
        out.append(line).push_back('\n');
        if (line.empty()) {
            inBody = true;
            // The note appears only when something follows the empty line, so an INFO without a
            // body gets none.
            if (info && pos < message.size())
                out.append("(body left out: it may carry keys)\n");
        }
    }
    return out;
}

} // namespace platform::sip
