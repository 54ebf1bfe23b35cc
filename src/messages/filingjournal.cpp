// The filing journal of the message store.
#include "messages/filingjournal.h"

#include "config/programdir.h"
#include "platform/base/log.h"
#include "platform/files/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unistd.h>

namespace messages {

namespace {

std::string journalPath() {
    return config::programFile(filingJournalName);
}

void append(const std::string& line) {
    int fd = platform::openForAppend(journalPath(), 0600);
    if (fd < 0) {
        platform::logLine("store", "cannot write the filing journal " + journalPath() + ": " +
                                       std::strerror(errno));
        return;
    }
    // One write: a kill leaves at most the last line cut, never two mixed.
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::string hex(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool unhex(std::string_view h, std::string& out) {
    if (h.size() % 2 != 0)
        return false;
    auto value = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    out.clear();
    for (std::size_t i = 0; i < h.size(); i += 2) {
        int a = value(h[i]), b = value(h[i + 1]);
        if (a < 0 || b < 0 || (a == 0 && b == 0))
            return false;
        out += static_cast<char>(a * 16 + b);
    }
    return true;
}

std::string beginLine(const unfinishedfiling& f) {
    return std::to_string(f.id) + " B " + std::to_string(f.wParam) + " " + hex(f.text) + "\n";
}

} // namespace

void journalBegin(msgid id, int wParam, std::string_view text) {
    unfinishedfiling f;
    f.id = id;
    f.wParam = wParam;
    f.text = std::string(text.substr(0, 79));
    append(beginLine(f));
}

void journalMark(msgid id, filingstep step) {
    append(std::to_string(id) + " " + static_cast<char>(step) + "\n");
}

std::vector<unfinishedfiling> unfinishedFilings() {
    std::string bytes;
    if (!platform::readFile(journalPath(), bytes))
        return {};
    std::vector<unfinishedfiling> order;
    std::map<msgid, std::size_t> at;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            break; // a line cut by a kill
        std::string line = bytes.substr(start, end - start);
        start = end + 1;
        char kind = 0;
        unsigned long long id = 0;
        int wParam = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "%llu %c%n", &id, &kind, &used) < 2 || id > 0xffffffffULL)
            continue;
        auto mid = static_cast<msgid>(id);
        if (kind == 'B') {
            char text[200] = {};
            if (std::sscanf(line.c_str() + used, " %d %199s", &wParam, text) != 2)
                continue;
            unfinishedfiling f;
            f.id = mid;
            f.wParam = wParam;
            if (!unhex(text, f.text))
                continue;
            at[mid] = order.size();
            order.push_back(f);
            continue;
        }
        auto it = at.find(mid);
        if (it == at.end() || (kind != 'L' && kind != 'A' && kind != 'M'))
            continue;
        std::string& steps = order[it->second].steps;
        if (steps.find(kind) == std::string::npos)
            steps += kind;
    }
    std::vector<unfinishedfiling> out;
    for (const unfinishedfiling& f : order)
        if (!(f.done(filingstep::logged) && f.done(filingstep::announced) &&
              f.done(filingstep::mailed)))
            out.push_back(f);
    return out;
}

void rewriteJournal(const std::vector<unfinishedfiling>& keep) {
    if (keep.empty()) {
        if (platform::nameTaken(journalPath()))
            platform::deleteFile(journalPath());
        return;
    }
    std::string bytes;
    for (const unfinishedfiling& f : keep) {
        bytes += beginLine(f);
        for (char s : f.steps)
            bytes += std::to_string(f.id) + " " + s + "\n";
    }
    if (!platform::writeFileAtomic(journalPath(), bytes, 0600, platform::linkpolicy::refuse))
        platform::logLine("store", "cannot rewrite the filing journal " + journalPath());
}

} // namespace messages
