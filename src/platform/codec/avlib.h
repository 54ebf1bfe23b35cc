// The libavcodec and libavutil functions the codec manager calls, resolved
// from the shared libraries when the first compressed WAV is opened rather
// than by the dynamic loader at start: those libraries and the dozens they
// pull in are only needed for compressed audio, and loading them costs every
// start of the program and of kepora-tool some milliseconds and megabytes.
//
// The libraries are opened by their versioned names (the ABI the program was
// built against, e.g. libavcodec.so.59), never by the unversioned
// development link. Loading happens once per process; a failure is logged
// once and remembered, and every later open of a compressed WAV fails at once.
#pragma once

#include "platform/base/dynlib.h"

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

namespace platform {

struct avlib {
    // libavutil
    decltype(&::av_log_set_level) log_set_level;
    decltype(&::av_mallocz) mallocz;
    decltype(&::av_frame_alloc) frame_alloc;
    decltype(&::av_frame_free) frame_free;
    decltype(&::av_frame_unref) frame_unref;
    decltype(&::av_channel_layout_default) channel_layout_default;
    decltype(&::av_sample_fmt_is_planar) sample_fmt_is_planar;
    // libavcodec
    decltype(&::avcodec_find_decoder) find_decoder;
    decltype(&::avcodec_alloc_context3) alloc_context3;
    decltype(&::avcodec_free_context) free_context;
    decltype(&::avcodec_open2) open2;
    decltype(&::avcodec_flush_buffers) flush_buffers;
    decltype(&::avcodec_send_packet) send_packet;
    decltype(&::avcodec_receive_frame) receive_frame;
    decltype(&::av_packet_alloc) packet_alloc;
    decltype(&::av_packet_free) packet_free;
    decltype(&::av_packet_unref) packet_unref;
    decltype(&::av_new_packet) new_packet;

    // The process's libraries, loaded at the first call (thread-safe), by the
    // versioned names the build found. Null when they cannot be loaded; the
    // reason (which library, the loader's message) was logged at the first
    // call and is in `why` when given. The libraries stay loaded.
    static const avlib* get(std::string* why = nullptr);

    // Loads from the named libraries (for tests and for get()). Null with
    // `why` set when a library does not load or lacks a function; whatever
    // was opened is closed again.
    static std::unique_ptr<avlib> load(const char* avutilName, const char* avcodecName,
                                       std::string& why);

    // The names get() loads.
    static const char* avutilName();
    static const char* avcodecName();

    ~avlib();
    avlib() = default;
    avlib(const avlib&) = delete;
    avlib& operator=(const avlib&) = delete;

private:
    dynlib avutil; // in the order opened, closed the other way round
    dynlib avcodec;
};

} // namespace platform
