// The per-message details file beside each record.
#include "messages/msgdetails.h"

#include <cerrno>
#include <unistd.h>

#include "config/programdir.h"
#include "messages/infotext.h"
#include "messages/store.h"
#include "platform/files/files.h"

namespace messages {

namespace {

// Enough for four values at their size; anything longer is not ours.
constexpr std::size_t maxFileBytes = 4096;

std::string cleanValue(std::string_view v) {
    std::string out(v.substr(0, detailValueSize - 1));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

std::string withInf(std::string_view recordName) {
    std::string name(recordName);
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".txt") == 0)
        name.resize(name.size() - 4);
    return name + ".inf";
}

} // namespace

std::string detailsPath(msgid id) {
    return config::programFile("icm" + idText(id) + ".inf");
}

std::string detailsPathOf(const icmentry& e) {
    return config::programFile(withInf(e.name));
}

std::string detailsBytes(const msgdetails& d) {
    std::string out;
    auto add = [&](const char* key, const std::string& v) {
        if (!v.empty())
            out += std::string(key) + "=" + cleanValue(v) + "\n";
    };
    add("name", d.name);
    add("uri", d.uri);
    add("number", d.number);
    if (d.played)
        out += "played=1\n";
    return out;
}

msgdetails parseDetails(std::string_view bytes) {
    msgdetails d;
    bytes = bytes.substr(0, maxFileBytes);
    while (!bytes.empty()) {
        std::size_t nl = bytes.find('\n');
        std::string_view line = bytes.substr(0, nl);
        bytes = nl == std::string_view::npos ? std::string_view() : bytes.substr(nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view key = line.substr(0, eq);
        std::string value = cleanValue(line.substr(eq + 1));
        if (key == "name")
            d.name = value;
        else if (key == "uri")
            d.uri = value;
        else if (key == "number")
            d.number = value;
        else if (key == "played")
            d.played = value == "1";
    }
    return d;
}

bool writeDetails(std::string_view path, const msgdetails& d) {
    return platform::writeFileAtomic(path, detailsBytes(d), 0600, platform::linkpolicy::refuse);
}

msgdetails readDetails(std::string_view path) {
    int fd = platform::openRegularForReading(path);
    if (fd < 0)
        return {};
    std::string bytes(maxFileBytes, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    return parseDetails(bytes);
}

msgdetails readDetails(const icmentry& e) {
    return readDetails(detailsPathOf(e));
}

bool markPlayed(const icmentry& e) {
    const std::string path = detailsPathOf(e);
    msgdetails d = readDetails(path);
    if (d.played)
        return true;
    d.played = true;
    return writeDetails(path, d);
}

std::string callerDisplay(const msgdetails& d) {
    if (!d.name.empty() && !d.number.empty() && d.name != d.number)
        return d.name + " <" + d.number + ">";
    return d.name.empty() ? d.number : d.name;
}

msgcounts countMailbox(int mailbox) {
    return mailbox >= -1 && mailbox <= 9 ? countAllMailboxes()[mailbox + 1] : msgcounts{};
}

std::array<msgcounts, 11> countAllMailboxes() {
    std::array<msgcounts, 11> all{};
    for (const icmentry& e : *messageListing()) {
        const std::string text = recordTextOrDefault(e);
        const int mailbox = mailboxOfText(text);
        if (mailbox == -1 && !inMailbox(text, -1))
            continue; // "#" without a digit: in no mailbox's listing either
        if (!holdsMessage(text))
            continue; // a call that left nothing lights no lamp
        msgcounts& c = all[static_cast<std::size_t>(mailbox + 1)];
        if (readDetails(e).played)
            ++c.oldCount;
        else
            ++c.newCount;
    }
    return all;
}

} // namespace messages
