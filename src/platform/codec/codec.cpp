// The codec manager on libavcodec (loaded at the first open). Each input block goes to the decoder
// as one packet (block-coded formats) or runs of whole samples as one packet (µ-law, A-law, float),
// and the decoded frames are written as interleaved 16-bit samples. Blocks are independent for
// G.711 and ADPCM; GSM carries its state from block to block, so only a reset (codecConvertStart)
// and a fresh start from the first block reproduce a decode exactly.
#include "platform/codec/codec.h"

#include "platform/base/byteorder.h"
#include "platform/codec/avlib.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "16-bit output is written in host order, which must be little-endian");

namespace platform {

namespace {

// The sub-format identifier of the extensible form: the tag in its first two
// bytes, followed by this fixed tail.
constexpr std::uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// A float sample (full scale +-1) as 16 bits, rounded and clipped; NaN is 0.
std::int16_t clampToInt16(double x) {
    // NaN fails both range tests below, and converting it to an integer is undefined, so it is
    // handled first.
    if (std::isnan(x))
        return 0;
    // Full scale is not symmetric in 16 bits: 0.5 gives 16384 and -1.0 gives -32768, but 1.0 gives
    // 32768 and is clipped to 32767.
    double v = std::nearbyint(x * 32768.0);
    if (v > 32767.0)
        return 32767;
    if (v < -32768.0)
        return -32768;
    return static_cast<std::int16_t>(v);
}

} // namespace

bool waveformat::parse(const std::uint8_t* bytes, std::size_t size, waveformat& out) {
    if (bytes == nullptr || size < 14)
        return false;
    out = waveformat{};
    out.tag = readLE16(bytes);
    out.channels = readLE16(bytes + 2);
    out.samplesPerSec = readLE32(bytes + 4);
    out.avgBytesPerSec = readLE32(bytes + 8);
    out.blockAlign = readLE16(bytes + 12);
    if (size >= 16) {
        out.bitsPerSample = readLE16(bytes + 14);
        out.hasBits = true;
    }
    if (size >= 18) {
        std::size_t want = readLE16(bytes + 16);
        std::size_t have = std::min(want, size - 18);
        out.extra.assign(bytes + 18, bytes + 18 + have);
    }
    return true;
}

waveformat waveformat::pcm16(std::uint16_t channels, std::uint32_t rate) {
    waveformat f;
    f.tag = waveTagPcm;
    f.channels = channels;
    f.samplesPerSec = rate;
    // Two bytes per sample: stereo at 8000 gives blocks of 4 bytes and 32000 bytes a second.
    f.blockAlign = static_cast<std::uint16_t>(channels * 2);
    f.avgBytesPerSec = f.blockAlign * rate;
    f.bitsPerSample = 16;
    f.hasBits = true;
    return f;
}

std::uint16_t waveformat::codingTag() const {
    if (tag != waveTagExtensible)
        return tag;
    // valid bits (2), channel mask (4), then the 16-byte sub-format.
    if (extra.size() < 22 || std::memcmp(extra.data() + 8, guidTail, sizeof guidTail) != 0)
        return waveTagExtensible;
    return readLE16(extra.data() + 6);
}

// Owns the decoder context and one packet and one frame, which are reused for every decode. The
// library table is only referenced; it outlives any stream because avlib::get() never unloads it.
struct codecstream::impl {
    explicit impl(const avlib& l) : av(l) {}
    const avlib& av;
    AVCodecContext* ctx = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* frame = nullptr;
    int channels = 1;
    std::uint32_t blockBytes = 1;     // bytes of one input block
    std::uint32_t framesPerBlock = 1; // output frames of one whole block
    bool sampleCoded = false;         // every block is one sample frame (G.711, float)
    bool partialDecodes = false;      // a short last block still decodes (ADPCM)

    // The libav free functions accept null pointers, so open() can return at any step and leave a
    // half-built object to this destructor. Freeing the context also frees its extradata.
    ~impl() {
        av.frame_free(&frame);
        av.packet_free(&pkt);
        av.free_context(&ctx);
    }

    // Decodes one packet into `out` (room for `room` frames). Returns the
    // frames written, or -1 when the decoder refused the data.
    long decode(const std::uint8_t* data, std::size_t size, std::uint8_t* out, std::size_t room) {
        // Packet sizes are int, and room must remain for the padding that new_packet adds.
        if (size == 0 || size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
            return -1;
        av.packet_unref(pkt);
        // Decoders may read a little past the end of their input. The data is therefore copied
        // into a packet with padding instead of pointing at the caller's buffer.
        if (av.new_packet(pkt, static_cast<int>(size)) < 0)
            return -1;
        std::memcpy(pkt->data, data, size);
        if (av.send_packet(ctx, pkt) < 0)
            return -1;
        std::size_t written = 0;
        // One packet may yield several frames or none. Reading until the decoder asks for more
        // input also leaves it ready to accept the next packet.
        for (;;) {
            int rc = av.receive_frame(ctx, frame);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                break;
            // Frames decoded before the error are kept; -1 is returned only when there are none.
            if (rc < 0)
                return written > 0 ? static_cast<long>(written) : -1;
            // `written` counts sample frames, so the byte offset is 2 * channels times that.
            // store() drops whatever exceeds the room left.
            written += store(out + written * 2 * channels, room - written);
            av.frame_unref(frame);
        }
        return static_cast<long>(written);
    }

    // Writes the frames of `frame` (at most `room`) as interleaved 16-bit.
    std::size_t store(std::uint8_t* out, std::size_t room) {
        std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(frame->nb_samples), room);
        // A frame with another channel count would be read with the wrong layout, so it yields
        // nothing and convert() fills the gap with silence.
        if (frame->ch_layout.nb_channels != channels)
            return 0;
        auto fmt = static_cast<AVSampleFormat>(frame->format);
        bool planar = av.sample_fmt_is_planar(fmt) != 0;
        std::int16_t* o = reinterpret_cast<std::int16_t*>(out);
        for (std::size_t i = 0; i < n; ++i) {
            for (int c = 0; c < channels; ++c) {
                // Planar formats keep each channel in its own plane, interleaved ones keep all in
                // plane 0. For stereo, i = 3 and c = 1 reads index 3 of plane 1 or index 7 of
                // plane 0.
                std::size_t plane = planar ? static_cast<std::size_t>(c) : 0;
                std::size_t index = planar ? i : i * channels + c;
                const std::uint8_t* base = frame->extended_data[plane];
                std::int16_t v = 0;
                switch (fmt) {
                case AV_SAMPLE_FMT_S16:
                case AV_SAMPLE_FMT_S16P:
                    std::memcpy(&v, base + index * 2, 2);
                    break;
                case AV_SAMPLE_FMT_FLT:
                case AV_SAMPLE_FMT_FLTP: {
                    float x;
                    std::memcpy(&x, base + index * 4, 4);
                    v = clampToInt16(x);
                    break;
                }
                case AV_SAMPLE_FMT_DBL:
                case AV_SAMPLE_FMT_DBLP: {
                    double x;
                    std::memcpy(&x, base + index * 8, 8);
                    v = clampToInt16(x);
                    break;
                }
                case AV_SAMPLE_FMT_S32:
                case AV_SAMPLE_FMT_S32P: {
                    std::int32_t x;
                    std::memcpy(&x, base + index * 4, 4);
                    // Keeps the upper 16 bits, without rounding.
                    v = static_cast<std::int16_t>(x >> 16);
                    break;
                }
                default:
                    // A sample format not listed leaves `v` at 0, which is silence.
                    break;
                }
                std::memcpy(o + i * channels + c, &v, 2);
            }
        }
        return n;
    }
};

codecstream::codecstream(std::unique_ptr<impl> p) : d(std::move(p)) {}
codecstream::~codecstream() = default;

std::unique_ptr<codecstream> codecstream::open(const waveformat& src, const waveformat& dst,
                                               unsigned flags) {
    (void)flags; // decoding is never real-time bound here
    // libav holds the sample rate as an int, hence the upper limit.
    if (src.channels < 1 || src.channels > 2 || src.samplesPerSec == 0 ||
        src.samplesPerSec > INT32_MAX)
        return nullptr;
    // Only the coding is converted: the rate and channel count must match, as nothing here
    // resamples or mixes.
    if (dst.tag != waveTagPcm || dst.bitsPerSample != 16 || dst.channels != src.channels ||
        dst.samplesPerSec != src.samplesPerSec)
        return nullptr;

    const avlib* av = avlib::get();
    if (av == nullptr)
        return nullptr;
    auto p = std::make_unique<impl>(*av);
    const std::uint32_t ch = src.channels;
    const std::uint32_t align = src.blockAlign;
    AVCodecID id = AV_CODEC_ID_NONE;
    int codedBits = 0;
    switch (src.codingTag()) {
    case waveTagMulaw:
    case waveTagAlaw:
        id = src.codingTag() == waveTagMulaw ? AV_CODEC_ID_PCM_MULAW : AV_CODEC_ID_PCM_ALAW;
        // One byte per channel, so a block is a single sample frame and framesPerBlock keeps its
        // default of 1.
        p->blockBytes = ch;
        p->sampleCoded = true;
        codedBits = 8;
        break;
    case waveTagFloat:
        if (src.bitsPerSample == 32)
            id = AV_CODEC_ID_PCM_F32LE;
        else if (src.bitsPerSample == 64)
            id = AV_CODEC_ID_PCM_F64LE;
        else
            return nullptr;
        // Stereo 32-bit float gives 2 * 32 / 8 = 8 bytes per block.
        p->blockBytes = ch * src.bitsPerSample / 8;
        p->sampleCoded = true;
        codedBits = src.bitsPerSample;
        break;
    case waveTagImaAdpcm:
        // Only the 4-bit form; its blocks are a header of 4 bytes per
        // channel and then groups of 4 bytes per channel.
        if (src.hasBits && src.bitsPerSample != 4)
            return nullptr;
        // The first test also keeps the unsigned subtraction from wrapping.
        if (align <= 4 * ch || (align - 4 * ch) % (4 * ch) != 0)
            return nullptr;
        id = AV_CODEC_ID_ADPCM_IMA_WAV;
        p->blockBytes = align;
        // The header holds one sample per channel and each later byte two. Mono blocks of 256
        // bytes give 1 + 252 * 2 = 505 frames, and so do stereo blocks of 512.
        p->framesPerBlock = 1 + (align - 4 * ch) * 2 / ch;
        p->partialDecodes = true;
        codedBits = 4;
        break;
    case waveTagMsAdpcm:
        if (align <= 7 * ch)
            return nullptr;
        id = AV_CODEC_ID_ADPCM_MS;
        p->blockBytes = align;
        // The 7 header bytes per channel include two whole samples; the rest holds two per byte.
        // Mono blocks of 256 bytes give 2 + 249 * 2 = 500 frames.
        p->framesPerBlock = 2 + (align - 7 * ch) * 2 / ch;
        p->partialDecodes = true;
        codedBits = 4;
        break;
    case waveTagGsm610:
        // This form is mono with a fixed block: 65 bytes hold two GSM frames of 160 samples, hence
        // the 320 below.
        if (ch != 1 || align != 65)
            return nullptr;
        id = AV_CODEC_ID_GSM_MS;
        p->blockBytes = 65;
        p->framesPerBlock = 320;
        break;
    default:
        return nullptr;
    }
    p->channels = static_cast<int>(ch);

    // A libavcodec build may leave out decoders, so a known format can still fail here.
    const AVCodec* codec = p->av.find_decoder(id);
    if (codec == nullptr)
        return nullptr;
    p->ctx = p->av.alloc_context3(codec);
    p->pkt = p->av.packet_alloc();
    p->frame = p->av.frame_alloc();
    if (p->ctx == nullptr || p->pkt == nullptr || p->frame == nullptr)
        return nullptr;
    // The raw blocks carry none of these values, so they must be set before open2, which
    // initialises the decoder from them.
    p->ctx->sample_rate = static_cast<int>(src.samplesPerSec);
    p->av.channel_layout_default(&p->ctx->ch_layout, static_cast<int>(ch));
    p->ctx->block_align = static_cast<int>(p->blockBytes);
    p->ctx->bits_per_coded_sample = codedBits;
    if (!src.extra.empty() && !p->sampleCoded) {
        // Allocated with libav's allocator because the context releases it with the matching free.
        // The padding must be zero, which mallocz provides.
        p->ctx->extradata = static_cast<std::uint8_t*>(
            p->av.mallocz(src.extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (p->ctx->extradata == nullptr)
            return nullptr;
        std::memcpy(p->ctx->extradata, src.extra.data(), src.extra.size());
        p->ctx->extradata_size = static_cast<int>(src.extra.size());
    }
    if (p->av.open2(p->ctx, codec, nullptr) < 0)
        return nullptr;
    return std::unique_ptr<codecstream>(new codecstream(std::move(p)));
}

std::uint32_t codecstream::framesPerBlock() const {
    return d->framesPerBlock;
}
std::uint32_t codecstream::blockBytes() const {
    return d->blockBytes;
}

// Output sizes are rounded down to whole blocks and input sizes up. With 256-byte blocks of 505
// mono frames (1010 bytes), room for 4000 bytes takes 3 blocks or 768 input bytes, while 600 input
// bytes need room for 3 blocks, 3030 bytes.
std::uint32_t codecstream::size(std::uint32_t bytes, unsigned flags) const {
    const std::uint64_t frameBytes = 2ull * d->channels;
    const std::uint64_t outPerBlock = frameBytes * d->framesPerBlock;
    if (flags & codecSizeDestination) {
        std::uint64_t blocks = bytes / outPerBlock;
        std::uint64_t src = blocks * d->blockBytes;
        // Limited to the largest whole number of blocks that fits 32 bits, so the result remains a
        // multiple of the block size.
        if (src > UINT32_MAX)
            src = (UINT32_MAX / d->blockBytes) * d->blockBytes;
        return static_cast<std::uint32_t>(src);
    }
    std::uint64_t blocks = (static_cast<std::uint64_t>(bytes) + d->blockBytes - 1) / d->blockBytes;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks * outPerBlock, UINT32_MAX));
}

bool codecstream::convert(codecheader& h, unsigned flags) {
    // Cleared first, so a refused call reports nothing used and nothing made.
    h.srcLengthUsed = 0;
    h.dstLengthUsed = 0;
    if ((h.srcLength > 0 && h.src == nullptr) || (h.dstLength > 0 && h.dst == nullptr))
        return false;
    // Drops the state left from earlier blocks, so the stream can start again from another
    // position.
    if (flags & codecConvertStart)
        d->av.flush_buffers(d->ctx);

    const std::uint32_t frameBytes = 2u * static_cast<std::uint32_t>(d->channels);
    const std::uint32_t outPerBlock = frameBytes * d->framesPerBlock;
    std::uint32_t used = 0;
    std::uint32_t made = 0;

    if (d->sampleCoded) {
        // Runs of whole samples; bounded so that one packet stays modest.
        constexpr std::uint32_t maxRunFrames = 16384;
        for (;;) {
            // The tightest of input, output room and run length decides. Stereo 32-bit float with
            // 100 bytes in and room for 40 gives min(12, 10) = 10 frames; then no room is left and
            // the loop ends.
            std::uint32_t frames = std::min({(h.srcLength - used) / d->blockBytes,
                                             (h.dstLength - made) / frameBytes, maxRunFrames});
            if (frames == 0)
                break;
            long got =
                d->decode(h.src + used, std::size_t{frames} * d->blockBytes, h.dst + made, frames);
            std::uint32_t good = got < 0 ? 0 : static_cast<std::uint32_t>(got);
            // Frames the decoder did not deliver become silence, and the input still counts as
            // used. Later audio keeps its place in time, and the loop advances even over data that
            // cannot be decoded.
            std::memset(h.dst + made + good * frameBytes, 0, (frames - good) * frameBytes);
            used += frames * d->blockBytes;
            made += frames * frameBytes;
        }
    } else {
        // A block is taken only when its full output fits. Otherwise it stays unused, and the
        // caller can pass it again with more room.
        while (h.srcLength - used >= d->blockBytes && h.dstLength - made >= outPerBlock) {
            long got = d->decode(h.src + used, d->blockBytes, h.dst + made, d->framesPerBlock);
            std::uint32_t good = got < 0 ? 0 : static_cast<std::uint32_t>(got);
            // A refused or short block is filled up with silence to its full length, so output
            // positions still follow from block numbers.
            std::memset(h.dst + made + good * frameBytes, 0,
                        (d->framesPerBlock - good) * frameBytes);
            used += d->blockBytes;
            made += outPerBlock;
        }
    }

    std::uint32_t rest = h.srcLength - used;
    // A remainder of a whole block or more means the output was full, so it is left for the next
    // call. Only a true tail shorter than one block is finished here, and only when the caller
    // marks the end.
    if ((flags & codecConvertEnd) && rest > 0 && rest < d->blockBytes) {
        if (d->partialDecodes) {
            // The tail adds just the frames it really decodes to, without silence after them.
            long got =
                d->decode(h.src + used, rest, h.dst + made, (h.dstLength - made) / frameBytes);
            if (got > 0)
                made += static_cast<std::uint32_t>(got) * frameBytes;
        }
        // A tail that cannot be decoded, such as part of a GSM block, is also reported as used, so
        // the caller does not offer it again.
        used += rest;
    }
    h.srcLengthUsed = used;
    h.dstLengthUsed = made;
    return true;
}

} // namespace platform
