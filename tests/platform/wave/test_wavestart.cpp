// The sound card's devices are enumerated at their first use, not when the
// wave system is made: a window starts without PortAudio and what ALSA's
// plugins bring, and a call device registered first still gets an id after
// the sound card's.
#include "platform/wave/wave.h"

#include "platform/eventloop/virtualloop.h"
#include "platform/wave/wavedevice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

bool mapped(const std::string& library) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(library) != std::string::npos)
            return true;
    return false;
}

struct idledevice final : platform::wavedevice {
    platform::waveerr open(std::shared_ptr<platform::waveport>,
                           std::unique_ptr<platform::wavestream>&) override {
        return platform::waveerr::error;
    }
};

TEST(wavesystemstart, TheSoundCardLoadsAtTheFirstUseAndCallDevicesComeAfterIt) {
    // Each test runs in a process of its own: nothing loaded PortAudio yet.
    ASSERT_FALSE(mapped("libportaudio.so"));
    platform::virtualloop loop;
    platform::waveconfig card;
    card.backend = platform::waveconfig::kind::soundcard;
    platform::wavesystem waves(loop, card);
    EXPECT_FALSE(mapped("libportaudio.so")) << "loaded before any device was asked for";

    // A call's device as the first use: the sound card is enumerated first.
    unsigned id = waves.registerDevice(platform::wavedir::output, "call 1 out",
                                       std::make_shared<idledevice>());
    EXPECT_TRUE(mapped("libportaudio.so"));
    EXPECT_EQ(id, waves.soundCardCount(platform::wavedir::output));
    EXPECT_EQ(waves.deviceName(platform::wavedir::output, id), "call 1 out");
    EXPECT_EQ(waves.deviceCount(platform::wavedir::output), id + 1);
}

} // namespace
