// The audio half of `line`: playback and recording on the wave devices of the
// connected call, in the line format (8000 Hz mono 16-bit).
//
// Playback keeps up to 16 buffers of 8192 bytes in circulation: 8 are queued
// while the device is paused, then each returned buffer brings one more into
// circulation until all 16 are, and is refilled itself. The script hears of
// the end only when the last queued buffer has come back. Recording writes
// each returned 4096-byte buffer to the file and measures its level; 33 silent
// buffers in a row end the call with all but two of them cut off.
//
// A header counts as queued while its flags are non-zero; the line clears
// them whenever it unprepares a header, so the late completions that follow a
// reset carry a clear done bit and are ignored.
#include "telephony/lineaudio.h"

#include "config/programdir.h"
#include "config/settingsreport.h"
#include "gen/conv.h"
#include "gen/gensnd.h"
#include "gen/rateconv.h"
#include "gen/wavfile.h"
#include "platform/base/log.h"
#include "platform/files/files.h"
#include "telephony/line.h"
#include "telephony/lineapp.h"
#include "telephony/soundcache.h"
#include "telephony/vivr.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace telephony {

namespace {

constexpr std::uint16_t outBufferFrames = outBufferBytes / 2;
constexpr std::uint16_t inBufferFrames = inBufferBytes / 2;

platform::waveformat lineFormat() {
    return platform::waveformat::pcm(1, 8000, 16);
}

void freeBuffer(linebuffer& b) {
    b.mem.reset();
    b.hdr.data = nullptr;
    b.hdr.length = 0;
    b.hdr.flags = 0;
}

bool allocBuffer(linebuffer& b, std::uint32_t bytes) {
    b.mem.reset(new (std::nothrow) std::uint8_t[bytes]);
    b.hdr.data = b.mem.get();
    b.hdr.length = b.mem ? bytes : 0;
    b.hdr.bytesRecorded = 0;
    b.hdr.flags = 0;
    return b.mem != nullptr;
}

template <std::size_t N> linebuffer* findBuffer(linebuffer (&buffers)[N], std::intptr_t header) {
    for (linebuffer& b : buffers)
        if (reinterpret_cast<std::intptr_t>(&b.hdr) == header)
            return &b;
    return nullptr;
}

} // namespace

void playPath(line* ln, const char* path) {
    if (ln == nullptr)
        return;
    sndsrc* src = path ? ln->App.sounds.open(path) : nullptr;
    if (src == nullptr)
        config::reportUnplayable(path ? path : "");
    ln->play(src);
}

void playMessage(line* ln, const char* path) {
    if (ln == nullptr)
        return;
    sndsrc* src = openLineForm(path);
    // A call that left no message has no recording: nothing to play and
    // nothing wrong. A recording that is there but unreadable is reported.
    if (src == nullptr && path && platform::fileExists(path))
        config::reportUnplayable(path);
    ln->play(src);
}

void playFile(line* ln, const char* name) {
    if (ln == nullptr)
        return;
    std::string path = config::programFile(name ? name : "");
    playPath(ln, path.c_str());
}

void line::playcompleteActive() {
    if (activeScript && callGoesOn())
        activeScript->playcomplete();
}

// ---- playback -----------------------------------------------------------------

void line::openWaveOut() {
    closeWaveIn();
    closeWaveOut();
    platform::wavehandle h = 0;
    if (waveOutId == noWaveId || App.wave.openOutput(h, static_cast<int>(waveOutId), lineFormat(),
                                                     hwnd) != platform::waveerr::ok) {
        hWaveOut = 0;
        return;
    }
    hWaveOut = h;
    App.wave.setVolume(hWaveOut, 0xFFFFFFFFu);
    for (linebuffer& b : outBuffers)
        b.hdr.flags = 0;
    App.audioChanged(*this);
}

void line::closeWaveOut() {
    playStop();
    if (hWaveOut == 0)
        return;
    App.wave.close(hWaveOut);
    hWaveOut = 0;
    App.audioChanged(*this);
}

void line::fillOutBuffer(linebuffer& b) {
    b.hdr.length = outBufferBytes;
    playSource->read(b.mem.get(), outBufferFrames);
    if (playSource->atEnd()) {
        // The valid part of the last buffer: 8192 - 2 * (pos - len) bytes.
        b.hdr.length = static_cast<std::uint32_t>(playSource->validFrames(outBufferFrames) * 2);
    }
}

bool line::queueOutBuffer(linebuffer& b) {
    if (App.wave.prepare(hWaveOut, b.hdr) != platform::waveerr::ok) {
        b.hdr.flags = 0;
        return false;
    }
    if (App.wave.queue(hWaveOut, b.hdr) != platform::waveerr::ok) {
        App.wave.unprepare(hWaveOut, b.hdr);
        b.hdr.flags = 0;
        return false;
    }
    return true;
}

bool line::anyOutQueued() const {
    for (const linebuffer& b : outBuffers)
        if (b.hdr.flags != 0)
            return true;
    return false;
}

void line::play(sndsrc* source) {
    if (hWaveIn != 0)
        recordStop();
    if (hWaveOut == 0) {
        delete source;
        playcompleteActive();
        return;
    }
    if (playSource)
        playStop();
    playSource = convertSample(convertSampleRate(source, 8000), M16::format);
    if (playSource == nullptr || playSource->Error()) {
        delete playSource;
        playSource = nullptr;
        playcompleteActive();
        return;
    }
    App.wave.pause(hWaveOut);
    nextOutBuffer = outPrimedBuffers;
    bool queuedAny = false;
    for (int i = 0; i < outBufferCount; ++i) {
        linebuffer& b = outBuffers[i];
        if (!allocBuffer(b, outBufferBytes))
            continue;
        if (i < outPrimedBuffers && !playSource->atEnd()) {
            fillOutBuffer(b);
            queuedAny |= queueOutBuffer(b);
        }
    }
    App.wave.restart(hWaveOut);
    if (!queuedAny) {
        // An empty sound (or no buffer memory) would never come back from the
        // device, and the script would wait for its end for ever.
        playStop();
        playcompleteActive();
    }
}

void line::playStop() {
    if (hWaveOut == 0 || playSource == nullptr)
        return;
    App.wave.reset(hWaveOut);
    for (linebuffer& b : outBuffers) {
        if (b.hdr.flags != 0)
            App.wave.unprepare(hWaveOut, b.hdr);
        freeBuffer(b);
    }
    nextOutBuffer = outBufferCount;
    delete playSource;
    playSource = nullptr;
}

std::intptr_t line::wmMM_WOM_DONE(std::uintptr_t handle, std::intptr_t header) {
    (void)handle;
    linebuffer* b = findBuffer(outBuffers, header);
    if (b == nullptr || (b->hdr.flags & platform::whdrDone) == 0 || hWaveOut == 0)
        return 0;
    App.wave.unprepare(hWaveOut, b->hdr);
    b->hdr.flags = 0;
    if (playSource && !playSource->atEnd()) {
        if (nextOutBuffer < outBufferCount) {
            linebuffer& n = outBuffers[nextOutBuffer];
            if (n.mem) {
                fillOutBuffer(n);
                queueOutBuffer(n);
            }
            ++nextOutBuffer;
            if (playSource->atEnd())
                return 0;
        }
        if (b->mem) {
            fillOutBuffer(*b);
            queueOutBuffer(*b);
        }
        return 0;
    }
    if (anyOutQueued())
        return 0;
    playStop();
    playcompleteActive();
    return 0;
}

// ---- recording ----------------------------------------------------------------

bool line::prepareRecording(const char* path, std::string& why) {
    dropPreparedRecording();
    // A message's recording takes a name nobody holds: never an existing
    // file, never through a link.
    auto* sink = static_cast<wavfoutpcm*>(
        openWavFileSink(path ? path : "", 8000, M16::format, wavcreate::exclusive));
    if (sink == nullptr || sink->Error()) {
        why = std::strerror(sink ? sink->failure() : ENOMEM);
        platform::logLine("line",
                          std::string("cannot record to ") + (path ? path : "") + ": " + why);
        const bool created = sink && sink->hfile != -1;
        delete sink;
        // A header that could not be written leaves an empty file of ours.
        if (created)
            platform::deleteFile(path);
        return false;
    }
    preparedSink = sink;
    preparedPath = path;
    return true;
}

void line::dropPreparedRecording() {
    if (preparedSink == nullptr)
        return;
    delete preparedSink;
    preparedSink = nullptr;
    platform::deleteFile(preparedPath);
    preparedPath.clear();
}

bool line::recordFile(const char* path) {
    // The prepared file survives the device changes below.
    sndsnk* prepared = preparedSink && preparedPath == (path ? path : "") ? preparedSink : nullptr;
    if (prepared) {
        preparedSink = nullptr;
        preparedPath.clear();
    }
    dropPreparedRecording();
    closeWaveIn();
    closeWaveOut();
    platform::wavehandle h = 0;
    if (waveInId == noWaveId || App.wave.openInput(h, static_cast<int>(waveInId), lineFormat(),
                                                   hwnd) != platform::waveerr::ok) {
        hWaveIn = 0;
        if (prepared) {
            preparedSink = prepared;
            preparedPath = path;
        }
        openWaveOut();
        return false;
    }
    hWaveIn = h;
    for (linebuffer& b : inBuffers) {
        if (!allocBuffer(b, inBufferBytes))
            continue;
        if (App.wave.prepare(hWaveIn, b.hdr) != platform::waveerr::ok ||
            App.wave.queue(hWaveIn, b.hdr) != platform::waveerr::ok) {
            App.wave.unprepare(hWaveIn, b.hdr);
            b.hdr.flags = 0;
        }
    }
    App.wave.start(hWaveIn);
    silentBuffers = 0;
    // A message's recording takes a name nobody holds: never an existing
    // file, never through a link.
    recordSink = prepared
                     ? prepared
                     : openWavFileSink(path ? path : "", 8000, M16::format, wavcreate::exclusive);
    if (recordSink == nullptr || recordSink->Error()) {
        if (recordSink)
            platform::logLine("line",
                              std::string("cannot record to ") + (path ? path : "") + ": " +
                                  std::strerror(static_cast<wavfoutpcm*>(recordSink)->failure()));
        delete recordSink;
        recordSink = nullptr;
        closeWaveIn();
        openWaveOut();
        return false;
    }
    ++recordings;
    idleSeconds = 0;
    App.audioChanged(*this);
    return true;
}

std::intptr_t line::wmMM_WIM_DATA(std::uintptr_t handle, std::intptr_t header) {
    (void)handle;
    linebuffer* b = findBuffer(inBuffers, header);
    if (b == nullptr || (b->hdr.flags & platform::whdrDone) == 0 || hWaveIn == 0)
        return 0;
    App.wave.unprepare(hWaveIn, b->hdr);
    b->hdr.flags = 0;
    if (recordSink == nullptr || !b->mem)
        return 0;
    recordSink->write(b->mem.get(), inBufferFrames);
    if (recordSink->Error()) {
        // A full disk: the recording ends with what was written, and the
        // script is told (the caller hears the goodbye).
        auto* sink = static_cast<wavfoutpcm*>(recordSink);
        int seconds = sink->pos / sink->rate;
        platform::logLine("line", "the recording ended early, a write failed: " +
                                      std::string(std::strerror(sink->failure())));
        recordStop();
        if (activeScript)
            activeScript->recordfailed(seconds);
        return 0;
    }
    if (M16::getRMSDB(b->mem.get(), inBufferFrames) < silentLevelDb) {
        if (++silentBuffers > silentBuffersToHangUp) {
            // About half a second of the silence stays in the file.
            recordSink->seek(recordSink->pos - silenceCutFrames);
            hangUp();
            return 0;
        }
    } else {
        silentBuffers = 0;
    }
    if (App.wave.prepare(hWaveIn, b->hdr) != platform::waveerr::ok ||
        App.wave.queue(hWaveIn, b->hdr) != platform::waveerr::ok) {
        App.wave.unprepare(hWaveIn, b->hdr);
        b->hdr.flags = 0;
    }
    return 0;
}

void line::tailWaveIn() {
    if (recordSink == nullptr)
        return;
    sndtime t = framesToSndTime(recordSink->pos, recordSink->rate) - 16384;
    recordSink->seek(sndTimeToFrames(t, recordSink->rate));
}

void line::closeWaveIn() {
    if (hWaveIn == 0)
        return;
    // The sink finishes the WAV header and closes the file.
    delete recordSink;
    recordSink = nullptr;
    App.wave.reset(hWaveIn);
    for (linebuffer& b : inBuffers) {
        if (b.mem)
            App.wave.unprepare(hWaveIn, b.hdr);
        freeBuffer(b);
    }
    App.wave.close(hWaveIn);
    hWaveIn = 0;
    App.audioChanged(*this);
}

void line::recordStop() {
    closeWaveIn();
    openWaveOut();
}

} // namespace telephony
