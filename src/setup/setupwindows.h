// The installer and the uninstaller as the program's entry point runs them.
// Their windows live in the desktop module: the one carried in the
// program's own file (the section the set-up file's build adds, see
// setupfile.h), loaded from memory, or else the one beside the program. The
// module's entry point kepora_setup_run makes the QApplication, asks a
// running attendant to end and runs inst_application or uninst_application.
//
// Main thread, once.
#pragma once

namespace setup {

enum class setuprole { install = 1, uninstall = 2 };

// The module's entry point: the program's own file (the set-up file, for the
// installer) and the program directory (the uninstaller's).
using setupentry = int (*)(int* argc, char** argv, int role, const char* ownFile,
                           const char* programDir);
inline constexpr const char* setupEntryName = "kepora_setup_run";

// Runs `role`; its exit code. Without a display, or without the module, it
// says why on stderr and returns 1.
int runSetup(int& argc, char** argv, setuprole role, const char* programDir);

} // namespace setup
