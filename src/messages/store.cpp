// The record files of the message store.
#include "messages/store.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include "config/programdir.h"
#include "messages/infotext.h"
#include "messages/listingcache.h"
#include "messages/msgdetails.h"
#include "platform/base/fixedtext.h"
#include "platform/files/files.h"

namespace messages {

namespace {

std::string programDir() {
    std::string dir = config::szCurrentDirectory;
    return dir.empty() ? "/" : dir;
}

// Runs `change` (which adds or removes the record file at `path`) and keeps
// the store's listing in step when the record is one of the program
// directory's.
template <class F> bool changeRecord(std::string_view path, bool adds, F change) {
    const std::size_t slash = path.rfind('/');
    const std::string dir(slash == std::string_view::npos ? std::string_view(".")
                          : slash == 0                    ? std::string_view("/")
                                                          : path.substr(0, slash));
    const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (dir != programDir() || !listingcache::isRecordName(name))
        return change();
    listingcache& cache = storeListing();
    listingcache::change c = cache.before(dir);
    bool done = change();
    // A failed change may still have done something (a partial delete): the
    // next listing looks again.
    cache.after(done ? c : listingcache::change{}, dir, name, adds);
    return done;
}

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
    return changeRecord(path, true, [&] {
        return platform::writeFileAtomic(path, recordBytes(text), 0600,
                                         platform::linkpolicy::refuse);
    });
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

std::shared_ptr<const std::vector<icmentry>> messageListing() {
    return storeListing().get(programDir());
}

std::vector<icmentry> listMessages() {
    return *messageListing();
}

std::vector<icmentry> listMailbox(int mailbox) {
    std::vector<icmentry> out;
    for (const icmentry& e : *messageListing())
        if (inMailbox(recordTextOrDefault(e), mailbox))
            out.push_back(e);
    return out;
}

void deleteMessage(msgid id) {
    const std::string record = recordPath(id);
    changeRecord(record, false, [&] { return platform::deleteFile(record); });
    platform::deleteFile(audioPath(id));
    platform::deleteFile(detailsPath(id));
}

void deleteMessage(const icmentry& e) {
    const std::string record = recordPathOf(e);
    changeRecord(record, false, [&] { return platform::deleteFile(record); });
    platform::deleteFile(audioPathOf(e));
    platform::deleteFile(detailsPathOf(e));
}

void deleteMessage(const icmentry& e, const std::function<bool(const std::string& path)>& remove) {
    auto gone = [&](const std::string& path) {
        return (remove && remove(path)) || platform::deleteFile(path);
    };
    const std::string record = recordPathOf(e);
    changeRecord(record, false, [&] { return gone(record); });
    gone(audioPathOf(e));
    // Only when there is one: a trash entry of nothing is no help.
    if (platform::nameTaken(detailsPathOf(e)))
        gone(detailsPathOf(e));
}

std::string audioPathOf(const icmentry& e) {
    return config::programFile(withWav(e.name));
}
std::string recordPathOf(const icmentry& e) {
    return config::programFile(e.name);
}

} // namespace messages
