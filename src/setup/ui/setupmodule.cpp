// The desktop module's entry point for the installer and the uninstaller
// (see setup/setupwindows.h).
#include "setup/launch.h"
#include "setup/menuentries.h"
#include "setup/setupwindows.h"
#include "setup/ui/setupapplications.h"
#include "ui/application.h"

#include <QApplication>

#include <type_traits>

extern "C" __attribute__((visibility("default"))) int
kepora_setup_run(int* argc, char** argv, int role, const char* ownFile, const char* programDir) {
    std::unique_ptr<QApplication> app = ui::makeQApplication(*argc, argv);
    // The windows' titles are their own ("Install Software"), with no
    // application name appended.
    QGuiApplication::setApplicationDisplayName(QString());
    if (role == static_cast<int>(setup::setuprole::install)) {
        setup::askAttendantToEnd(setup::endreason::install);
        setup::inst_application installer(ownFile, setup::installDirectory());
        return installer.run();
    }
    setup::askAttendantToEnd(setup::endreason::uninstall);
    setup::uninst_application uninstaller(programDir);
    return uninstaller.run();
}
static_assert(std::is_same_v<decltype(&kepora_setup_run), setup::setupentry>);
