// What the window tests share: one offscreen QApplication per test program
// (QT_QPA_PLATFORM=offscreen, a private XDG_RUNTIME_DIR, the dialog font
// pinned to DejaVu Sans so that pixels are the same everywhere), the
// configuration in a temporary program directory, a virtual-time loop for
// the windows' timers, a settable number of line devices, message boxes
// answered by the test, and screenshots saved into the build tree.
#pragma once

#include "config/configkeys.h"
#include "config/linelist.h"
#include "config/settings.h"
#include "platform/base/log.h"
#include "platform/clock/clock.h"
#include "platform/eventloop/virtualloop.h"
#include "support/programdirs.h"
#include "ui/prompter.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace uitest {

inline QApplication& app() {
    static QApplication* a = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static std::string runtime = [] {
            std::string t =
                (std::filesystem::temp_directory_path() / "kepora-ui-run-XXXXXX").string();
            if (::mkdtemp(t.data()) == nullptr)
                std::abort();
            ::chmod(t.c_str(), 0700);
            return t;
        }();
        // One folder per test process: gone with it.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(runtime, ignored);
        });
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        static int argc = 1;
        static char name[] = "test_ui";
        static char* argv[] = {name, nullptr};
        auto* q = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
        return q;
    }();
    return *a;
}

// Saves a picture of `w` as <build>/screenshots/<name>.png.
inline void screenshot(QWidget& w, const std::string& name) {
    QDir().mkpath(QStringLiteral(KEPORA_BINARY_DIR "/screenshots"));
    w.grab().save(QString::fromStdString(KEPORA_BINARY_DIR "/screenshots/" + name + ".png"));
}

// Message boxes answered from a script; every box shown is recorded.
struct scriptedboxes : ui::prompter {
    struct shown {
        std::string title;
        std::string text;
    };
    void warning(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({title.toStdString(), text.toStdString()});
    }
    ui::boxanswer questionYesNoCancel(QWidget*, const QString& title,
                                      const QString& text) override {
        boxes.push_back({title.toStdString(), text.toStdString()});
        if (answers.empty())
            return ui::boxanswer::cancel;
        ui::boxanswer a = answers.front();
        answers.pop_front();
        return a;
    }
    QString saveFileName(QWidget*, const QString& title, const QString& filter,
                         const QString& preset) override {
        saves.push_back((title + "|" + filter + "|" + preset).toStdString());
        if (saveAnswers.empty())
            return {};
        QString a = saveAnswers.front();
        saveAnswers.pop_front();
        return a;
    }
    int runModal(QDialog& dialog) override {
        return modal ? modal(dialog) : ui::prompter::runModal(dialog);
    }
    std::vector<shown> boxes;
    std::deque<ui::boxanswer> answers;
    std::vector<std::string> saves;     // "title|filter|preset" of each save dialog
    std::deque<QString> saveAnswers;    // what they return (none left: cancelled)
    std::function<int(QDialog&)> modal; // runs the program's dialogs when set
};

class uifixture : public ::testing::Test {
protected:
    uifixture() {
        app();
        platform::setLogQuiet(true);
        config::setLineDeviceCounter([this] { return devices; });
        ini("");
    }
    ~uifixture() override {
        config::uninstallSettings();
        config::setLineDeviceCounter({});
        platform::setLogQuiet(false);
    }
    // The configuration file's [settings] lines (mode on unless given).
    void ini(const std::string& settingsLines) {
        dirs.putIni("[settings]\n" + settingsLines);
        config::installSettings(clk);
    }
    std::string iniText() const { return testsupport::programdirs::get(dirs.ini()).value_or(""); }

    testsupport::programdirs dirs;
    platform::fakeclock clk{1360078491};
    platform::virtualloop loop;
    scriptedboxes boxes;
    int devices = 1;
};

} // namespace uitest
