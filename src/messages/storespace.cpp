// The free-space rule of the message store.
#include "messages/storespace.h"

#include "config/programdir.h"
#include "platform/base/log.h"
#include "platform/files/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace messages {

namespace {

bool lowSpace = false;   // the last check found too little room
std::string faultReason; // why the last call could not create its recording; empty: it could
std::function<void(const std::string&)> faultListener;

std::string directory() {
    return config::szCurrentDirectory[0] != '\0' ? std::string(config::szCurrentDirectory) : "/";
}

} // namespace

bool roomToRecord() {
    long long free = platform::freeBytes(directory());
    bool low = free >= 0 && free < lowSpaceBytes;
    if (low != lowSpace) {
        if (low)
            platform::logLine("store", "only " + std::to_string(free / 1024) + " KiB free in " +
                                           directory() + " (less than " +
                                           std::to_string(lowSpaceMinutes) +
                                           " minutes of recording): calls are answered but "
                                           "not recorded until there is room again");
        else
            platform::logLine("store",
                              "there is room in " + directory() + " again: messages are recorded");
        lowSpace = low;
    }
    return !low;
}

std::string statusText() {
    if (!faultReason.empty())
        return "Calls are answered but not recorded: the message folder cannot be written (" +
               faultReason + ")";
    if (!lowSpace)
        return {};
    return "Disk almost full: calls are answered but not recorded";
}

void noteRecordFault(const std::string& why) {
    const std::string reason = why.empty() ? std::string("unknown error") : why;
    if (reason == faultReason)
        return;
    faultReason = reason;
    const std::string text = "messages cannot be recorded in " + directory() + " (" + reason +
                             "): calls are answered with the greeting and the goodbye, without "
                             "the tone, until a recording can be made again";
    platform::logLine("store", text);
    if (faultListener)
        faultListener(text);
}

void noteRecordingWorks() {
    if (faultReason.empty())
        return;
    faultReason.clear();
    platform::logLine("store", "messages can be recorded in " + directory() + " again");
}

const std::string& recordFault() {
    return faultReason;
}

void setRecordFaultListener(std::function<void(const std::string& text)> listener) {
    faultListener = std::move(listener);
}

bool checkStoreWritable() {
    // A file really made says more than the mode bits (a read-only file
    // system, or root, for whom access(2) allows everything). Our
    // temporaries' prefix keeps it out of every listing.
    std::string dir = directory();
    std::string probe = dir + "/.tmp-probe-XXXXXX";
    errno = 0;
    int fd = platform::writeAllowed() ? ::mkostemp(probe.data(), O_CLOEXEC) : -1;
    if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.c_str());
        return true;
    }
    platform::logLine("store", "the program directory " + dir + " cannot be written (" +
                                   std::strerror(errno != 0 ? errno : EIO) +
                                   "): no message can be recorded or filed");
    return false;
}

} // namespace messages
