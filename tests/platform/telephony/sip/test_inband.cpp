// The in-band key detector runs on every call, so it must not hear keys in
// what callers say or play: ten minutes of loud speech (espeak-ng, several
// voices, speeds and pitches) and ten minutes of music (three voices of
// plucked, harmonic notes, chords included, many of them near the keypad's
// frequencies) give no key at all, while keys pressed over that speech are
// still heard. The detector is fed 20 ms frames at 8000 Hz, as calls feed it.
#include "platform/telephony/sip/dtmf.h"
#include "sipfixture.h"
#include "support/soxrun.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <re.h>
#include <rem.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

namespace siptest {
namespace {

using platform::sip::dtmfTone;

// Keys the call's detector reports for `s`.
std::string inbandKeys(const std::vector<std::int16_t>& s) {
    struct dtmf_dec* dec = nullptr;
    std::string keys;
    EXPECT_EQ(dtmf_dec_alloc(
                  &dec, 8000, 1,
                  [](char key, void* arg) { static_cast<std::string*>(arg)->push_back(key); },
                  &keys),
              0);
    for (std::size_t i = 0; i + 160 <= s.size(); i += 160)
        dtmf_dec_probe(dec, s.data() + i, 160);
    mem_deref(dec);
    return keys;
}

// The raw 16-bit samples of a file sox wrote.
std::vector<std::int16_t> readRaw(const std::string& path) {
    std::string bytes = readText(path);
    std::vector<std::int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

constexpr const char* passage =
    "Thank you for calling. Nobody can take your call at the moment, so please leave "
    "your name, your number and a short message after the tone, and we will call you "
    "back as soon as we can. If you are calling about an order, have its number ready. "
    "Our office is open from nine in the morning until half past five in the evening, "
    "Monday to Friday, and on Saturday mornings until one o'clock. One, two, three, four, "
    "five, six, seven, eight, nine, zero. Hello? Yes, hello, is anybody there? I was "
    "hoping to speak to someone about the delivery that was due on Tuesday; it has not "
    "arrived, and the tracking page still says it is on its way. Could you ring me back "
    "this afternoon, or tomorrow before noon? My number is oh two oh, seven nine four six, "
    "three one eight eight. Many thanks, and have a lovely weekend. Goodbye.";

// About ten minutes of loud speech at 8000 Hz: the passage read by several
// voices at several speeds and pitches, each peak-normalised to -1 dBFS.
std::vector<std::int16_t> speech(testsupport::scratchdir& dir) {
    struct reading {
        const char* voice;
        int wpm;
        int pitch;
    } const readings[] = {
        {"en", 170, 50}, {"en-us", 150, 30}, {"en", 210, 80},    {"de", 160, 40}, {"fr", 180, 60},
        {"es", 170, 20}, {"it", 150, 70},    {"en-us", 190, 90}, {"en", 130, 10}, {"nl", 170, 50},
        {"pt", 160, 45}, {"sv", 175, 55},    {"en", 160, 99},    {"pl", 165, 35}, {"en-us", 140, 5},
        {"de", 200, 75}, {"fr", 150, 25},    {"es", 200, 85},    {"it", 180, 40}, {"en", 190, 65},
    };
    std::vector<std::int16_t> all;
    const std::string text = dir.path("passage.txt");
    writeText(text, passage);
    int n = 0;
    for (const reading& r : readings) {
        std::string wav = dir.path("speech" + std::to_string(n) + ".wav");
        std::string raw = dir.path("speech" + std::to_string(n) + ".raw");
        ++n;
        std::string cmd = std::string("espeak-ng -v ") + r.voice + " -s " + std::to_string(r.wpm) +
                          " -p " + std::to_string(r.pitch) + " -w '" + wav + "' -f '" + text +
                          "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0)
            continue;
        if (testsupport::runSox({wav, "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer",
                                 "-t", "raw", raw, "gain", "-n", "-1"}) != 0)
            continue;
        append(all, readRaw(raw));
    }
    return all;
}

// Ten minutes of music at 8000 Hz: three voices of plucked notes with
// harmonics from a scale over three octaves (70 Hz to 1.6 kHz, so many
// notes and their overtones fall near the keypad's 697-1633 Hz), in notes of
// 1/8 to 1/2 s, often sounding together as chords, peak near -1 dBFS.
std::vector<std::int16_t> music() {
    const double rate = 8000;
    const std::size_t total = static_cast<std::size_t>(600 * rate);
    std::vector<double> mix(total, 0.0);
    std::mt19937 rng(4733);
    const int scale[] = {0, 2, 3, 5, 7, 8, 10, 12}; // a minor scale, in semitones
    for (int voice = 0; voice < 3; ++voice) {
        std::size_t at = 0;
        while (at < total) {
            double base = 110.0 * std::pow(2.0, voice - 1);
            int step = scale[rng() % 8] + 12 * static_cast<int>(rng() % 3);
            double hz = base * std::pow(2.0, step / 12.0);
            std::size_t len = static_cast<std::size_t>(rate * (0.125 * (1 + rng() % 4)));
            for (std::size_t i = 0; i < len && at + i < total; ++i) {
                double t = static_cast<double>(i) / rate;
                double env = std::exp(-3.0 * t) * std::min(1.0, t * 200);
                double v = 0;
                for (int h = 1; h <= 4; ++h)
                    if (hz * h < 3800)
                        v += std::sin(2 * M_PI * hz * h * t) / h;
                mix[at + i] += env * v;
            }
            at += len;
        }
    }
    double peak = 1e-9;
    for (double v : mix)
        peak = std::max(peak, std::abs(v));
    std::vector<std::int16_t> out(total);
    for (std::size_t i = 0; i < total; ++i)
        out[i] = static_cast<std::int16_t>(std::lround(mix[i] / peak * 29000));
    return out;
}

// `keys` pressed over `under` (100 ms tones, -7 dBm0 a tone, 1 s apart)
// from its second second on.
std::vector<std::int16_t> keysOver(std::vector<std::int16_t> under, const std::string& keys) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
        std::vector<std::int16_t> t(800);
        EXPECT_TRUE(dtmfTone(keys[k], 0, t.data(), t.size()));
        std::size_t at = 8000 * (k + 1);
        for (std::size_t i = 0; i < t.size() && at + i < under.size(); ++i)
            under[at + i] =
                static_cast<std::int16_t>(std::clamp<int>(under[at + i] / 4 + t[i], -32768, 32767));
    }
    return under;
}

TEST(inband, NoKeysInTenMinutesOfSpeechOrMusicAndKeysOverSpeechAreHeard) {
    testsupport::scratchdir dir;
    std::vector<std::int16_t> talk = speech(dir);
    ASSERT_GE(talk.size(), 8000u * 540) << "espeak-ng and sox make the speech (scripts/deps.sh)";
    EXPECT_EQ(inbandKeys(talk), "") << talk.size() / 8000 << " s of speech";
    std::vector<std::int16_t> tunes = music();
    EXPECT_EQ(inbandKeys(tunes), "") << "10 minutes of music";

    std::vector<std::int16_t> part(talk.begin(), talk.begin() + 8000 * 14);
    EXPECT_EQ(inbandKeys(keysOver(part, "0123456789*#")), "0123456789*#");
}

} // namespace
} // namespace siptest
