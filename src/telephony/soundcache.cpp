// Kept copies of the line form. An entry owns the conversion chain until its
// end is reached and the frames made so far; readers hold the entry, not the
// cache, so a copy dropped from the cache lives on while it is played.
#include "telephony/soundcache.h"

#include "gen/conv.h"
#include "gen/highpass.h"
#include "gen/rateconv.h"
#include "gen/wavfile.h"
#include "telephony/lineaudio.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <vector>

namespace telephony {

namespace {

// The block a line fills its buffers with (outBufferBytes / 2).
constexpr std::uint16_t blockFrames = 4096;

// What identifies one version of a file.
struct filestamp {
    std::int64_t size = 0;
    std::int64_t mtimeSec = 0;
    std::int64_t mtimeNsec = 0;
    std::uint64_t ino = 0;
    std::uint64_t dev = 0;

    bool operator==(const filestamp&) const = default;
};

bool stampOf(const char* path, filestamp& s) {
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    s.size = st.st_size;
    s.mtimeSec = st.st_mtim.tv_sec;
    s.mtimeNsec = st.st_mtim.tv_nsec;
    s.ino = st.st_ino;
    s.dev = st.st_dev;
    return true;
}

} // namespace

sndsrc* openLineForm(const char* path) {
    sndsrc* src = path ? openWavFileSource(path) : nullptr;
    return convertSample(convertSampleRate(pHighPass{telephoneFilterHz}.execute(src), 8000),
                         M16::format);
}

struct soundcache::entry {
    std::string path;
    filestamp stamp;
    std::unique_ptr<sndsrc> chain;  // until its end has been read
    std::vector<std::int16_t> made; // the line form so far
    bool complete = false;          // `made` is the whole sound

    // Makes the next block as a line would take it from the chain: the end
    // test, a read of one block, and at the end only its valid frames.
    void makeBlock() {
        if (complete)
            return;
        if (chain->atEnd()) {
            finish();
            return;
        }
        std::size_t at = made.size();
        made.resize(at + blockFrames);
        chain->read(made.data() + at, blockFrames);
        if (chain->atEnd()) {
            made.resize(at + static_cast<std::size_t>(chain->validFrames(blockFrames)));
            finish();
        }
    }

    // Makes blocks until `frames` frames exist or the sound ends.
    void makeUpTo(std::size_t frames) {
        while (!complete && made.size() < frames)
            makeBlock();
    }

    void finish() {
        complete = true;
        chain.reset();
        made.shrink_to_fit();
    }

    std::size_t bytes() const { return made.capacity() * sizeof(std::int16_t); }
};

// A source over an entry: M16 at 8000 Hz, its length the frames made so far
// (the whole sound once it is complete).
class soundcache::reader final : public sndsrc {
public:
    explicit reader(std::shared_ptr<entry> e) : ent(std::move(e)) {
        rate = 8000;
        fmt = M16::format;
        update();
    }

    void read(snd* buf, std::uint16_t frames) override {
        auto* out = static_cast<std::int16_t*>(buf);
        std::int64_t from = pos;
        std::int64_t to = from + frames;
        if (to > 0)
            ent->makeUpTo(static_cast<std::size_t>(to));
        const auto have = static_cast<std::int64_t>(ent->made.size());
        std::int64_t lo = std::clamp<std::int64_t>(from, 0, have);
        std::int64_t hi = std::clamp<std::int64_t>(to, 0, have);
        std::fill(out, out + frames, std::int16_t{0});
        if (hi > lo)
            std::memcpy(out + (lo - from), ent->made.data() + lo,
                        static_cast<std::size_t>(hi - lo) * sizeof(std::int16_t));
        pos += frames;
        update();
    }

    void confirmEnd() override {
        if (pos >= 0)
            ent->makeUpTo(static_cast<std::size_t>(pos) + 1);
        update();
    }

    void seek(std::int32_t frame) override { pos = frame; }

private:
    void update() { len = static_cast<std::int32_t>(ent->made.size()); }

    std::shared_ptr<entry> ent;
};

soundcache::soundcache(std::size_t budgetBytes) : budget(budgetBytes) {}
soundcache::~soundcache() = default;

std::size_t soundcache::bytes() const {
    std::size_t n = 0;
    for (const auto& e : entries)
        n += e->bytes();
    return n;
}

sndsrc* soundcache::open(const char* path) {
    if (path == nullptr)
        return openLineForm(path);
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const std::shared_ptr<entry>& e) { return e->path == path; });
    filestamp stamp;
    bool regular = stampOf(path, stamp);
    if (it != entries.end() && regular && (*it)->stamp == stamp) {
        entries.splice(entries.begin(), entries, it);
    } else {
        if (it != entries.end())
            entries.erase(it);
        sndsrc* chain = openLineForm(path);
        if (!regular || chain == nullptr || chain->Error())
            return chain;
        auto e = std::shared_ptr<entry>(new (std::nothrow) entry);
        if (!e)
            return chain;
        e->path = path;
        e->stamp = stamp;
        e->chain.reset(chain);
        // The length may be an estimate (or a damaged header's claim).
        if (chain->len > 0)
            e->made.reserve(std::min<std::size_t>(
                static_cast<std::size_t>(chain->len) + blockFrames, budget / sizeof(std::int16_t)));
        entries.push_front(std::move(e));
    }
    trim(entries.front().get());
    return new (std::nothrow) reader(entries.front());
}

void soundcache::trim(const entry* keep) {
    std::size_t total = bytes();
    while (total > budget && entries.size() > 1 && entries.back().get() != keep) {
        total -= entries.back()->bytes();
        entries.pop_back();
    }
}

} // namespace telephony
