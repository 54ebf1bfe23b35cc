// An in-memory sound source for tests: frames of any of the six formats held
// in a byte vector, read like a file (silence before frame 0 and from `len`
// on), seekable, with an error flag to stand for a source that could not be
// set up. It counts its reads so that tests can see how a chain pulls.
#pragma once

#include "gen/gensnd.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace testsupport {

class memsource : public sndsrc {
public:
    // `data` holds whole frames of `format`.
    memsource(sft format, std::int32_t rateHz, std::vector<std::uint8_t> data)
        : bytes(std::move(data)) {
        fmt = format;
        rate = rateHz;
        len = static_cast<std::int32_t>(bytes.size() >> fmt.shift);
    }

    // Mono or stereo samples of any width, stored little-endian as they stand.
    template <typename Sample>
    static memsource* of(sft format, std::int32_t rateHz, const std::vector<Sample>& samples) {
        std::vector<std::uint8_t> b(samples.size() * sizeof(Sample));
        if (!b.empty())
            std::memcpy(b.data(), samples.data(), b.size());
        return new memsource(format, rateHz, std::move(b));
    }

    bool Error() const override { return failed; }

    void read(snd* buf, std::uint16_t frames) override {
        ++reads;
        auto* out = static_cast<std::uint8_t*>(buf);
        const std::size_t fb = std::size_t{1} << fmt.shift;
        for (std::size_t i = 0; i < frames; ++i) {
            std::int64_t p = std::int64_t{pos} + static_cast<std::int64_t>(i);
            if (p >= 0 && p < len)
                std::memcpy(out + i * fb, bytes.data() + static_cast<std::size_t>(p) * fb, fb);
            else
                std::memset(out + i * fb, fmt.silenceByte(), fb);
        }
        pos += frames;
    }

    void seek(std::int32_t frame) override {
        ++seeks;
        pos = frame;
    }

    bool canSeek() const override { return seekable; }

    void confirmEnd() override {
        ++confirms;
        len = static_cast<std::int32_t>(bytes.size() >> fmt.shift);
    }

    // Appends frames (as a file being recorded grows); `len` follows only
    // through confirmEnd.
    void append(const std::vector<std::uint8_t>& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
    }

    std::vector<std::uint8_t> bytes;
    bool failed = false;
    bool seekable = true;
    int reads = 0;
    int seeks = 0;
    int confirms = 0;
};

// Reads `frames` frames from `s` in pieces of `chunk` frames into one vector
// of `Sample` values (channels interleaved).
template <typename Sample>
std::vector<Sample> readAll(sndsrc& s, std::size_t frames, std::size_t chunk = 4096) {
    const std::size_t ch = s.fmt.stereo() ? 2 : 1;
    std::vector<Sample> out(frames * ch);
    std::size_t done = 0;
    while (done < frames) {
        std::size_t n = std::min(chunk, frames - done);
        s.read(out.data() + done * ch, static_cast<std::uint16_t>(n));
        done += n;
    }
    return out;
}

} // namespace testsupport
