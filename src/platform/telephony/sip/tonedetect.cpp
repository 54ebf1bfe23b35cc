#include "platform/telephony/sip/tonedetect.h"

#include <array>
#include <cmath>
#include <numbers>

namespace platform::sip {

namespace {

constexpr unsigned framesNeeded = 20;      // 400 ms of the tone's 500 ms
constexpr double minRatio = 0.6;           // share of the frame's power at 1100 Hz
constexpr double minPower = 100.0 * 100.0; // mean square: about -50 dBm0

// With 160 samples at 8000 Hz, 1100 Hz is exactly bin 22, so the frame's
// power at 1100 Hz is |sum x[n] e^(-i 2 pi 22 n / 160)|^2: two dot products
// with fixed tables (the same quantity a Goertzel filter yields, without its
// serial recurrence).
constexpr unsigned toneBin = 22;
static_assert(toneBin * 8000 == 1100 * cngdetector::frameSamples);

struct basis {
    alignas(32) std::array<float, cngdetector::frameSamples> cosine;
    alignas(32) std::array<float, cngdetector::frameSamples> sine;
    basis() {
        for (unsigned n = 0; n < cngdetector::frameSamples; ++n) {
            double phase = 2.0 * std::numbers::pi * ((toneBin * n) % cngdetector::frameSamples) /
                           cngdetector::frameSamples;
            cosine[n] = static_cast<float>(std::cos(phase));
            sine[n] = static_cast<float>(std::sin(phase));
        }
    }
};
const basis table;

// Eight independent partial sums: a float sum may not be reordered, so one
// accumulator would be a serial chain; eight let the compiler use vectors.
constexpr unsigned lanes = 8;
static_assert(cngdetector::frameSamples % lanes == 0);

} // namespace

bool cngdetector::frame(const std::int16_t* samples) {
    if (found)
        return false;
    float re[lanes] = {}, im[lanes] = {}, sq[lanes] = {};
    for (unsigned i = 0; i < frameSamples; i += lanes) {
        for (unsigned j = 0; j < lanes; ++j) {
            float x = samples[i + j];
            re[j] += x * table.cosine[i + j];
            im[j] += x * table.sine[i + j];
            sq[j] += x * x;
        }
    }
    double r = 0, m = 0, energy = 0;
    for (unsigned j = 0; j < lanes; ++j) {
        r += re[j];
        m += im[j];
        energy += sq[j];
    }
    double tone = r * r + m * m;
    // A sine of amplitude A gives tone ~ (A N / 2)^2 and energy ~ A^2 N / 2.
    bool present =
        energy / frameSamples > minPower && tone > minRatio * energy * frameSamples / 2.0;
    run = present ? run + 1 : 0;
    if (run >= framesNeeded) {
        found = true;
        return true;
    }
    return false;
}

} // namespace platform::sip
