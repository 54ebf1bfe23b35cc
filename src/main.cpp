// The program's entry point and the composition root of the attendant,
// desktop or headless.
//
// The entry point makes the program directory current (the directory of
// argv[0], or of the executable when argv[0] names none), chooses the role
// by the program's name (the installer and the uninstaller are src/setup),
// and lets only one attendant run per user (a second start wakes the first
// and ends). The attendant is then assembled: the Qt
// Core event loop, the wave devices, the telephony service with the sip
// provider, the registration shared by the lines, the mail sender and the
// attendant itself, which opens the lines and answers. With a display (and
// without --headless) the desktop is its view: the frame with the main
// window and the tray icon (src/ui); a close the frame allows ends the
// program as SIGTERM does. Without a display the program says so and runs
// headless.
//
// Times: every time the program takes goes through platform::clock's wall
// seconds (the local wall clock read as if it were UTC), so the times in
// records, file names and call logs are the owner's local times written
// without a zone. The process's own time zone
// is left as it is: the wall clock is computed from it.
//
// SIGTERM, SIGINT, SIGHUP (the terminal closed) and SIGQUIT end the program
// cleanly: they are blocked in every thread and read from a signalfd on the
// loop thread. The lines end their
// calls (recordings finished, records written, the new messages logged),
// then the loop ends and everything is taken down in order.
#include "attendant/attendant.h"
#include "attendant/callsinprogress.h"
#include "attendant/mailsender.h"
#include "attendant/startup.h"
#include "attendant/statusreport.h"
#include "config/configkeys.h"
#include "config/linelist.h"
#include "config/programdir.h"
#include "config/settings.h"
#include "messages/newmessage.h"
#include "platform/base/fdlimit.h"
#include "platform/base/log.h"
#include "platform/clock/clock.h"
#include "platform/eventloop/qt/qteventloop.h"
#include "platform/shell/singleinstance.h"
#include "platform/telephony/sip/sipprovider.h"
#include "platform/telephony/sip/sipstatus.h"
#include "platform/telephony/telephony.h"
#include "platform/wave/wave.h"
#include "setup/setupwindows.h"
#include "telephony/lineapp.h"
#include "ui/desktop.h"
#include "ui/display.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

constexpr const char* usage =
    "usage: orukepora [--headless | --status]\n"
    "\n"
    "Kepora Telephone Answering: answers the telephone lines configured in\n"
    "$XDG_CONFIG_HOME/kepora/telephony.ini (without that file, one local line,\n"
    "sip:kepora@127.0.0.1:5062), plays the greeting and records messages in the\n"
    "program directory (the directory the program was started from).\n"
    "\n"
    "  --headless   run without any window (also the way it runs when no display\n"
    "               can be reached)\n"
    "  --status     ask the running attendant what it is doing: the answer mode,\n"
    "               each line and its registration, the messages (exit 3: none\n"
    "               is running)\n"
    "  --help       show this text\n"
    "\n"
    "SIGTERM, SIGHUP (the terminal closed), SIGQUIT or Ctrl-C ends it cleanly:\n"
    "calls are hung up and their messages filed. Starting it again while it runs\n"
    "wakes the running copy and ends.\n"
    "Environment: KEPORA_TRACE_SIP=1 logs every SIP message (without\n"
    "credentials); KEPORA_WAVE chooses the sound-card backend.\n";

void say(const std::string& text) {
    platform::logLine("main", text);
}

std::string currentDirectory() {
    std::string buf(4096, '\0');
    if (::getcwd(buf.data(), buf.size()) == nullptr)
        return "/";
    return std::string(buf.c_str());
}

std::string executablePath() {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0)
        return {};
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

// Makes the program directory current and known to the configuration.
bool enterProgramDirectory(const char* argv0) {
    std::string dir =
        attendant::programDirectoryOf(argv0 ? argv0 : "", currentDirectory(), executablePath());
    if (dir.size() >= platform::pathSize) {
        std::fprintf(stderr, "orukepora: the program directory's path is longer than %zu: %s\n",
                     platform::pathSize - 1, dir.c_str());
        return false;
    }
    if (::chdir(dir.c_str()) != 0) {
        std::fprintf(stderr, "orukepora: cannot enter the program directory %s: %s\n", dir.c_str(),
                     std::strerror(errno));
        return false;
    }
    config::setProgramDirectory(dir);
    return true;
}

// What a user sends by stopping a service, pressing Ctrl-C or Ctrl-\,
// closing the terminal or logging out: each ends the program cleanly.
constexpr int endingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// How long after the window's start the sound card is enumerated (loading
// PortAudio and ALSA's plugins): the window maps first.
constexpr int soundCardDelayMs = 500;

const char* endingSignalName(int sig) {
    switch (sig) {
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    case SIGQUIT:
        return "SIGQUIT";
    default:
        return "SIGTERM";
    }
}

// --status: what the running attendant says of itself.
int printStatus() {
    std::string reply, error;
    if (!platform::singleinstance::ask("status", reply, error)) {
        std::fprintf(stderr, "orukepora: %s\n", error.c_str());
        return 3;
    }
    std::fputs(reply.c_str(), stdout);
    return 0;
}

bool envOn(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::string_view(v) != "0";
}

int runAttendant(int argc, char** argv, int sigfd, bool headless) {
    std::string noDisplay;
    std::unique_ptr<ui::desktop> desk;
    if (!headless && !ui::displayAvailable(noDisplay))
        say(noDisplay + ": running headless");
    else if (!headless && !(desk = ui::loadDesktop(argc, argv, noDisplay)))
        say(noDisplay + "; running headless");
    std::unique_ptr<QCoreApplication> qapp;
    if (!desk)
        qapp = std::make_unique<QCoreApplication>(argc, argv);
    const bool desktop = desk != nullptr;
    // Without a window, an installer's or uninstaller's "close" ends the
    // attendant as SIGTERM does (set while it runs).
    std::function<void()> closeHeadless;
    platform::singleinstance single([&desk, &closeHeadless](const std::string& request) {
        if (desk && desk->request(request))
            return;
        if (request == "close" && closeHeadless) {
            closeHeadless();
            return;
        }
        say("a second start asked to " + request + "; the attendant is already running");
    });
    if (!single.claim("wake")) {
        if (!single.error().empty()) {
            std::fprintf(stderr, "orukepora: %s\n", single.error().c_str());
            return 1;
        }
        say("the attendant is already running; it was woken");
        return 0;
    }
    std::string lockError;
    const int dirLock = attendant::lockProgramDirectory(config::szCurrentDirectory, lockError);
    if (dirLock < 0) {
        std::fprintf(stderr, "orukepora: %s\n", lockError.c_str());
        return 1;
    }

    platform::qteventloop loop;
    // The desktop plays messages on the sound card unless KEPORA_WAVE says
    // otherwise; headless, only calls have audio, unless the owner listens
    // to the messages being left ([settings] screen).
    bool soundCard = desktop || config::readSwitch(config::keys::screen);
    platform::wavesystem waves(loop, platform::waveconfig::fromEnvironment(
                                         soundCard ? platform::waveconfig::kind::soundcard
                                                   : platform::waveconfig::kind::none));
    const platform::clock& clk = platform::systemClock();
    config::installSettings(clk);

    platform::sip::provideroptions options;
    options.traceSip = envOn("KEPORA_TRACE_SIP");
    platform::sip::sipprovider sip(waves, options);
    platform::telephonyservice service(loop);
    service.addProvider(sip);
    config::setLineDeviceCounter(attendant::deviceCounter(service));

    messages::inprogressids ids;
    telephony::mainwindowref mainWindow;
    telephony::LineApp lineApp(service, loop, waves, clk, ids, mainWindow);
    attendant::mailsender mailer(loop);
    int rc = 0;
    {
        attendant::attendant att(lineApp);
        att.setMail(&mailer);

        // The lines end their calls now; what the scripts post (the new
        // messages) is queued before the quit and handled first.
        auto end = [&] {
            att.shutdown();
            loop.postCall([&loop] { loop.quit(0); });
        };
        QSocketNotifier onSignal(sigfd, QSocketNotifier::Read);
        QObject::connect(&onSignal, &QSocketNotifier::activated, [&] {
            signalfd_siginfo info{};
            if (::read(sigfd, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
                return;
            if (att.closing)
                return;
            say(std::string("ending on ") + endingSignalName(static_cast<int>(info.ssi_signo)));
            end();
        });

        if (!desktop) {
            closeHeadless = [&] {
                if (att.closing)
                    return;
                say("ending: the installer or uninstaller asked it to close");
                end();
            };
        }
        if (desktop) {
            desk->show(att, loop, config::szCurrentDirectory, &waves, [&] {
                if (att.closing)
                    return;
                say("ending: the window was closed");
                end();
            });
            // The sound card's libraries load once the window is up, before
            // a first call or Play would wait for them.
            QTimer::singleShot(soundCardDelayMs, [&waves] { waves.loadSoundCard(); });
        }
        att.setLineReport([&sip](int d) {
            attendant::linereport r;
            if (d < 0)
                return r;
            r.label = platform::sip::deviceLabel(sip, static_cast<std::uint32_t>(d));
            r.trouble = platform::sip::deviceTrouble(sip, static_cast<std::uint32_t>(d));
            return r;
        });
        att.setup();
        bool listening = false;
        std::string problem = "no line is configured";
        for (std::uint32_t d = 0; d < sip.deviceCount(); ++d) {
            platform::sip::devicestatus st = sip.deviceStatus(d);
            listening = listening || st.listening;
            if (!st.listening && d == 0)
                problem = st.problem;
        }
        if (!listening && desktop) {
            // The window stays, so that the owner can mend the settings.
            say("no line device can take calls (the reason is above); check telephony.ini");
            // A line that is set up shows its own trouble (lineTroubles).
            if (sip.deviceCount() == 0)
                desk->notice("lines", "No line can take calls:\n" + problem);
        } else if (!listening) {
            std::fputs("orukepora: no line device can take calls (the reason is above); "
                       "check telephony.ini\n",
                       stderr);
            closeHeadless = nullptr;
            att.shutdown();
            config::setLineDeviceCounter({});
            config::uninstallSettings();
            return 1;
        }
        int open = 0;
        for (int j = 0; j < attendant::maxLines; ++j)
            open += att.lineDevice(j) >= 0;
        say("ready in " + std::string(config::szCurrentDirectory) + ": " + std::to_string(open) +
            (open == 1 ? " line" : " lines") + " answering");
        // kepora-tool deleted messages: the list follows as after remote access.
        single.setReplier([&](const std::string& request) {
            if (request == "messages-deleted") {
                say("kepora-tool deleted messages; the list is read again");
                loop.post(att.hwnd(), attendant::wmDelMessageMsg, 0, 0);
                return std::string("ok\n");
            }
            if (std::string reply = attendant::screenRequest(att, request); !reply.empty())
                return reply;
            return request != "status" ? std::string() : attendant::statusReport(att, [&](int d) {
                return platform::sip::describeDevice(sip, static_cast<std::uint32_t>(d));
            });
        });
        rc = loop.run();
        closeHeadless = nullptr;
        single.setReplier({});
        att.shutdown();
        if (desk)
            desk->close();
    }
    config::setLineDeviceCounter({});
    config::uninstallSettings();
    say("ended");
    ::close(dirLock);
    return rc;
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread starts, so that every thread inherits the mask and
    // the signals reach only the signalfd.
    sigset_t mask;
    sigemptyset(&mask);
    for (int sig : endingSignals)
        sigaddset(&mask, sig);
    ::pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // A file-size limit reached by a recording makes that write fail with
    // EFBIG (the recording ends there, as on a full disk) instead of
    // killing the attendant with every call on it.
    std::signal(SIGXFSZ, SIG_IGN);
    platform::raiseDescriptorLimit();

    // The name chooses the role before any option is read: the installer
    // and the uninstaller take no options of the attendant's.
    const attendant::programrole role = attendant::roleOf(argc > 0 ? argv[0] : "");
    if (role != attendant::programrole::attendant) {
        if (!enterProgramDirectory(argc > 0 ? argv[0] : nullptr))
            return 1;
        return setup::runSetup(argc, argv,
                               role == attendant::programrole::installer
                                   ? setup::setuprole::install
                                   : setup::setuprole::uninstall,
                               config::szCurrentDirectory);
    }

    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (a == "--status")
            return printStatus();
        if (a == "--headless")
            headless = true;
        else
            std::fprintf(stderr, "orukepora: ignoring the argument %s (see --help)\n", argv[i]);
    }

    if (!enterProgramDirectory(argc > 0 ? argv[0] : nullptr))
        return 1;
    int sigfd = ::signalfd(-1, &mask, SFD_CLOEXEC);
    if (sigfd < 0) {
        std::fprintf(stderr, "orukepora: signalfd: %s\n", std::strerror(errno));
        return 1;
    }
    int rc = runAttendant(argc, argv, sigfd, headless);
    ::close(sigfd);
    return rc;
}
