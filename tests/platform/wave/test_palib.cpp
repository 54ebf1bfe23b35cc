// PortAudio and ALSA are loaded by their versioned names when the sound card
// is first used; what cannot be loaded is named.
#include "platform/wave/palib.h"

#include <gtest/gtest.h>

#include <string>

using platform::palib;

TEST(palib, loadsTheVersionedLibrariesAndNamesWhatIsMissing) {
    EXPECT_NE(std::string(palib::portaudioName()).find("libportaudio.so."), std::string::npos);
    EXPECT_NE(std::string(palib::alsaName()).find("libasound.so."), std::string::npos);
    std::string why;
    ASSERT_NE(palib::get(&why), nullptr) << why;

    struct {
        const char* portaudio;
        const char* alsa;
        const char* named;
    } missing[] = {
        {"libkepora-no-such-portaudio.so.1", palib::alsaName(), "libkepora-no-such-portaudio.so.1"},
        {palib::portaudioName(), "libkepora-no-such-asound.so.1", "libkepora-no-such-asound.so.1"},
        // A library that loads but is not PortAudio: the first missing function.
        {palib::alsaName(), palib::alsaName(), "has no Pa_Initialize"},
    };
    for (const auto& m : missing) {
        SCOPED_TRACE(m.named);
        why.clear();
        EXPECT_EQ(palib::load(m.portaudio, m.alsa, why), nullptr);
        EXPECT_NE(why.find(m.named), std::string::npos) << why;
    }
}
