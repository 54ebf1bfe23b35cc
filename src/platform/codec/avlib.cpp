// Resolving the libav entry points with dlopen/dlsym. The libraries are
// opened RTLD_NOW (a missing symbol shows here, not in the middle of a
// decode) and RTLD_LOCAL (nothing else in the process binds to them).
#include "platform/codec/avlib.h"

#include "platform/base/log.h"

#include <dlfcn.h>
#include <mutex>

#ifndef KEPORA_AVCODEC_SONAME
#error "the build names the libavcodec it found in KEPORA_AVCODEC_SONAME"
#endif
#ifndef KEPORA_AVUTIL_SONAME
#error "the build names the libavutil it found in KEPORA_AVUTIL_SONAME"
#endif
static_assert(KEPORA_AVCODEC_MAJOR == LIBAVCODEC_VERSION_MAJOR &&
                  KEPORA_AVUTIL_MAJOR == LIBAVUTIL_VERSION_MAJOR,
              "the libav headers are not those of the libraries the build found");

namespace platform {

namespace {

void* openLibrary(const char* name, std::string& why) {
    void* h = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        const char* e = ::dlerror();
        why = std::string("cannot load ") + name + ": " + (e ? e : "unknown error");
    }
    return h;
}

template <typename F>
bool resolve(void* lib, const char* libName, const char* sym, F& fn, std::string& why) {
    fn = reinterpret_cast<F>(::dlsym(lib, sym));
    if (fn == nullptr)
        why = std::string(libName) + " has no " + sym;
    return fn != nullptr;
}

} // namespace

const char* avlib::avutilName() {
    return KEPORA_AVUTIL_SONAME;
}
const char* avlib::avcodecName() {
    return KEPORA_AVCODEC_SONAME;
}

avlib::~avlib() {
    if (avcodec != nullptr)
        ::dlclose(avcodec);
    if (avutil != nullptr)
        ::dlclose(avutil);
}

std::unique_ptr<avlib> avlib::load(const char* avutilLib, const char* avcodecLib,
                                   std::string& why) {
    auto l = std::make_unique<avlib>();
    l->avutil = openLibrary(avutilLib, why);
    if (l->avutil == nullptr)
        return nullptr;
    l->avcodec = openLibrary(avcodecLib, why);
    if (l->avcodec == nullptr)
        return nullptr;
    void* u = l->avutil;
    void* c = l->avcodec;
    bool ok = resolve(u, avutilLib, "av_log_set_level", l->log_set_level, why) &&
              resolve(u, avutilLib, "av_mallocz", l->mallocz, why) &&
              resolve(u, avutilLib, "av_frame_alloc", l->frame_alloc, why) &&
              resolve(u, avutilLib, "av_frame_free", l->frame_free, why) &&
              resolve(u, avutilLib, "av_frame_unref", l->frame_unref, why) &&
              resolve(u, avutilLib, "av_channel_layout_default", l->channel_layout_default, why) &&
              resolve(u, avutilLib, "av_sample_fmt_is_planar", l->sample_fmt_is_planar, why) &&
              resolve(c, avcodecLib, "avcodec_find_decoder", l->find_decoder, why) &&
              resolve(c, avcodecLib, "avcodec_alloc_context3", l->alloc_context3, why) &&
              resolve(c, avcodecLib, "avcodec_free_context", l->free_context, why) &&
              resolve(c, avcodecLib, "avcodec_open2", l->open2, why) &&
              resolve(c, avcodecLib, "avcodec_flush_buffers", l->flush_buffers, why) &&
              resolve(c, avcodecLib, "avcodec_send_packet", l->send_packet, why) &&
              resolve(c, avcodecLib, "avcodec_receive_frame", l->receive_frame, why) &&
              resolve(c, avcodecLib, "av_packet_alloc", l->packet_alloc, why) &&
              resolve(c, avcodecLib, "av_packet_free", l->packet_free, why) &&
              resolve(c, avcodecLib, "av_packet_unref", l->packet_unref, why) &&
              resolve(c, avcodecLib, "av_new_packet", l->new_packet, why);
    if (!ok)
        return nullptr;
    l->log_set_level(AV_LOG_QUIET);
    return l;
}

const avlib* avlib::get(std::string* why) {
    static std::once_flag once;
    static const avlib* lib = nullptr; // never unloaded: decoders may be open until exit
    static std::string failure;
    std::call_once(once, [] {
        lib = load(avutilName(), avcodecName(), failure).release();
        if (lib == nullptr)
            logLine("codec", failure + "; compressed WAV files cannot be read");
    });
    if (lib == nullptr && why != nullptr)
        *why = failure;
    return lib;
}

} // namespace platform
