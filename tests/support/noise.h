// White noise for audio tests, the same for the same seed. Header-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace testsupport {

// `n` 16-bit samples uniform in [-amplitude, amplitude], drawn from `seed`.
inline std::vector<std::int16_t> noise(std::size_t n, int amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-amplitude, amplitude);
    std::vector<std::int16_t> v(n);
    for (auto& x : v)
        x = static_cast<std::int16_t>(d(rng));
    return v;
}

} // namespace testsupport
