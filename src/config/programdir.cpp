// The program directory text and the paths built on it.
#include "config/programdir.h"

namespace config {

char szCurrentDirectory[platform::pathSize] = "";

void setProgramDirectory(std::string_view dir) {
    while (!dir.empty() && dir.back() == '/')
        dir.remove_suffix(1);
    platform::copyToBuffer(szCurrentDirectory, dir);
}

std::string programFile(std::string_view name) {
    std::string path(szCurrentDirectory);
    path += '/';
    path += name;
    return path;
}

} // namespace config
