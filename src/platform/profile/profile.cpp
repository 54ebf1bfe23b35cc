// The profile operations. Every change reads the file whole and writes it
// whole through writeFileAtomic. A write touches only the one line it changes
// (or the line it adds or removes); every other byte, its line ends included,
// goes back as it was read.
//
// Settings are read at the point of use, some of them every second, so a
// read keeps what it last read of each file (the bytes and the keys found in
// them) and reuses it only when the file's identity, size and times show it
// unchanged: st_dev, st_ino, st_size, st_mtim and st_ctim of a fresh stat()
// must equal those taken by fstat() on the descriptor the bytes came from.
// Another writer (an editor, the tool) always changes at least one of them,
// except within one tick of the kernel's coarse file clock: two changes in
// one tick leave the times alone. So a read whose file changed (ctime) less
// than a second (settleTimeSeconds) before the read began is not kept; the
// next read goes to the disk again, until the file has settled. The cache
// holds a few paths, the oldest going first, behind a mutex; callers cannot
// tell it is there.
#include "platform/profile/profile.h"

#include "platform/base/fixedtext.h"
#include "platform/base/log.h"
#include "platform/files/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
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

// ---- The read cache ----

constexpr std::size_t cachedPaths = 16;
// How long a file must have been left alone before what was read of it is
// trusted: well above the kernel's file-time tick (a few ms).
constexpr long settleTimeSeconds = 1;

std::atomic<long> clockShiftSeconds{0};
std::atomic<std::uint64_t> diskReads{0};

// What identifies one content of a file: a change by anyone alters one of
// these, but for two changes in one tick of the file clock.
struct fileid {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtim{};
    timespec ctim{};
};

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool sameFile(const fileid& a, const fileid& b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && sameTime(a.mtim, b.mtim) &&
           sameTime(a.ctim, b.ctim);
}

fileid idOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Whether a file last changed at `ctim` can no longer have changed unseen
// since a read that began at `readAt`: the change lies a settle time before
// it (a ctime in the future, from a skewed clock, never settles).
bool settled(const timespec& ctim, const timespec& readAt) {
    if (readAt.tv_sec - ctim.tv_sec != settleTimeSeconds)
        return readAt.tv_sec - ctim.tv_sec > settleTimeSeconds;
    return readAt.tv_nsec >= ctim.tv_nsec;
}

// One key line of a file, as read: views into the snapshot's bytes.
struct keyline {
    std::string_view section; // the section it is in, trimmed
    std::string_view key;     // trimmed
    std::string_view value;   // trimmed
};

// A file's bytes with its keys in file order; keys before the first section
// belong to none and are left out. Never moved once built: the views point
// into `bytes`.
struct snapshot {
    explicit snapshot(std::string b) : bytes(std::move(b)) {
        bool inSection = false;
        std::string_view section;
        std::string_view all(bytes);
        std::size_t at = 0;
        for (bool first = true; at < all.size(); first = false) {
            auto nl = all.find('\n', at);
            std::size_t textEnd = nl == std::string_view::npos ? all.size() : nl;
            std::size_t next = nl == std::string_view::npos ? all.size() : nl + 1;
            if (nl != std::string_view::npos && textEnd > at && all[textEnd - 1] == '\r')
                --textEnd;
            parsed p = classify(all.substr(at, textEnd - at), first);
            if (p.what == kind::section) {
                inSection = true;
                section = p.name;
            } else if (p.what == kind::key && inSection) {
                keys.push_back({section, p.name, p.value});
            }
            at = next;
        }
    }
    snapshot(const snapshot&) = delete;
    snapshot& operator=(const snapshot&) = delete;

    // The first value of `key` in a section named `section`, if any.
    std::optional<std::string_view> find(std::string_view sectionName,
                                         std::string_view keyName) const {
        for (const keyline& k : keys)
            if (sameName(k.key, keyName) && sameName(k.section, sectionName))
                return k.value;
        return std::nullopt;
    }

    const std::string bytes;
    std::vector<keyline> keys;
};

struct cacheentry {
    std::string path; // as profilePath() gave it
    fileid id;        // of the file `content` was read from
    std::shared_ptr<const snapshot> content;
};

// The cache proper. Entries are in the order they were read, oldest first.
struct readcache {
    std::mutex lock;
    std::vector<cacheentry> entries;

    // The content kept for `path`, if the file is still `now`.
    std::shared_ptr<const snapshot> lookup(const std::string& path, const fileid& now) {
        std::lock_guard<std::mutex> hold(lock);
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const cacheentry& e) { return e.path == path; });
        if (it == entries.end())
            return nullptr;
        if (sameFile(it->id, now))
            return it->content;
        entries.erase(it);
        return nullptr;
    }

    void keep(const std::string& path, const fileid& id, std::shared_ptr<const snapshot> content) {
        std::lock_guard<std::mutex> hold(lock);
        std::erase_if(entries, [&](const cacheentry& e) { return e.path == path; });
        if (entries.size() >= cachedPaths)
            entries.erase(entries.begin());
        entries.push_back({path, id, std::move(content)});
    }

    void forget(const std::string& path) {
        std::lock_guard<std::mutex> hold(lock);
        std::erase_if(entries, [&](const cacheentry& e) { return e.path == path; });
    }
};

readcache& cache() {
    static readcache c;
    return c;
}

bool nameExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Settings files that exist but cannot be read, each logged once until it
// can be read again.
struct unreadablefiles {
    std::mutex lock;
    std::vector<std::string> paths;
};

unreadablefiles& unreadable() {
    static unreadablefiles u;
    return u;
}

void reportUnreadable(const std::string& path, int why) {
    {
        std::lock_guard<std::mutex> hold(unreadable().lock);
        auto& paths = unreadable().paths;
        if (std::find(paths.begin(), paths.end(), path) != paths.end())
            return;
        paths.push_back(path);
    }
    std::string reason = why == EINVAL ? "not a regular file" : std::strerror(why);
    logLine("profile", "cannot read " + path + " (" + reason + "): its defaults apply");
}

void readableAgain(const std::string& path) {
    std::lock_guard<std::mutex> hold(unreadable().lock);
    std::erase(unreadable().paths, path);
}

timespec readClock() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec += clockShiftSeconds.load(std::memory_order_relaxed);
    return now;
}

// Reads a whole file and, from the same descriptor, what identifies the
// content read. `stable` is false when that content may not be kept: not a
// regular file, or its size changed while it was being read. A file of
// any size is kept: reading a big one again at every use would cost far more
// than holding it.
bool readWithId(const std::string& path, std::string& bytes, fileid& id, bool& stable) {
    stable = false;
    diskReads.fetch_add(1, std::memory_order_relaxed);
    struct stat st {};
    if (!readFile(path, bytes, &st))
        return false;
    id = idOf(st);
    stable = S_ISREG(st.st_mode) && bytes.size() == static_cast<std::size_t>(st.st_size);
    return true;
}

// The content of `path` now: what the cache holds when the file is provably
// unchanged since, else read from the disk (and kept when it has settled).
// Null when the file cannot be read.
std::shared_ptr<const snapshot> contentOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        cache().forget(path);
    } else if (auto kept = cache().lookup(path, idOf(st))) {
        return kept;
    }
    // The clock is read before the file: a change after this moment gets a
    // ctime no older than one tick before it.
    const timespec readAt = readClock();
    std::string bytes;
    fileid id;
    bool stable = false;
    if (!readWithId(path, bytes, id, stable)) {
        int why = errno;
        cache().forget(path);
        if (nameExists(path))
            reportUnreadable(path, why);
        return nullptr;
    }
    readableAgain(path);
    auto content = std::make_shared<const snapshot>(std::move(bytes));
    if (stable && settled(id.ctim, readAt))
        cache().keep(path, id, content);
    else
        cache().forget(path);
    return content;
}

bool store(std::string_view file, const std::string& path, const std::vector<line>& lines) {
    if (file.find('/') == std::string_view::npos && !makeDirs(configDir()))
        return false;
    bool written = writeFileAtomic(path, joinLines(lines), newFileMode);
    // A write renames a new file in, which the next read would notice; the
    // entry goes anyway, so that nothing of the old content outlives it.
    cache().forget(path);
    return written;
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
    auto content = contentOf(profilePath(file));
    if (!content)
        return cutToBuffer(def, bufferSize);
    if (auto value = content->find(trim(section), trim(key)))
        return cutToBuffer(*value, bufferSize);
    return cutToBuffer(def, bufferSize);
}

void setProfileCacheClockShift(long seconds) {
    clockShiftSeconds.store(seconds, std::memory_order_relaxed);
}

std::uint64_t profileDiskReads() {
    return diskReads.load(std::memory_order_relaxed);
}

namespace {

// Sets (or with no value deletes) [section] key in `lines`; true when they
// changed.
bool setKey(std::vector<line>& lines, std::string_view section, std::string_view key,
            std::optional<std::string_view> value) {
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
            return false;
        lines[i].text = replaced;
        return true;
    }
    if (!value)
        return changed;

    const std::string end = lineEndOf(lines);
    line entry{std::string(key) + "=" + text, end};
    if (sectionSeen) {
        if (firstEnd > 0 && lines[firstEnd - 1].end.empty())
            lines[firstEnd - 1].end = end;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(firstEnd), entry);
        return true;
    }
    if (!lines.empty()) {
        if (lines.back().end.empty())
            lines.back().end = end;
        if (!trim(lines.back().text).empty())
            lines.push_back({"", end});
    }
    lines.push_back({"[" + std::string(section) + "]", end});
    lines.push_back(entry);
    return true;
}

} // namespace

bool writeProfileString(std::string_view section, std::string_view key,
                        std::optional<std::string_view> value, std::string_view file) {
    return writeProfileKeys(section, {{key, value}}, file);
}

bool writeProfileKeys(std::string_view section, const std::vector<profilekey>& keys,
                      std::string_view file) {
    if (!validSection(section))
        return false;
    for (const profilekey& k : keys)
        if (!validKey(k.key))
            return false;
    section = trim(section);
    const std::string path = profilePath(file);
    std::vector<line> lines;
    if (!loadForChange(path, lines))
        return false;
    bool changed = false;
    for (const profilekey& k : keys)
        changed = setKey(lines, section, trim(k.key), k.value) || changed;
    return changed ? store(file, path, lines) : true;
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
