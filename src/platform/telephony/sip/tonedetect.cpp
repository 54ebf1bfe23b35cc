#include "platform/telephony/sip/tonedetect.h"

#include <cmath>
#include <numbers>

namespace platform::sip {

namespace {

constexpr unsigned framesNeeded = 20;      // 400 ms of the tone's 500 ms
constexpr double minRatio = 0.6;           // share of the frame's power at 1100 Hz
constexpr double minPower = 100.0 * 100.0; // mean square: about -50 dBm0

} // namespace

bool cngdetector::frame(const std::int16_t* samples) {
    if (found)
        return false;
    // Goertzel at 1100 Hz; with 160 samples 1100 Hz is exactly bin 22.
    static const double coef = 2.0 * std::cos(2.0 * std::numbers::pi * 1100.0 / 8000.0);
    double q1 = 0, q2 = 0, energy = 0;
    for (unsigned i = 0; i < frameSamples; ++i) {
        double x = samples[i];
        double q0 = coef * q1 - q2 + x;
        q2 = q1;
        q1 = q0;
        energy += x * x;
    }
    double tone = q1 * q1 + q2 * q2 - coef * q1 * q2;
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
