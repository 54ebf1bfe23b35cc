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

// Whether Kepora is installed on this computer from its package, which then
// owns the menu entries and `dir`'s program files (links into the package's
// folder): the attendant program in `dir` is a link to a file outside `dir`,
// or a system folder of XDG_DATA_DIRS holds the package's menu entry. The
// installer then says so (`where` tells what was found) and changes nothing,
// so there is one installation and one set of menu entries.
bool installedFromPackage(const std::string& dir, std::string& where);

// The names of the default greetings kept as the owner's go to `kept`.
void removeInstallation(const std::string& dir, std::vector<std::string>& kept);

} // namespace setup
