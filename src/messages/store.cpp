// The record files of the message store.
#include "messages/store.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include "config/programdir.h"
#include "messages/infotext.h"
#include "platform/base/fixedtext.h"
#include "platform/files/files.h"

namespace messages {

namespace {

std::string withWav(std::string_view recordName) {
    std::string name(recordName);
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".txt") == 0)
        name.resize(name.size() - 4);
    return name + ".wav";
}

} // namespace

std::string recordBytes(std::string_view text) {
    std::string bytes(platform::recordSize, '\0');
    std::string_view cut = text.substr(0, platform::recordSize - 1);
    bytes.replace(0, cut.size(), cut);
    return bytes;
}

bool writeRecord(std::string_view path, std::string_view text) {
    // Records name callers: readable by the owner only. A link planted under
    // the name is refused, never replaced through.
    return platform::writeFileAtomic(path, recordBytes(text), 0600, platform::linkpolicy::refuse);
}

bool writeRecord(msgid id, std::string_view text) {
    return writeRecord(recordPath(id), text);
}

std::optional<std::string> readRecordText(std::string_view path) {
    // Only the first 80 bytes count, so a large file is never read whole; a
    // FIFO or device under the name is refused without blocking.
    int fd = platform::openRegularForReading(path);
    if (fd < 0)
        return std::nullopt;
    char buf[platform::recordSize] = {};
    std::size_t got = 0;
    while (got < sizeof buf) {
        ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    buf[sizeof buf - 1] = '\0';
    return std::string(buf); // up to the first zero byte
}

std::optional<std::string> readRecordText(msgid id) {
    return readRecordText(recordPath(id));
}

std::string recordTextOrDefault(msgid id) {
    return readRecordText(id).value_or(noInformationText);
}

std::string recordTextOrDefault(const icmentry& e) {
    return readRecordText(recordPathOf(e)).value_or(noInformationText);
}

bool listedBefore(const icmentry& a, const icmentry& b) {
    return a.name < b.name;
}

std::vector<icmentry> listMessages() {
    std::vector<icmentry> out;
    std::string dir = config::szCurrentDirectory;
    if (dir.empty())
        dir = "/";
    for (std::string& name : platform::findFiles(dir, "icm*.txt")) {
        msgid id = idFromName(name);
        out.push_back({std::move(name), id});
    }
    std::sort(out.begin(), out.end(), listedBefore);
    return out;
}

std::vector<icmentry> listMailbox(int mailbox) {
    std::vector<icmentry> out;
    for (icmentry& e : listMessages())
        if (inMailbox(recordTextOrDefault(e), mailbox))
            out.push_back(std::move(e));
    return out;
}

void deleteMessage(msgid id) {
    platform::deleteFile(recordPath(id));
    platform::deleteFile(audioPath(id));
}

void deleteMessage(const icmentry& e) {
    platform::deleteFile(recordPathOf(e));
    platform::deleteFile(audioPathOf(e));
}

std::string audioPathOf(const icmentry& e) {
    return config::programFile(withWav(e.name));
}
std::string recordPathOf(const icmentry& e) {
    return config::programFile(e.name);
}

} // namespace messages
