// kepora-tool record FILE [--device N] [--seconds S]: records a greeting from
// the sound card with the program's own recorder, as the greeting dialog
// does: 8000 Hz 16-bit mono, starting when the input rises above -25 dB (with
// the 0.1 s before it), ending at Ctrl-C or after S seconds of recording, cut
// 0.1 s after the last loud moment.
#include "gen/gensnd.h"
#include "gen/sndinntf.h"
#include "gen/sndrec.h"
#include "gen/wavfile.h"
#include "platform/eventloop/qt/qteventloop.h"
#include "platform/files/files.h"
#include "platform/wave/wave.h"
#include "soundcard.h"
#include "toolcommand.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

constexpr levdb greetingThreshold = -25;

// What the recorder writes to and destroys when it stops, while the file's
// writer stays with the command: only the writer's error after its last
// frames have reached the file says whether the recording was saved.
struct keptsink final : sndsnk {
    wavfoutpcm& file;

    explicit keptsink(wavfoutpcm& f) : file(f) {
        pos = f.pos;
        rate = f.rate;
        fmt = f.fmt;
    }
    bool Error() const override { return file.Error(); }
    void write(const snd* buf, std::uint16_t frames) override {
        file.write(buf, frames);
        pos = file.pos;
    }
    bool canSeek() const override { return file.canSeek(); }
    void seek(std::int32_t frame) override {
        file.seek(frame);
        pos = file.pos;
    }
};

// Shows the recorder's progress; the end of the recording ends the loop.
struct progress final : sndinntf {
    platform::qteventloop& loop;
    bool tty = isatty(STDOUT_FILENO) != 0;
    int shownTenths = -1;

    explicit progress(platform::qteventloop& l) : loop(l) {}

    void sintf_wait() override {
        std::printf("waiting for sound (Ctrl-C to stop)...\n");
        std::fflush(stdout);
    }
    void sintf_rec() override {
        std::printf("recording...\n");
        std::fflush(stdout);
    }
    void sintf_time(sndtime t, levdbstereo levels) override {
        int tenths = static_cast<int>((static_cast<long long>(t) * 10) >> 14);
        if (!tty || t == 0 || tenths == shownTenths)
            return;
        shownTenths = tenths;
        std::printf("\r  %5.1f s  level %+4d dB ", tenths / 10.0,
                    std::max<int>(levels.left, levels.right));
        std::fflush(stdout);
    }
    void sintf_stop() override {
        if (tty && shownTenths >= 0)
            std::printf("\n");
        loop.quit(0);
    }
};

int runRecord(const std::vector<std::string>& args) {
    std::string file;
    int device = 0;
    std::vector<std::string> values;
    if (!soundcard::parseArgs("record", args, file, device, {"--seconds"}, values))
        return 2;
    sndtime maxTime = 2147483647;
    if (!values[0].empty()) {
        char* end = nullptr;
        double s = std::strtod(values[0].c_str(), &end);
        if (*end || !(s > 0) || s > 131000) {
            std::fprintf(stderr, "kepora-tool: record: --seconds takes a positive number of "
                                 "seconds (at most 131000)\n");
            return 2;
        }
        maxTime = static_cast<sndtime>(s * 16384);
    }

    int argc = 1;
    char name[] = "kepora-tool";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    platform::qteventloop loop;
    platform::wavesystem waves(loop, platform::waveconfig::fromEnvironment());
    std::string devName;
    if (!soundcard::checkDevice("record", waves, platform::wavedir::input, device, devName))
        return 1;

    auto writer = std::make_unique<wavfoutpcm>(file.c_str(), 8000, M16::format);
    if (writer->Error()) {
        writer.reset();
        std::fprintf(stderr, "kepora-tool: record: cannot create %s\n", file.c_str());
        return 1;
    }
    progress show(loop);
    sndrec rec(loop, waves);
    rec.device = static_cast<std::int8_t>(device);
    rec.notify = &show;
    // The recorder owns (and destroys) the kept sink; the writer stays here.
    if (!rec.start(new keptsink(*writer), maxTime, greetingThreshold)) {
        writer.reset();
        platform::deleteFile(file);
        std::fprintf(stderr,
                     "kepora-tool: record: cannot record from %s (the device could not be "
                     "opened for 8000 Hz 16-bit mono)\n",
                     devName.c_str());
        return 1;
    }
    std::printf("recording from %s into %s\n", devName.c_str(), file.c_str());

    soundcard::catchInterrupt();
    platform::targetid watch = loop.createTarget([&](unsigned msg, std::uintptr_t, std::intptr_t) {
        if (msg == platform::msgTimer && soundcard::interrupted)
            rec.stop(); // finishes the file; its sintf_stop ends the loop
        return std::intptr_t{0};
    });
    loop.setTimer(watch, 1, 50);
    loop.run();
    loop.destroyTarget(watch);

    rec.stop(); // already stopped, unless the loop ended otherwise
    writer->flush();
    const bool failed = writer->Error();
    writer.reset(); // the final header
    if (failed) {
        std::fprintf(stderr,
                     "kepora-tool: record: writing %s failed (is the disk full?); the "
                     "recording is incomplete\n",
                     file.c_str());
        return 1;
    }
    long long bytes = platform::fileSize(file);
    double seconds = bytes > wavHeaderBytes ? (bytes - wavHeaderBytes) / 16000.0 : 0;
    if (seconds == 0)
        std::printf("no sound was heard; %s holds no audio\n", file.c_str());
    else
        std::printf("saved %s: %.1f s\n", file.c_str(), seconds);
    return 0;
}

const toolcommand record("record", "FILE [--device N] [--seconds S]", runRecord);

} // namespace
