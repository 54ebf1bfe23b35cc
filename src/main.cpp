// The program's entry point. The attendant is assembled in later steps; for
// now it says so and ends.
#include <cstdio>

int main() {
    std::printf("orukepora: the attendant is not built yet; run kepora-tool for the sound tools\n");
    return 0;
}
