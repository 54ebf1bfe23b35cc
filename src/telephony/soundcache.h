// The line form of sound files, kept for reuse: what a line plays of a
// greeting or a prompt (telephone-filtered, 8000 Hz, M16) is made once per
// file and shared by every call that plays it, instead of every call
// filtering and converting the file again.
//
// A kept copy is made as it is first played: the file's conversion chain is
// read in the line's own pattern (4096-frame blocks with the end test after
// each), so the frames kept, and the length of the last block, are exactly
// those a line playing the chain itself would queue. Sources opened from the
// copy read it as far as it is made and make more when they get ahead; the
// chain (and its file) is closed once its end has been reached.
//
// A copy belongs to a path and to the file's size, modification time and
// inode (with its device) when it was opened; when any of them has changed at
// the next open, the copy is dropped and a new one made. Sources already
// playing an older copy play it to its end. Copies not played for the
// longest time are dropped once all of them together exceed the budget.
//
// Loop thread only, like the lines that play from it.
#pragma once

#include "gen/gensnd.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace telephony {

// Opens the WAV file at `path` in the line form: the telephone filter
// (lineaudio.h), then 8000 Hz, then M16. Null when the file cannot be opened
// (or memory fails); a source in error when a stage cannot be set up. The
// caller owns the result.
sndsrc* openLineForm(const char* path);

class soundcache {
public:
    // Copies larger than this together are dropped, least recently played
    // first (16 MiB: about 17 minutes of line audio).
    static constexpr std::size_t defaultBudgetBytes = std::size_t{16} << 20;

    explicit soundcache(std::size_t budgetBytes = defaultBudgetBytes);
    ~soundcache();
    soundcache(const soundcache&) = delete;
    soundcache& operator=(const soundcache&) = delete;

    // A source that plays `path` in the line form, from its kept copy when the
    // file is unchanged. What is not a regular file, or cannot be opened as
    // a sound, is not kept: the result is then openLineForm(path) itself
    // (null or in error as that says). The caller owns the result; it may
    // outlive the cache.
    sndsrc* open(const char* path);

    // Files with a kept copy, and the bytes the copies hold.
    std::size_t files() const { return entries.size(); }
    std::size_t bytes() const;

private:
    struct entry;
    class reader;

    void trim(const entry* keep);

    std::size_t budget;
    std::list<std::shared_ptr<entry>> entries; // most recently opened first
};

} // namespace telephony
