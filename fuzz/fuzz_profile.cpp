// Fuzz target for the profile reader and writer. The input is a profile
// file's bytes. Whatever they are, reads stay within their buffers, a written
// value reads back as written, and a write changes no other value: every
// (section, key) pair that the input seems to name reads the same before and
// after a write to a different key, and after a deletion.
#include "fuzzscratch.h"

#include "platform/files/files.h"
#include "platform/profile/profile.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fuzz::check;

const std::string& scratchFile() {
    static const std::string path = fuzz::scratchFolder("profile") + "/f.ini";
    return path;
}

// A name as the profile compares it: without surrounding blanks, any case.
std::string norm(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Names the input seems to use: bracketed texts and texts before '='. Loose
// on purpose; names the reader does not see as such just read as missing.
void candidates(std::string_view text, std::vector<std::string>& sections,
                std::vector<std::string>& keys) {
    std::size_t at = 0;
    while (at < text.size() && (sections.size() < 6 || keys.size() < 6)) {
        std::size_t end = text.find('\n', at);
        std::string_view ln = text.substr(at, end == std::string_view::npos ? end : end - at);
        auto open = ln.find('['), close = ln.find(']');
        if (open != std::string_view::npos && close != std::string_view::npos && close > open &&
            sections.size() < 6)
            sections.emplace_back(ln.substr(open + 1, close - open - 1));
        auto eq = ln.find('=');
        if (eq != std::string_view::npos && keys.size() < 6)
            keys.emplace_back(ln.substr(0, eq));
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& file = scratchFile();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (!platform::writeFileAtomic(file, input))
        return 0;

    std::vector<std::string> sections, keys;
    candidates(input, sections, keys);
    sections.push_back("fz");
    keys.push_back("fzkey");
    auto snapshot = [&] {
        std::vector<std::string> values;
        for (const std::string& s : sections)
            for (const std::string& k : keys) {
                std::string v = platform::getProfileString(s, k, "\x01", 64, file);
                check(v.size() <= 63);
                values.push_back(v);
            }
        return values;
    };
    std::vector<std::string> before = snapshot();

    // Every pair reads as before, except those naming (s, k), which read `want`.
    auto onlyChanged = [&](const std::string& s, const std::string& k, const char* want) {
        std::vector<std::string> after = snapshot();
        for (std::size_t i = 0; i < sections.size(); ++i)
            for (std::size_t j = 0; j < keys.size(); ++j) {
                std::size_t n = i * keys.size() + j;
                bool named = norm(sections[i]) == norm(s) && norm(keys[j]) == norm(k);
                check(named ? after[n] == want : after[n] == before[n]);
            }
    };

    // A write to a key of its own changes nothing else; nor does removing it.
    check(platform::writeProfileString("fzNew", "fzNewKey", "v\r\nw", file));
    check(platform::getProfileString("FZNEW", "fznewkey", "", 64, file) == "v  w");
    onlyChanged("fzNew", "fzNewKey", "v  w");
    check(platform::writeProfileString("fzNew", "fzNewKey", std::nullopt, file));
    check(platform::getProfileString("fzNew", "fzNewKey", "gone", 64, file) == "gone");
    onlyChanged("fzNew", "fzNewKey", "\x01"); // the snapshot's default

    // A write to a name the input uses changes that value only.
    before = snapshot();
    const std::string& s0 = sections.front();
    const std::string& k0 = keys.front();
    if (platform::writeProfileString(s0, k0, "fresh", file)) {
        check(platform::getProfileString(s0, k0, "", 64, file) == "fresh");
        onlyChanged(s0, k0, "fresh");
    }
    return 0;
}
