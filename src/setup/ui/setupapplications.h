// inst_application and uninst_application: the installer's and the
// uninstaller's application objects. InitMainWindow makes the frame ("Install
// Software" or "Uninstall Software") with the dialog as its client, shows it
// and sets the dialog up; run() then turns the event loop until the frame
// closes, which ends the program: its exit code is 0 when the installation
// (or the removal, or the owner's No) went through, 1 otherwise.
//
// A QApplication must exist. GUI thread only.
#pragma once

#include "setup/ui/inst_dlg.h"
#include "setup/ui/setupframe.h"
#include "setup/ui/uninst_dlg.h"
#include "ui/prompter.h"

#include <memory>
#include <string>

namespace setup {

class inst_application {
public:
    inst_application(std::string setupPath, std::string installDir);
    void InitMainWindow();
    int run();

    ui::qtprompter boxes;
    std::unique_ptr<setupframe> frame;
    inst_dlg* dlg = nullptr;
};

class uninst_application {
public:
    explicit uninst_application(std::string dir);
    void InitMainWindow();
    int run();

    std::unique_ptr<setupframe> frame;
    uninst_dlg* dlg = nullptr;
};

} // namespace setup
