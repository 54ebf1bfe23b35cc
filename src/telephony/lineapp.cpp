// The registration with the telephony service, counted by uses.
#include "telephony/lineapp.h"

#include "messages/newmessage.h"
#include "platform/base/fixedtext.h"
#include "platform/base/log.h"
#include "platform/eventloop/eventloop.h"
#include "telephony/line.h"
#include "telephony/vivrmain.h"

namespace telephony {

LineApp::LineApp(platform::telephonyservice& service_, platform::eventloop& loop_,
                 platform::wavesystem& wave_, const platform::clock& clk_,
                 messages::inprogressids& ids, mainwindowref& main)
    : service(service_), loop(loop_), wave(wave_), clk(clk_), idsInProgress(ids), mainWindow(main) {
    retryTarget = loop.createTarget([this](unsigned msg, std::uintptr_t, std::intptr_t) {
        if (msg == platform::msgTimer)
            writeUnwritten();
        return std::intptr_t{0};
    });
}

void LineApp::keepUnwritten(std::unique_ptr<messages::newmessage> msg) {
    if (!msg)
        return;
    unwritten.push_back(std::move(msg));
    loop.setTimer(retryTarget, 1, unwrittenRetryMs);
}

void LineApp::writeUnwritten() {
    for (auto it = unwritten.begin(); it != unwritten.end();) {
        messages::newmessage& m = **it;
        if (!m.writeAgain()) {
            ++it;
            continue;
        }
        platform::logLine("line", "message filed: " + m.recordPath() +
                                      " (its record could be written now)");
        postMain(wmNewMessageMsg, static_cast<std::uintptr_t>(m.notificationWParam()),
                 static_cast<std::intptr_t>(m.id()));
        it = unwritten.erase(it);
    }
    if (unwritten.empty())
        loop.killTimer(retryTarget, 1);
}

LineApp::~LineApp() {
    loop.killTimer(retryTarget, 1);
    loop.destroyTarget(retryTarget);
    if (!unwritten.empty())
        platform::logLine("line", std::to_string(unwritten.size()) +
                                      " message records could not be written; the next start "
                                      "writes them from the filing journal (or, where it could "
                                      "not be written either, from their recordings)");
    if (hLineApp != 0)
        service.shutdown(hLineApp);
    hLineApp = 0;
}

bool LineApp::OpenApp() {
    if (useCount == 0 && hLineApp == 0) {
        // Each new registration counts the devices afresh.
        platform::lineapphandle app = 0;
        std::uint32_t devs = 0;
        // Captures this, so the object must stay at its address while registered.
        auto cb = [this](std::uint32_t device, platform::linemsg msg, std::uintptr_t instance,
                         std::uint32_t p1, std::uint32_t p2, std::uint32_t p3) {
            line_CallbackFunc(*this, device, msg, instance, p1, p2, p3);
        };
        if (service.initialize(cb, app, devs) != platform::telOk)
            return false;
        hLineApp = app;
        numDevs = devs;
    }
    ++useCount;
    return true;
}

int LineApp::countDevices() {
    if (!OpenApp())
        return 0;
    // Read while the use is held. With two uses outstanding the count goes 2, 3, 2 and the service
    // is not called.
    int n = static_cast<int>(numDevs);
    CloseApp();
    return n;
}

void LineApp::CloseApp() {
    // A surplus call must not reach -1: the next OpenApp would then skip registration yet succeed.
    if (useCount <= 0)
        return;
    --useCount;
    if (useCount == 0 && hLineApp != 0) {
        service.shutdown(hLineApp);
        hLineApp = 0;
    }
}

void LineApp::getName(char* out, int device) {
    if (!out)
        return;
    if (!OpenApp()) {
        platform::copyToBuffer(out, 32, "tapi init error");
        return;
    }
    std::uint32_t version = 0;
    // The sign is tested before the cast, which would turn -1 into 4294967295.
    if (device < 0 || service.negotiateApiVersion(hLineApp, static_cast<std::uint32_t>(device),
                                                  platform::telApiVersion, platform::telApiVersion,
                                                  version) != platform::telOk) {
        platform::copyToBuffer(out, 32, "not available");
        CloseApp();
        return;
    }
    platform::linedevcaps caps{};
    if (service.getDevCaps(hLineApp, static_cast<std::uint32_t>(device), version, caps) !=
        platform::telOk)
        platform::copyToBuffer(out, 32, "tapi error");
    else
        platform::copyToBuffer(out, 32, caps.name);
    CloseApp();
}

void LineApp::setupConfig(unsigned long device, platform::targetid parent) {
    service.configDialog(static_cast<std::uint32_t>(device), parent, "");
}

void LineApp::postMain(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    if (mainWindow.hwndMain != 0)
        loop.post(mainWindow.hwndMain, msg, wParam, lParam);
}

} // namespace telephony
