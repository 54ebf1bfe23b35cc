// The commands of kepora-tool. Each command lives in a file of its own and
// registers itself with a static toolcommand; main() looks it up by name.
// A command returns the exit status: 0 success, 1 a file that cannot be
// opened or decoded (with one line on stderr), 2 wrong usage.
#pragma once

#include <string>
#include <vector>

struct toolcommand {
    using runfn = int (*)(const std::vector<std::string>& args);
    // Registers `name`; `usage` is the argument synopsis shown by --help.
    toolcommand(const char* name, const char* usage, runfn run);

    const char* name;
    const char* usage;
    runfn run;
};

// All registered commands, in registration order.
std::vector<const toolcommand*>& toolcommands();
