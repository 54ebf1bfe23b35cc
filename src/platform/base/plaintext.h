// Small text helpers for the parsers of settings and protocol headers, whose
// names and keywords compare without regard to case and surrounding blanks.
// Both go byte by byte through <cctype> (the C library's classes, as the
// program's locale sets them), so multi-byte characters pass unchanged.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace platform {

// `s` with each upper-case letter made lower case.
inline std::string lowerCase(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// `s` without the white space (isspace) at either end; a view into `s`.
inline std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

} // namespace platform
