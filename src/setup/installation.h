// What the installer does after the copy and what the uninstaller undoes.
//
// finishInstallation: the group and its shortcuts (always written afresh),
// the removal entry and the [uninstall] record (only when absent, so a
// re-install keeps the existing ones), and the digests of the default
// greetings this set-up file shipped.
//
// removeInstallation: the removal entry and record, the group and its
// shortcuts, a start-at-log-on entry naming the installed program, and the
// installed files in `dir` by name: the program, the
// desktop module, the manual, the prompts, and each default greeting still
// as a set-up file shipped it. It keeps "uninst" itself, the directory, the
// configuration, a default greeting the owner recorded over, every other
// greeting and key menu, the messages and the call logs. Failures to delete
// are ignored.
//
// Loop thread.
#pragma once

#include "setup/setupcopy.h"

#include <string>
#include <vector>

namespace setup {

// False with a sentence in `error` when something could not be written.
bool finishInstallation(const setupcopy& copy, std::string& error);

// The names of the default greetings kept as the owner's go to `kept`.
void removeInstallation(const std::string& dir, std::vector<std::string>& kept);

} // namespace setup
