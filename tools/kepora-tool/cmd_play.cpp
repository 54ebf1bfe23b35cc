// kepora-tool play FILE [--device N]: plays a WAV file (any the program can
// read) on the sound card with the program's own player, as the main window
// plays messages and greetings. Ends when the sound has been played, or at
// Ctrl-C.
#include "gen/gensnd.h"
#include "gen/sndplayer.h"
#include "gen/wavfile.h"
#include "platform/eventloop/qt/qteventloop.h"
#include "platform/wave/wave.h"
#include "soundcard.h"
#include "toolcommand.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

int runPlay(const std::vector<std::string>& args) {
    std::string file;
    int device = 0;
    std::vector<std::string> none;
    if (!soundcard::parseArgs("play", args, file, device, {}, none))
        return 2;

    int argc = 1;
    char name[] = "kepora-tool";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    platform::qteventloop loop;
    sndsrc* src = openWavFileSource(file.c_str());
    if (!src) {
        std::fprintf(stderr, "kepora-tool: play: cannot open %s as a WAV file\n", file.c_str());
        return 1;
    }
    platform::wavesystem waves(loop, platform::waveconfig::fromEnvironment());
    std::string devName;
    if (!soundcard::checkDevice("play", waves, platform::wavedir::output, device, devName)) {
        delete src;
        return 1;
    }
    double seconds = src->rate > 0 ? static_cast<double>(src->len) / src->rate : 0;
    sndplayer player(loop, waves);
    player.device = static_cast<std::int8_t>(device);
    if (!player.start(src)) { // the player owns the source now, in every case
        std::fprintf(stderr,
                     "kepora-tool: play: cannot play %s on %s (the device could not be opened "
                     "for its format)\n",
                     file.c_str(), devName.c_str());
        return 1;
    }
    std::printf("playing %s (%.1f s) on %s\n", file.c_str(), seconds, devName.c_str());
    std::fflush(stdout);

    soundcard::catchInterrupt();
    platform::targetid watch = loop.createTarget([&](unsigned msg, std::uintptr_t, std::intptr_t) {
        if (msg == platform::msgTimer && (player.state == 0 || soundcard::interrupted)) {
            player.stop();
            loop.quit(0);
        }
        return std::intptr_t{0};
    });
    loop.setTimer(watch, 1, 50);
    loop.run();
    loop.destroyTarget(watch);
    return soundcard::interrupted ? 130 : 0;
}

const toolcommand play("play", "FILE [--device N]", runPlay);

} // namespace
