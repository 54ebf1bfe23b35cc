#include "ui/application.h"

#include "attendant/attendant.h"
#include "config/programdir.h"
#include "config/settings.h"
#include "mail/keporamapi.h"
#include "messages/msgdetails.h"
#include "platform/base/log.h"
#include "platform/mail/mailworker.h"
#include "platform/mail/smtpsettings.h"
#include "platform/telephony/sip/sipconfig.h"
#include "telephony/lineapp.h"
#include "ui/assertdlg.h"
#include "ui/callnotices.h"
#include "ui/frame.h"
#include "ui/helpwindow.h"
#include "ui/images.h"
#include "ui/livecalls.h"
#include "ui/mailserver_dlg.h"
#include "ui/main_dlg.h"
#include "ui/noticetext.h"
#include "ui/notifier.h"
#include "ui/ogm_dlg.h"
#include "ui/settingssheet.h"
#include "ui/siplinehook.h"

#include <QAccessibleWidget>
#include <QMenu>
#include <QSessionManager>

namespace ui {

namespace {

// The program's own top-level windows that are plain widgets (the frame,
// the start-up picture) reach the accessibility bus as frames; Qt would
// give them the role of a client area ("filler").
QAccessibleInterface* windowRole(const QString& className, QObject* object) {
    if (className != QLatin1String("QWidget") || !object || !object->isWidgetType())
        return nullptr;
    auto* w = static_cast<QWidget*>(object);
    if (!w->isWindow())
        return nullptr;
    return new QAccessibleWidget(w, QAccessible::Window);
}

} // namespace

void installAccessibleRoles() {
    QAccessible::installFactory(&windowRole);
}

std::unique_ptr<QApplication> makeQApplication(int& argc, char** argv) {
    auto app = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("orukepora"));
    // No display name: Qt would append it to every window's title.
    QApplication::setWindowIcon(programIcon());
    platform::setAssertHandler(&qtAssertBox);
    installAccessibleRoles();
    return app;
}

application::application(attendant::attendant& attendantCore, platform::eventloop& eventLoop,
                         const std::string& programDir, platform::wavesystem* waveSystem)
    : core(attendantCore), loop(eventLoop), programDirectory(programDir), waves(waveSystem) {
    frameWindow = std::make_unique<frame>(loop, boxes, programDirectory + "/orukepora");
    frameWindow->onClosed = [this] {
        if (helpWindow)
            helpWindow->close();
        if (onEnded)
            onEnded();
    };
    client().showHelp = [this](int context) { help().showContext(context); };
    client().coreStatus = [this] { return core.statusText(); };
    client().lineStates = [this] { return core.lineStates(); };
    client().lineTroubles = [this] { return core.lineTroubles(); };
    notes = std::make_unique<notifier>();
    callNotes = std::make_unique<callnotices>(*notes, loop);
    const QStringList showAction{QStringLiteral("default"), QStringLiteral("Show"),
                                 QStringLiteral("show"), QStringLiteral("Show")};
    client().messageArrived = [this](messages::msgid id, const std::string& text) {
        // The notice of the call that left it, if one was shown, becomes its notice.
        int callLine = callNotes->filed(id);
        notifywhen when = notifySetting();
        if (when == notifywhen::never || (when == notifywhen::messages && isNoMessage(text))) {
            if (callLine >= 0)
                notes->withdrawCall(callLine);
            return;
        }
        notifiedMessage = id;
        noticetext n = messageNotice(
            text, client().newCount,
            messages::callerDisplay(messages::readDetails({messages::recordName(id), id})));
        const QStringList actions{QStringLiteral("play"), QStringLiteral("Play"),
                                  QStringLiteral("show"), QStringLiteral("Show")};
        if (callLine >= 0)
            notes->fileCall(callLine, n.title, n.body, actions);
        else
            notes->notify(notifier::kind::message, n.title, n.body, actions);
    };
    client().lineTroubleRaised = [this, showAction](const std::string& text) {
        if (text.empty()) {
            notes->withdraw(notifier::kind::line);
            return;
        }
        notes->notify(notifier::kind::line, QStringLiteral("Line cannot take calls"),
                      QString::fromStdString(text), showAction);
    };
    client().lockoutChanged = [this, showAction](const std::string& text) {
        if (text.empty()) {
            notes->withdraw(notifier::kind::lockout);
            return;
        }
        notes->notify(notifier::kind::lockout, QStringLiteral("Remote access locked"),
                      QString::fromStdString(text), showAction);
    };
    notes->onAction = [this](notifier::kind k, const QString& key) {
        if (k == notifier::kind::message && key == QStringLiteral("play")) {
            client().playMessage(notifiedMessage);
            return;
        }
        frameWindow->info_open(mouseLeftDown);
    };
    client().messagesChanged = [this] { core.messagesChanged(); };
    // The calls being recorded show over the message list while there are any.
    auto* calls = new livecalls(core, loop, &client());
    calls->setGeometry(client().icmList->geometry());
    calls->notice = [this](const std::string& why) { client().setNotice("screen", why); };
    calls->changed = [this](const std::vector<attendant::callinprogress>& now) {
        callNotes->update(now);
        frameWindow->setCalls(now);
    };
    // A call's notice acts as its row's buttons do; the window comes to the
    // front (without the focus) to show the call and any failure.
    notes->onCallAction = [this, calls](int line, const QString& key) {
        if (key == QStringLiteral("listen") || key == QStringLiteral("stop") ||
            key == QStringLiteral("pickup")) {
            frameWindow->showQuietly();
            calls->act(line, key.toStdString());
            return;
        }
        frameWindow->info_open(mouseLeftDown);
    };
    // The tray menu offers them too, before its last entry (Quit).
    QMenu& tray = frameWindow->trayMenu();
    calls->addMenuEntries(tray, tray.actions().isEmpty() ? nullptr : tray.actions().last());
    if (waves != nullptr)
        client().setWaves(*waves);
    client().greetingDialog = [this](int action) {
        ogm_dlg dlg(loop, waves, boxes, action, &client());
        dlg.showHelp = [this](int context) { help().showContext(context); };
        dlg.run();
    };
    core.lineApp().service.setConfigHook(
        sipConfigHook(std::string(platform::sip::configFileName), boxes));
    if (config::settingsInstalled())
        installSettingsSheet(settingsservices{
            core.lineApp(), boxes, config::szCurrentDirectory,
            [this](int context) { help().showContext(context); }, &keporamapi::isAvailable,
            [this](QWidget* parent) {
                if (!mailWorker)
                    mailWorker = std::make_unique<platform::mailworker>(loop);
                mailserver_dlg d(platform::mailSettingsPath(), *mailWorker, boxes, parent);
                d.exec();
            }});
}

application::~application() {
    client().messageArrived = nullptr;
    client().lineTroubleRaised = nullptr;
    client().lockoutChanged = nullptr;
    notes->onCallAction = nullptr;
    core.lineApp().service.setConfigHook({});
    removeSettingsSheet();
    mailWorker.reset();
    core.setView(nullptr);
    core.setFrame(0);
    platform::setAssertHandler(nullptr);
}

main_dlg& application::client() {
    return frameWindow->client();
}

helpwindow& application::help() {
    if (!helpWindow)
        helpWindow = std::make_unique<helpwindow>(programDirectory + "/" + helpFileName);
    return *helpWindow;
}

void application::InitMainWindow() {
    core.setView(&client());
    core.setFrame(frameWindow->hwnd());
    client().SetupWindow();
    frameWindow->SetupWindow();
    frameWindow->show();

    // The session manager's end-of-session question: the frame decides and,
    // when it may close, the program ends cleanly.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, frameWindow.get(),
                     [this](QSessionManager& manager) {
                         // A refusal by the frame cancels the session's end; otherwise the frame
                         // closes the way a "close" request closes it.
                         if (!frameWindow->EvQueryEndSession()) {
                             manager.cancel();
                             return;
                         }
                         frameWindow->requestClose();
                     });
}

// The line must match a request exactly; anything else is only logged.
void application::request(const std::string& line) {
    if (line == "wake") {
        frameWindow->info_open(mouseLeftDown);
        return;
    }
    if (line == "queryendsession") {
        // Only asks the frame; unlike the session manager's handler above, no requestClose
        // follows.
        frameWindow->EvQueryEndSession();
        return;
    }
    if (line == "uninstall") {
        frameWindow->uninstall();
        return;
    }
    if (line == "close") {
        frameWindow->requestClose();
        return;
    }
    // At most 40 bytes of the unknown line reach the log, however long it is.
    platform::logLine("desktop",
                      "a later copy asked for \"" + line.substr(0, 40) + "\", which is unknown");
}

void application::notice(const std::string& topic, const std::string& text) {
    client().setNotice(topic, text);
}

} // namespace ui
