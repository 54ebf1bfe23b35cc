// What the convert and line commands share: the conversion of one WAV file
// through the sound library's own chain (high-pass filter at the file's
// rate, rate conversion, format conversion) into a WAV file written by the
// library's own writer, and the names of the six formats.
#pragma once

#include "gen/gensnd.h"

#include <cstdint>
#include <optional>
#include <string>

namespace convertfile {

// The steps to apply; absent ones are skipped.
struct steps {
    std::optional<std::int32_t> highpassHz; // cut-off of the telephone filter
    std::optional<std::int32_t> rateHz;     // target rate
    std::optional<sft> format;              // target format
};

// "M8" .. "S32" for the six formats, "?" otherwise.
const char* formatName(sft f);
// The format named `name`, if it is one of the six.
std::optional<sft> formatFromName(const std::string& name);
// A whole number of hertz, 1 to 2^31 - 1.
std::optional<std::int32_t> parseHz(const std::string& text);

// Converts `in` to `out` (the command's name `cmd` opens each message).
// Reads 4096 frames at a time until the source's end test holds and writes
// only the valid frames of the last block. The output goes to a temporary
// file beside `out` that replaces `out` only when everything was written, so
// a failure leaves an existing `out` as it was (and `out` may be `in`).
// Returns the exit status: 0, or 1 with one line on stderr.
int run(const char* cmd, const std::string& in, const std::string& out, const steps& s);

} // namespace convertfile
