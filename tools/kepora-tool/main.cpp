// kepora-tool: command-line access to the sound library, the sound card and
// the mail settings, for users preparing greetings and for checking the
// program from outside.
#include "toolcommand.h"

#include <cstdio>
#include <cstring>

toolcommand::toolcommand(const char* n, const char* u, runfn r) : name(n), usage(u), run(r) {
    toolcommands().push_back(this);
}

std::vector<const toolcommand*>& toolcommands() {
    static std::vector<const toolcommand*> all;
    return all;
}

static void printUsage(std::FILE* out) {
    std::fprintf(out, "usage: kepora-tool COMMAND [ARGS]\ncommands:\n");
    for (const toolcommand* c : toolcommands())
        std::fprintf(out, "  %s %s\n", c->name, c->usage);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        printUsage(stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0) {
        printUsage(stdout);
        return 0;
    }
    for (const toolcommand* c : toolcommands()) {
        if (std::strcmp(c->name, argv[1]) == 0)
            return c->run(std::vector<std::string>(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "kepora-tool: unknown command '%s'\n", argv[1]);
    printUsage(stderr);
    return 2;
}
