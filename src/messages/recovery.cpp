// Start-up recovery of recordings left without their record.
#include "messages/recovery.h"

#include "config/programdir.h"
#include "gen/wavfile.h"
#include "messages/infotext.h"
#include "messages/store.h"
#include "platform/base/log.h"
#include "platform/files/files.h"

#include <string>

namespace messages {

namespace {

void log(const std::string& text) {
    platform::logLine("store", text);
}

} // namespace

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
    for (const std::string& wav : recordingsToRecover())
        if (std::optional<msgid> id = recoverRecording(wav))
            filed.push_back(*id);
    return filed;
}

} // namespace messages
