// The installer's copy: the files of a set-up file written into the
// installation directory, one step of at most 16384 bytes at a time, so that
// the window stays responsive and Cancel is seen between steps.
//
// Usage:
//     setupcopy copy;
//     if (!copy.open(setupPath, error)) ... say error; nothing was written ...
//     if (!copy.prepare(installDir, error)) ... say error ...
//     while (copy.step() == setupcopy::state::copying) ... show copy.percent() ...
//     if (copy.current() == setupcopy::state::failed) ... say copy.error() ...
//
// The pieces, in order: the executable as "orukepora" and, with the same
// bytes, "uninst" (modes 0755); the twelve other files of the table (0644);
// the desktop module from the executable's section, when it has one (0644).
// Each file is written under a temporary name and renamed over the old one
// once it is whole, so a running program is never written into and a
// cancelled or failed copy leaves the installed version of the file it was
// writing; the files finished before stay. A default greeting that differs
// from every default a set-up file shipped (see installrecord.h) is the
// owner's recording: it is kept and its bytes in the set-up file skipped.
//
// A read of the set-up file that comes up short, or an output file that
// cannot be created, written or renamed, stops the copy (state failed) with
// a sentence in error(). The directory is made mode 0700.
//
// One thread (the loop thread).
#pragma once

#include "setup/setupfile.h"

#include <string>
#include <vector>

namespace setup {

class setupcopy {
public:
    static constexpr long long stepBytes = 16384;
    enum class state { idle, copying, done, failed, cancelled };

    // A default greeting of the set-up file and what became of it.
    struct greeting {
        std::string name;
        std::string digest; // of the set-up file's bytes (installrecord.h)
        bool kept = false;  // the owner's recording was found and kept
    };

    setupcopy() = default;
    ~setupcopy();
    setupcopy(const setupcopy&) = delete;
    setupcopy& operator=(const setupcopy&) = delete;

    // Opens the set-up file and checks its table. Nothing is written; false
    // with a sentence in `error` when it cannot be used.
    bool open(const std::string& setupPath, std::string& error);
    // Creates the installation directory (mode 0700) and plans the pieces.
    bool prepare(const std::string& installDir, std::string& error);

    // Does one step: starts or finishes a file, or copies one buffer.
    state step();
    // Stops, dropping the file being written.
    void cancel();

    state current() const { return st; }
    const std::string& error() const { return why; }
    // Bytes copied (or skipped) so far x 100 / all bytes.
    int percent() const;
    // The file the last step worked on and the bytes it read of it.
    const std::string& lastName() const { return lastFile; }
    long long lastRead() const { return lastBytes; }
    const std::vector<greeting>& greetings() const { return defaults; }
    const std::string& directory() const { return dir; }

private:
    struct piece {
        std::string name;
        long long offset = 0;
        long long size = 0;
        unsigned mode = 0644;
        bool twin = false; // also written as "uninst"
        bool skip = false; // the owner's greeting, kept
    };
    bool startPiece();
    bool finishPiece();
    void fail(const std::string& sentence);
    void dropTemporaries();

    int in = -1;
    layout table;
    std::string dir;
    std::vector<piece> pieces;
    std::vector<greeting> defaults;
    std::size_t cur = 0;
    int out = -1;
    int twinOut = -1;
    std::string outTemp, twinTemp;
    long long remaining = 0;
    long long position = 0;
    long long copied = 0;
    long long total = 0;
    std::vector<char> buffer;
    state st = state::idle;
    std::string why;
    std::string lastFile;
    long long lastBytes = 0;
};

} // namespace setup
