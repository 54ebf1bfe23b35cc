// Start-up recovery of recordings left without their record.
#include "messages/recovery.h"

#include "config/programdir.h"
#include "gen/wavfile.h"
#include "messages/infotext.h"
#include "messages/store.h"
#include "platform/base/log.h"
#include "platform/files/files.h"

#include <algorithm>
#include <dirent.h>
#include <string>

namespace messages {

namespace {

void log(const std::string& text) {
    platform::logLine("store", text);
}

// The names in `dir` of the temporaries a record write leaves when it is
// killed: ".tmp-" + record name + "-" + six characters.
std::vector<std::string> recordTemporaries(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return out;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        const std::size_t txt = n.find(".txt-");
        if (n.rfind(".tmp-icm", 0) == 0 && txt != std::string::npos && n.size() == txt + 5 + 6)
            out.push_back(n);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// A temporary that holds a whole record of ours becomes the record when
// none is there (the kill came between the write and the rename); every
// one is then removed.
void recoverTemporariesIn(const std::string& dir, std::vector<msgid>& filed) {
    for (const std::string& tmp : recordTemporaries(dir)) {
        const std::string name = tmp.substr(5, tmp.size() - 5 - 7);
        const std::string path = config::programFile(tmp);
        const std::string record = config::programFile(name);
        std::string bytes;
        const msgid id = idFromName(name);
        const bool whole = platform::readFile(path, bytes) && bytes.size() == 80 &&
                           bytes.find('\0') != std::string::npos && bytes[0] != '\0';
        if (whole && recordName(id) == name && !platform::nameTaken(record)) {
            if (writeRecord(record, bytes.substr(0, bytes.find('\0')))) {
                log("recovered the record " + name + " from " + tmp);
                filed.push_back(id);
            }
        }
        if (platform::deleteFile(path))
            log("removed " + tmp + ", left by a record write that was cut short");
    }
}

std::string storeDir() {
    return config::szCurrentDirectory[0] != '\0' ? config::szCurrentDirectory : "/";
}

} // namespace

std::vector<msgid> recoverRecordTemporaries() {
    std::vector<msgid> filed;
    recoverTemporariesIn(storeDir(), filed);
    return filed;
}

std::vector<std::string> recordingsToRecover() {
    std::string dir = config::szCurrentDirectory[0] != '\0' ? config::szCurrentDirectory : "/";
    return platform::findFiles(dir, "icm*.wav");
}

std::optional<msgid> recoverRecording(const std::string& wav) {
    const std::string base = wav.substr(0, wav.size() - 4);
    const std::string audio = config::programFile(wav);
    const std::string record = config::programFile(base + ".txt");
    const bool hasRecord = platform::nameTaken(record);
    std::int32_t rateHz = 0;
    const long long frames = repairWavHeader(audio.c_str(), rateHz);
    if (frames < 0) {
        if (!hasRecord)
            log(wav + " has no record and is not a recording of ours: left alone");
        return std::nullopt;
    }
    if (hasRecord)
        return std::nullopt;
    const msgid id = idFromName(wav);
    if (recordName(id) != base + ".txt") {
        log(wav + " has no record and its name is not a message id: left alone");
        return std::nullopt;
    }
    const int seconds = static_cast<int>(frames / rateHz);
    std::string text = infoStart(id, recoveredCaller);
    appendPiece(text, lengthPiece(seconds));
    if (!writeRecord(record, text)) {
        log("cannot write the record of the recovered " + wav);
        return std::nullopt;
    }
    log("recovered " + wav + " (" + std::to_string(seconds) +
        " s) that was left without its record");
    return id;
}

std::vector<msgid> recoverMessages() {
    std::vector<msgid> filed;
    recoverTemporariesIn(storeDir(), filed);
    for (const std::string& wav : recordingsToRecover())
        if (std::optional<msgid> id = recoverRecording(wav))
            filed.push_back(*id);
    std::sort(filed.begin(), filed.end());
    return filed;
}

} // namespace messages
