// The desktop module's entry point (see ui/desktop.h): the QApplication and
// the application object of the windows behind the program's interface.
#include "ui/application.h"
#include "ui/desktop.h"

#include <optional>
#include <type_traits>

namespace {

// Puts the Qt application and its windows behind the ui::desktop interface and exports the C
// function that creates it. Opening makes the QApplication, show builds the windows, and close
// drops them while the QApplication stays. Without windows a request returns false and a notice is
// dropped.
class qtdesktop final : public ui::desktop {
public:
    qtdesktop(int& argc, char** argv) : app(ui::makeQApplication(argc, argv)) {}
    void show(attendant::attendant& core, platform::eventloop& loop,
              const std::string& programDirectory, platform::wavesystem* waves,
              std::function<void()> onEnded) override {
        gui.emplace(core, loop, programDirectory, waves);
        gui->onEnded = std::move(onEnded);
        gui->InitMainWindow();
    }
    bool request(const std::string& line) override {
        if (!gui)
            return false;
        gui->request(line);
        return true;
    }
    void notice(const std::string& topic, const std::string& text) override {
        if (gui)
            gui->notice(topic, text);
    }
    void close() override { gui.reset(); }

private:
    // Declared before gui, so it is destroyed after it: the windows need the QApplication until
    // they are gone.
    std::unique_ptr<QApplication> app;
    std::optional<ui::application> gui;
};

} // namespace

extern "C" __attribute__((visibility("default"))) ui::desktop* kepora_desktop_open(int* argc,
                                                                                   char** argv) {
    return new qtdesktop(*argc, argv);
}
// A signature that drifts from ui::desktopentry stops the build here.
static_assert(std::is_same_v<decltype(&kepora_desktop_open), ui::desktopentry>);
