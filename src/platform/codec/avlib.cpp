// Resolving the libav entry points from the libraries (dynlib), so that a
// missing symbol shows here, not in the middle of a decode.
#include "platform/codec/avlib.h"

#include "platform/base/log.h"

#ifndef KEPORA_AVCODEC_SONAME
#error "the build names the libavcodec it found in KEPORA_AVCODEC_SONAME"
#endif
#ifndef KEPORA_AVUTIL_SONAME
#error "the build names the libavutil it found in KEPORA_AVUTIL_SONAME"
#endif
// The codec code reads and writes fields of AVCodecContext, AVPacket and AVFrame directly. Their
// offsets come from the headers, and libav may change them between major versions, so a mismatch
// must stop the build.
static_assert(KEPORA_AVCODEC_MAJOR == LIBAVCODEC_VERSION_MAJOR &&
                  KEPORA_AVUTIL_MAJOR == LIBAVUTIL_VERSION_MAJOR,
              "the libav headers are not those of the libraries the build found");

namespace platform {

const char* avlib::avutilName() {
    return KEPORA_AVUTIL_SONAME;
}
const char* avlib::avcodecName() {
    return KEPORA_AVCODEC_SONAME;
}

avlib::~avlib() = default;

std::unique_ptr<avlib> avlib::load(const char* avutilLib, const char* avcodecLib,
                                   std::string& why) {
    auto l = std::make_unique<avlib>();
    // libavcodec itself depends on libavutil, so libavutil is opened first. If either fails, `l`
    // goes out of scope and takes with it whatever was opened.
    if (!l->avutil.open(avutilLib, why) || !l->avcodec.open(avcodecLib, why))
        return nullptr;
    const dynlib& u = l->avutil;
    const dynlib& c = l->avcodec;
    // The chain stops at the first function that does not resolve, so no later lookup can
    // overwrite the reason in `why`. The types come from the headers through decltype; only the
    // names are checked here.
    bool ok = u.resolve("av_log_set_level", l->log_set_level, why) &&
              u.resolve("av_mallocz", l->mallocz, why) &&
              u.resolve("av_frame_alloc", l->frame_alloc, why) &&
              u.resolve("av_frame_free", l->frame_free, why) &&
              u.resolve("av_frame_unref", l->frame_unref, why) &&
              u.resolve("av_channel_layout_default", l->channel_layout_default, why) &&
              u.resolve("av_sample_fmt_is_planar", l->sample_fmt_is_planar, why) &&
              c.resolve("avcodec_find_decoder", l->find_decoder, why) &&
              c.resolve("avcodec_alloc_context3", l->alloc_context3, why) &&
              c.resolve("avcodec_free_context", l->free_context, why) &&
              c.resolve("avcodec_open2", l->open2, why) &&
              c.resolve("avcodec_flush_buffers", l->flush_buffers, why) &&
              c.resolve("avcodec_send_packet", l->send_packet, why) &&
              c.resolve("avcodec_receive_frame", l->receive_frame, why) &&
              c.resolve("av_packet_alloc", l->packet_alloc, why) &&
              c.resolve("av_packet_free", l->packet_free, why) &&
              c.resolve("av_packet_unref", l->packet_unref, why) &&
              c.resolve("av_new_packet", l->new_packet, why);
    if (!ok)
        return nullptr;
    // Silences libav's own messages for the whole process; failures show through return codes
    // instead.
    l->log_set_level(AV_LOG_QUIET);
    return l;
}

const avlib* avlib::get(std::string* why) {
    static loadedonce<avlib> lib; // never unloaded: decoders may be open until exit
    // The lambda does the loading and logs a failure itself. Its null result stands for "cannot be
    // loaded", which codecstream::open() turns into a null stream.
    return lib.get(why, [](std::string& failure) {
        std::unique_ptr<avlib> l = load(avutilName(), avcodecName(), failure);
        if (l == nullptr)
            logLine("codec", failure + "; compressed WAV files cannot be read");
        return l;
    });
}

} // namespace platform
