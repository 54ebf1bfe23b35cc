#include "platform/telephony/sip/sipdigest.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sys/random.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <re.h>
#pragma GCC diagnostic pop

namespace platform::sip {

namespace {

constexpr std::size_t maxValue = 256;
constexpr std::size_t maxHeader = 4096;

bool space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string hex(const std::uint8_t* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

std::string md5hex(std::string_view text) {
    std::uint8_t d[16];
    md5(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), d);
    return hex(d, sizeof d);
}

std::string lowered(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

} // namespace

bool parseDigestAnswer(std::string_view v, digestanswer& out) {
    if (v.size() > maxHeader)
        return false;
    std::size_t i = 0;
    while (i < v.size() && space(v[i]))
        ++i;
    if (v.size() - i < 6 || !equalsNoCase(v.substr(i, 6), "Digest"))
        return false;
    i += 6;
    if (i < v.size() && !space(v[i]))
        return false;
    digestanswer r;
    struct field {
        const char* name;
        std::string* value;
        bool seen = false;
    } fields[] = {{"username", &r.username}, {"realm", &r.realm},       {"nonce", &r.nonce},
                  {"uri", &r.uri},           {"response", &r.response}, {"algorithm", &r.algorithm},
                  {"cnonce", &r.cnonce},     {"qop", &r.qop},           {"nc", &r.nc},
                  {"opaque", &r.opaque}};
    while (i < v.size()) {
        while (i < v.size() && (space(v[i]) || v[i] == ','))
            ++i;
        if (i == v.size())
            break;
        std::size_t start = i;
        while (i < v.size() && v[i] != '=' && v[i] != ',' && !space(v[i]))
            ++i;
        std::string_view name = v.substr(start, i - start);
        while (i < v.size() && space(v[i]))
            ++i;
        if (name.empty() || i == v.size() || v[i] != '=')
            return false;
        ++i;
        while (i < v.size() && space(v[i]))
            ++i;
        std::string value;
        if (i < v.size() && v[i] == '"') {
            ++i;
            bool closed = false;
            while (i < v.size()) {
                char c = v[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    if (i == v.size())
                        return false;
                    c = v[i++];
                }
                value.push_back(c);
            }
            if (!closed)
                return false;
        } else {
            std::size_t s = i;
            while (i < v.size() && v[i] != ',' && !space(v[i]))
                ++i;
            value = std::string(v.substr(s, i - s));
        }
        if (value.size() > maxValue)
            return false;
        for (field& f : fields) {
            if (!equalsNoCase(name, f.name))
                continue;
            if (f.seen)
                return false;
            f.seen = true;
            *f.value = std::move(value);
        }
    }
    out = std::move(r);
    return true;
}

bool sameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

void digestguard::forgetOld(std::uint64_t nowMs) {
    for (auto it = nonces.begin(); it != nonces.end();)
        it = nowMs - it->second.issuedMs > nonceMemoryMs ? nonces.erase(it) : std::next(it);
    while (nonces.size() >= maxNonces) {
        auto oldest =
            std::min_element(nonces.begin(), nonces.end(), [](const auto& a, const auto& b) {
                return a.second.issuedMs < b.second.issuedMs;
            });
        nonces.erase(oldest);
    }
}

std::string digestguard::challenge(std::uint64_t nowMs, bool stale) {
    forgetOld(nowMs);
    std::uint8_t bytes[16] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0)
            got += static_cast<std::size_t>(n);
    }
    std::string nonce = hex(bytes, sizeof bytes);
    nonces[nonce] = nonceinfo{nowMs, 0};
    return "Digest realm=\"" + realmName + "\", nonce=\"" + nonce +
           "\", qop=\"auth\", algorithm=MD5" + (stale ? ", stale=true" : "");
}

digestguard::verdict digestguard::check(std::string_view authorization, std::string_view method,
                                        std::string_view user, std::string_view password,
                                        std::uint64_t nowMs) {
    digestanswer a;
    if (authorization.empty() || !parseDigestAnswer(authorization, a))
        return verdict::challenge;
    if (a.realm != realmName || a.qop != "auth" || a.cnonce.empty() || a.uri.empty() ||
        a.username.empty() || (!a.algorithm.empty() && !equalsNoCase(a.algorithm, "MD5")))
        return verdict::challenge;
    std::uint32_t count = 0;
    auto [end, ec] = std::from_chars(a.nc.data(), a.nc.data() + a.nc.size(), count, 16);
    if (a.nc.size() != 8 || ec != std::errc() || end != a.nc.data() + a.nc.size() || count == 0)
        return verdict::challenge;
    auto it = nonces.find(a.nonce);
    if (it == nonces.end())
        return verdict::challenge;
    if (nowMs - it->second.issuedMs > nonceMemoryMs) {
        nonces.erase(it);
        return verdict::challenge;
    }
    std::string ha1 = md5hex(a.username + ":" + realmName + ":" + std::string(password));
    std::string ha2 = md5hex(std::string(method) + ":" + a.uri);
    std::string want = md5hex(ha1 + ":" + a.nonce + ":" + a.nc + ":" + a.cnonce + ":auth:" + ha2);
    if (!sameSecret(want, lowered(a.response)))
        return verdict::challenge;
    if (nowMs - it->second.issuedMs > nonceLifetimeMs)
        return verdict::stale;
    // A count not above the last: the same answer sent again.
    if (count <= it->second.lastCount)
        return verdict::challenge;
    it->second.lastCount = count;
    if (a.username != user)
        return verdict::otheruser;
    return verdict::ok;
}

} // namespace platform::sip
