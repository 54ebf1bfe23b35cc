// Reading the set-up file's size table and the module section.
#include "setup/setupfile.h"

#include <cstring>
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace setup {

namespace {

bool readAt(int fd, void* buf, std::size_t n, long long offset) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        ssize_t got = ::pread(fd, p, n, offset);
        // End of file counts as failure too: the caller gets all `n` bytes or false.
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

} // namespace

bool readLayout(int fd, layout& out, std::string& error) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "The set-up file cannot be read.";
        return false;
    }
    // What remains before the table must be at least one byte, so a file of 52 bytes or fewer is
    // refused before any read.
    const long long payload = static_cast<long long>(st.st_size) - tableBytes;
    unsigned char table[tableBytes];
    if (payload <= 0 || !readAt(fd, table, sizeof table, payload)) {
        error = "This file holds no Kepora software to install: it has no table of its files.";
        return false;
    }
    layout l;
    for (int i = 0; i < fileCount; ++i) {
        const unsigned char* b = table + 4 * i;
        // Built byte by byte, so the result does not depend on the host's byte order: 10 27 00 00
        // gives 10000. The casts to unsigned keep the shift by 24 out of an int's sign bit.
        auto size = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
            static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
        if (size < 0) {
            error = "The set-up file is damaged: its table of files gives a negative size.";
            return false;
        }
        // Each file starts where the ones before it end: sizes 100 and 50 give offsets 0 and 100,
        // and the third file starts at 150.
        l.offsets[i] = l.total;
        l.sizes[i] = size;
        l.total += size;
    }
    if (l.sizes[0] == 0 || l.total != payload) {
        error = "The set-up file is damaged or incomplete: its table of files does not match "
                "its length.";
        return false;
    }
    // The caller's layout changes only once every check has passed.
    out = l;
    return true;
}

bool findModule(int fd, long long limit, long long& offset, long long& size) {
    Elf64_Ehdr eh{};
    // The entry size must match Elf64_Shdr because the section table is read straight into an
    // array of that type below.
    if (limit < static_cast<long long>(sizeof eh) || !readAt(fd, &eh, sizeof eh, 0) ||
        std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum)
        return false;
    const long long tableEnd = static_cast<long long>(eh.e_shoff) +
                               static_cast<long long>(eh.e_shnum) * sizeof(Elf64_Shdr);
    // The offset is compared as unsigned first, so a huge value cannot slip through as a negative
    // number.
    if (eh.e_shoff > static_cast<std::uint64_t>(limit) || tableEnd > limit)
        return false;
    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    if (!readAt(fd, sh.data(), sh.size() * sizeof(Elf64_Shdr), static_cast<long long>(eh.e_shoff)))
        return false;
    const Elf64_Shdr& names = sh[eh.e_shstrndx];
    // Subtracting from the limit avoids a sum that could wrap around. With a limit of 1000 and an
    // offset of 900, a size of 200 exceeds the 100 left and is refused.
    if (names.sh_offset > static_cast<std::uint64_t>(limit) ||
        names.sh_size > static_cast<std::uint64_t>(limit) - names.sh_offset)
        return false;
    // The extra zero byte ends the last name even when the table does not, so strcmp stays inside
    // the buffer.
    std::vector<char> strtab(names.sh_size + 1, '\0');
    if (!readAt(fd, strtab.data(), names.sh_size, static_cast<long long>(names.sh_offset)))
        return false;
    for (const Elf64_Shdr& s : sh) {
        if (s.sh_name >= names.sh_size || std::strcmp(&strtab[s.sh_name], moduleSection) != 0)
            continue;
        // A NOBITS section has no bytes in the file. The first section with the right name
        // decides: if it is unusable, the search ends.
        if (s.sh_type == SHT_NOBITS || s.sh_offset > static_cast<std::uint64_t>(limit) ||
            s.sh_size > static_cast<std::uint64_t>(limit) - s.sh_offset || s.sh_size == 0)
            return false;
        offset = static_cast<long long>(s.sh_offset);
        size = static_cast<long long>(s.sh_size);
        return true;
    }
    return false;
}

} // namespace setup
