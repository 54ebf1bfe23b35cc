// The profile operations. The file is never cached: every call reads it
// whole, and every change writes it whole through writeFileAtomic. A write
// touches only the one line it changes (or the line it adds or removes);
// every other byte, its line ends included, goes back as it was read.
#include "platform/profile/profile.h"

#include "platform/base/fixedtext.h"
#include "platform/files/files.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr unsigned newFileMode = 0600;

std::string_view trim(std::string_view s) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && (isSpace(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// One line of the file as read: its text and the line end that followed it
// ("\n", "\r\n", or nothing for a last line without one).
struct line {
    std::string text;
    std::string end;
};

enum class kind { other, section, key };

struct parsed {
    kind what = kind::other;
    std::string_view name;   // section or key name, trimmed
    std::string_view value;  // a key's value, trimmed
    std::size_t valueAt = 0; // where a key's value starts in the line
};

parsed classify(std::string_view text, bool first) {
    parsed p;
    std::size_t lead = 0;
    // A byte-order mark left by an editor does not hide the first line.
    if (first && text.starts_with("\xEF\xBB\xBF"))
        lead = 3;
    while (lead < text.size() && (text[lead] == ' ' || text[lead] == '\t'))
        ++lead;
    if (lead >= text.size() || text[lead] == ';' || text[lead] == '#')
        return p;
    if (text[lead] == '[') {
        auto close = text.find(']', lead);
        if (close == std::string_view::npos)
            return p;
        p.what = kind::section;
        p.name = trim(text.substr(lead + 1, close - lead - 1));
        return p;
    }
    auto eq = text.find('=', lead);
    if (eq == std::string_view::npos)
        return p;
    p.name = trim(text.substr(lead, eq - lead));
    if (p.name.empty())
        return p;
    p.what = kind::key;
    p.valueAt = eq + 1;
    while (p.valueAt < text.size() && (text[p.valueAt] == ' ' || text[p.valueAt] == '\t'))
        ++p.valueAt;
    p.value = trim(text.substr(p.valueAt));
    return p;
}

std::vector<line> splitLines(const std::string& bytes) {
    std::vector<line> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        auto nl = bytes.find('\n', at);
        if (nl == std::string::npos) {
            lines.push_back({bytes.substr(at), ""});
            break;
        }
        std::size_t textEnd = nl;
        std::string end = "\n";
        if (textEnd > at && bytes[textEnd - 1] == '\r') {
            --textEnd;
            end = "\r\n";
        }
        lines.push_back({bytes.substr(at, textEnd - at), end});
        at = nl + 1;
    }
    return lines;
}

std::string joinLines(const std::vector<line>& lines) {
    std::string out;
    for (const line& l : lines)
        out.append(l.text).append(l.end);
    return out;
}

// The line end new lines get: the file's own, else "\n".
std::string lineEndOf(const std::vector<line>& lines) {
    for (const line& l : lines)
        if (!l.end.empty())
            return l.end;
    return "\n";
}

// Names that would change the file's structure if written (a key holding
// '=', a section holding ']', a line break in either) are refused.
bool validSection(std::string_view s) {
    s = trim(s);
    return !s.empty() && s.find_first_of("]\r\n") == std::string_view::npos;
}

bool validKey(std::string_view k) {
    k = trim(k);
    return !k.empty() && k.find_first_of("=\r\n") == std::string_view::npos && k.front() != '[' &&
           k.front() != ';' && k.front() != '#';
}

std::string homeDir() {
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return pw->pw_dir;
    return ".";
}

// Loads the file for a change. False when it exists but cannot be read: it
// must then not be replaced by a file holding only the change.
bool loadForChange(const std::string& path, std::vector<line>& lines) {
    std::string bytes;
    if (readFile(path, bytes)) {
        lines = splitLines(bytes);
        return true;
    }
    lines.clear();
    return !fileExists(path);
}

bool store(std::string_view file, const std::string& path, const std::vector<line>& lines) {
    if (file.find('/') == std::string_view::npos && !makeDirs(configDir()))
        return false;
    return writeFileAtomic(path, joinLines(lines), newFileMode);
}

} // namespace

std::string configDir() {
    // Relative values are to be ignored, as the base directory rules say.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base = xdg && xdg[0] == '/' ? std::string(xdg) : homeDir() + "/.config";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/kepora";
}

std::string profilePath(std::string_view file) {
    if (file.find('/') != std::string_view::npos)
        return std::string(file);
    return configDir() + "/" + std::string(file);
}

std::string getProfileString(std::string_view section, std::string_view key, std::string_view def,
                             std::size_t bufferSize, std::string_view file) {
    std::string bytes;
    if (!readFile(profilePath(file), bytes))
        return cutToBuffer(def, bufferSize);
    section = trim(section);
    key = trim(key);
    std::vector<line> lines = splitLines(bytes);
    bool inSection = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        parsed p = classify(lines[i].text, i == 0);
        if (p.what == kind::section)
            inSection = sameName(p.name, section);
        else if (p.what == kind::key && inSection && sameName(p.name, key))
            return cutToBuffer(p.value, bufferSize);
    }
    return cutToBuffer(def, bufferSize);
}

bool writeProfileString(std::string_view section, std::string_view key,
                        std::optional<std::string_view> value, std::string_view file) {
    if (!validSection(section) || !validKey(key))
        return false;
    section = trim(section);
    key = trim(key);
    const std::string path = profilePath(file);
    std::vector<line> lines;
    if (!loadForChange(path, lines))
        return false;

    std::string text;
    if (value) {
        text = std::string(*value);
        for (char& c : text)
            if (c == '\r' || c == '\n')
                c = ' ';
    }

    bool inSection = false, sectionSeen = false, changed = false;
    std::size_t firstEnd = 0; // where a new key goes in the first matching section
    bool firstDone = false;   // the first matching section has ended
    for (std::size_t i = 0; i < lines.size();) {
        parsed p = classify(lines[i].text, i == 0);
        if (p.what == kind::section) {
            if (inSection)
                firstDone = true;
            inSection = sameName(p.name, section);
            if (inSection && !sectionSeen) {
                sectionSeen = true;
                firstEnd = i + 1;
            }
            ++i;
            continue;
        }
        if (p.what != kind::key || !inSection) {
            ++i;
            continue;
        }
        if (!firstDone)
            firstEnd = i + 1;
        if (!sameName(p.name, key)) {
            ++i;
            continue;
        }
        if (!value) {
            // Every copy goes, or a later duplicate would show through.
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            changed = true;
            continue;
        }
        std::string replaced = lines[i].text.substr(0, p.valueAt) + text;
        if (replaced == lines[i].text)
            return true;
        lines[i].text = replaced;
        return store(file, path, lines);
    }
    if (!value)
        return changed ? store(file, path, lines) : true;

    const std::string end = lineEndOf(lines);
    line entry{std::string(key) + "=" + text, end};
    if (sectionSeen) {
        if (firstEnd > 0 && lines[firstEnd - 1].end.empty())
            lines[firstEnd - 1].end = end;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(firstEnd), entry);
        return store(file, path, lines);
    }
    if (!lines.empty()) {
        if (lines.back().end.empty())
            lines.back().end = end;
        if (!trim(lines.back().text).empty())
            lines.push_back({"", end});
    }
    lines.push_back({"[" + std::string(section) + "]", end});
    lines.push_back(entry);
    return store(file, path, lines);
}

bool deleteProfileSection(std::string_view section, std::string_view file) {
    section = trim(section);
    const std::string path = profilePath(file);
    std::vector<line> lines;
    if (!loadForChange(path, lines))
        return false;
    // A section's lines run from its header to its last key; comments and
    // blank lines after that belong to what follows.
    std::vector<line> kept;
    bool changed = false;
    std::size_t i = 0;
    while (i < lines.size()) {
        parsed p = classify(lines[i].text, i == 0);
        if (p.what != kind::section || !sameName(p.name, section)) {
            kept.push_back(std::move(lines[i++]));
            continue;
        }
        changed = true;
        std::size_t last = i; // the header, or the section's last key
        std::size_t j = i + 1;
        for (; j < lines.size(); ++j) {
            parsed q = classify(lines[j].text, false);
            if (q.what == kind::section)
                break;
            if (q.what == kind::key)
                last = j;
        }
        i = last + 1;
    }
    if (!changed)
        return true;
    return store(file, path, kept);
}

} // namespace platform
