// The main window's duties that need no window: the lines, the new-message
// handling with its mail and forwarding steps, and the forwarding queue.
//
// Rules that keep calls and messages safe:
// - A line already open on its configured device keeps its call when the
//   line settings change (0x406): only its script is replaced, and the new
//   one takes over when the call ends (a forwarding call being placed keeps
//   its script). Reopening the device would hang up on a caller in the
//   middle of a message.
// - With "emaildelete" on, a message is deleted only once the mail server has
//   accepted its mail (mail::afterMail); a mail that failed leaves it in the
//   store, handled as any message that stays. While its mail is under way it
//   is neither announced as staying nor brought to the front.
// - While the attendant is ending, new messages are filed but not mailed: the
//   transfer could not finish. A mail with "emaildelete" still under way when
//   it ends is logged as abandoned and its message handled as one that stays.
// - At the start, recordings a crash left without their record are filed
//   ("recovered", messages/recovery.h) and announced as new messages.
// - Timer 12 is armed only while forwarding work waits, also when line 0 is
//   busy; a mailbox with "telforward" on but no number is passed over (and
//   logged) instead of dialling nothing.
#include "attendant/attendant.h"

#include "attendant/mailnotifier.h"
#include "attendant/msgwaiting.h"
#include "attendant/startup.h"
#include "config/configkeys.h"
#include "config/keymenu.h"
#include "config/linelist.h"
#include "config/programdir.h"
#include "config/settings.h"
#include "config/settingsreport.h"
#include "gen/wavfile.h"
#include "mail/emailicm.h"
#include "messages/calllog.h"
#include "messages/filingjournal.h"
#include "messages/infotext.h"
#include "messages/recovery.h"
#include "messages/store.h"
#include "messages/storespace.h"
#include "platform/base/log.h"
#include "platform/files/files.h"
#include "platform/profile/profile.h"
#include "platform/telephony/telephony.h"
#include "telephony/line.h"
#include "telephony/lineapp.h"
#include "telephony/remotelockout.h"
#include "telephony/vivrforwardplay.h"
#include "telephony/vivrgetpassword.h"
#include "telephony/vivrmain.h"
#include "telephony/vivrremoteplay.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>

namespace attendant {

namespace {

void log(const std::string& text) {
    platform::logLine("attendant", text);
}

bool lessNoCase(const std::string& a, const std::string& b) {
    auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        char x = lower(static_cast<unsigned char>(a[i]));
        char y = lower(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

// A call on the line, offered, connected, being placed or still running its
// script.
bool callInProgress(const telephony::line& l) {
    return l.hCall != 0 || l.activeScript != nullptr || l.outgoing != 0;
}

std::string mailboxName(int mailbox) {
    return mailbox < 0 ? std::string("the general mailbox") : "mailbox " + std::to_string(mailbox);
}

} // namespace

std::function<int()> deviceCounter(platform::telephonyservice& service) {
    return [&service]() -> int {
        platform::lineapphandle app = 0;
        std::uint32_t n = 0;
        auto ignore = [](std::uint32_t, platform::linemsg, std::uintptr_t, std::uint32_t,
                         std::uint32_t, std::uint32_t) {};
        if (service.initialize(ignore, app, n) != platform::telOk)
            return 0;
        service.shutdown(app);
        return static_cast<int>(std::min<std::uint32_t>(n, 0x7fffffff));
    };
}

std::vector<std::string> greetingNames() {
    std::vector<std::string> names;
    for (const std::string& f : platform::findFiles(config::szCurrentDirectory, "ogm*.wav"))
        names.push_back(f.substr(3, f.size() - 7));
    std::stable_sort(names.begin(), names.end(), lessNoCase);
    return names;
}

std::string defaultGreeting(const std::vector<std::string>& names, std::string_view locale) {
    if (names.empty())
        return {};
    struct match {
        std::string_view prefix; // language, or language_COUNTRY
        const char* greeting;
    };
    static constexpr match matches[] = {{"en_US", "Default USA"},
                                        {"en_AU", "Default Australian"},
                                        {"en_NZ", "Default Australian"},
                                        {"de", "Default German"}};
    for (const match& m : matches) {
        const bool fits =
            locale.substr(0, m.prefix.size()) == m.prefix &&
            (locale.size() == m.prefix.size() ||
             std::string_view("_.@").find(locale[m.prefix.size()]) != std::string_view::npos);
        if (fits && std::find(names.begin(), names.end(), m.greeting) != names.end())
            return m.greeting;
    }
    return names.front();
}

std::string userLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(name); v != nullptr && *v != '\0')
            return v;
    return {};
}

attendant::attendant(telephony::LineApp& lineApp) : app(lineApp) {
    target =
        app.loop.createTarget([this](unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
            return dispatch(msg, wParam, lParam);
        });
    openedDevice.fill(-1);
    for (int j = 0; j < maxLines; ++j) {
        lines.push_back(std::make_unique<telephony::line>(app));
        lines.back()->logNumber = j;
    }
    screener = std::make_unique<telephony::screen>(app);
    screener->attach();
    app.lockout.listener = [this](const telephony::lockoutnotice& n) { remoteLockout(n); };
    messages::setRecordFaultListener([this](const std::string& text) { recordFault(text); });
}

attendant::~attendant() {
    if (app.mainWindow.hwndMain == target)
        app.mainWindow.hwndMain = 0;
    app.lockout.listener = nullptr;
    messages::setRecordFaultListener({});
    *alive = false;
    app.loop.killTimer(target, forwardTimerId);
    lines.clear();
    app.loop.destroyTarget(target);
}

std::intptr_t attendant::dispatch(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    switch (msg) {
    case wmResetLinesMsg:
        if (!closing)
            resetLines();
        return 0;
    case wmNewMessageMsg:
        wm_NewMessage(wParam, lParam);
        return 0;
    case wmDelMessageMsg:
        wm_DelMessage();
        return 0;
    case wmStoreStartMsg:
        startStore();
        return 0;
    case platform::msgTimer:
        EvTimer(static_cast<unsigned>(wParam));
        return 0;
    default:
        return 0;
    }
}

void attendant::setup() {
    messages::checkStoreWritable();
    config::reportSettingsAtStart();
    std::string ogm = resetOGM();
    // What callers will hear is the greeting the settings name now (a choice
    // that could not be stored is not it).
    std::string playing = config::readText(config::keys::ogm);
    if (ogm.empty())
        log(std::string("no greeting (ogm*.wav) in ") + config::szCurrentDirectory);
    else if (playing != ogm)
        log("greeting " + ogm + " could not be stored in the settings: callers hear no greeting");
    else
        log("greeting: " + ogm);
    reportUnplayableSounds();
    // Filings a kill cut short are finished once the loop runs, each step
    // not yet done and only those (the journal is small: read now).
    resumeFilings();
    // The store's own start work visits every message: it waits until the
    // lines listen. Posted before the lines open, it is the loop's first
    // item, ahead of anything a call brings (so no recording of this run
    // exists yet when the recovery looks for torn ones).
    app.loop.post(target, wmStoreStartMsg, 0, 0);
    resetLines();
    app.lockout.load();
    std::vector<int> defaults = telephony::mailboxesOnDefaultCode();
    if (!defaults.empty()) {
        std::string names;
        for (int m : defaults)
            names += (names.empty() ? "" : ", ") + mailboxName(m);
        log("remote access is on with the installation's default code for " + names +
            ": give each a password of its own");
    }
    if (view)
        view->remoteAccessStatus(app.lockout.statusText());
    app.mainWindow.hwndMain = target;
}

void attendant::startStore() {
    const std::string dir = config::szCurrentDirectory;
    if (!storeWork) {
        // The first slice is the loop's first item: the recordings listed
        // now are none of this run's calls.
        storeWork = std::make_unique<storestart>();
        for (const char* name : {"orukepora.ini", "telephony.ini", "mail.ini"})
            restrictPrivateFile(platform::configDir() + "/" + name, true);
        restrictPrivateFile(dir + "/install.ini", false);
        for (messages::msgid id : messages::recoverRecordTemporaries())
            app.loop.post(target, wmNewMessageMsg, 0, static_cast<std::intptr_t>(id));
        storeWork->recordings = messages::recordingsToRecover();
        app.loop.post(target, wmStoreStartMsg, 0, 0);
        return; // each directory listing is a slice's work of its own
    }
    const auto start = std::chrono::steady_clock::now();
    unsigned steps = 0;
    auto spent = [&] {
        return ++steps % 16 == 0 &&
               std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(3);
    };
    storestart& w = *storeWork;
    // Recordings a crash left without their record are filed before the
    // list is built, and announced as new messages after.
    while (w.nextRecording < w.recordings.size()) {
        if (std::optional<messages::msgid> id =
                messages::recoverRecording(w.recordings[w.nextRecording++]))
            app.loop.post(target, wmNewMessageMsg, 0, static_cast<std::intptr_t>(*id));
        if (spent())
            break;
    }
    while (w.nextRecording == w.recordings.size() && w.nextFile < w.files.size()) {
        restrictPrivateFile(dir + "/" + w.files[w.nextFile++], false);
        if (spent())
            break;
    }
    const std::size_t allPatterns = std::size(privateStorePatterns);
    if (w.nextRecording == w.recordings.size() && w.nextFile == w.files.size() &&
        w.patterns < allPatterns) {
        w.files = platform::findFiles(dir, privateStorePatterns[w.patterns++]);
        w.nextFile = 0;
        app.loop.post(target, wmStoreStartMsg, 0, 0);
        return;
    }
    if (w.nextRecording < w.recordings.size() || w.nextFile < w.files.size()) {
        app.loop.post(target, wmStoreStartMsg, 0, 0);
        return;
    }
    storeWork.reset();
    resetICM();
}

void attendant::shutdown() {
    closing = true;
    // A mail still under way cannot finish now: its message stays, announced
    // as any message that stays.
    for (messages::msgid id : mailsUnderWay) {
        log(messages::recordName(id) +
            ": its mail was still under way when the attendant ended; the message stays");
        if (view)
            view->addICM(id, messages::recordTextOrDefault(id));
        keepMessage();
    }
    mailsUnderWay.clear();
    app.loop.killTimer(target, forwardTimerId);
    for (int j = 0; j < maxLines; ++j) {
        telephony::line& l = lineAt(j);
        if (l.hLine != 0)
            l.closeDevice();
        openedDevice[static_cast<std::size_t>(j)] = -1;
    }
}

void attendant::reportUnplayableSounds() {
    std::vector<std::string> paths;
    // The greeting callers hear (that of the empty name when none is set).
    paths.push_back(config::greetingSoundPath(config::readText(config::keys::ogm)));
    for (int m = 0; m <= 9; ++m) {
        std::string box = config::readMailboxText(m, config::keys::mailboxOgm);
        if (!box.empty())
            paths.push_back(config::greetingSoundPath(box));
    }
    for (const char* prompt : {telephony::promptTone, telephony::promptDrop,
                               telephony::promptInvalidKey, telephony::promptTransfer,
                               telephony::promptTransferQuestion, telephony::promptTransferRefused,
                               telephony::promptInvalidPassword, telephony::promptNoMoreMessages})
        paths.push_back(config::programFile(prompt));
    for (const std::string& p : paths) {
        std::unique_ptr<sndsrc> s(openWavFileSource(p.c_str()));
        if (!s)
            config::reportUnplayable(p);
    }
}

std::string attendant::resetOGM() {
    std::vector<std::string> names = greetingNames();
    std::string current = config::readText(config::keys::ogm);
    if (std::find(names.begin(), names.end(), current) != names.end())
        return current;
    if (names.empty())
        return {};
    const std::string chosen = defaultGreeting(names, userLocale());
    config::writeText(config::keys::ogm, chosen);
    return chosen;
}

void attendant::resetICM() {
    if (view)
        view->resetICM();
    messagesChanged();
}

void attendant::messagesChanged() {
    app.service.setMessageSummary(messageSummary());
}

// Opens lines 0 .. numlines - 1 (at most 32) on their configured devices,
// each with a fresh answering script, and closes the others. The number of
// devices is asked afresh for each default that needs it.
void attendant::resetLines() {
    int configured = config::numLines();
    if (configured > maxLines || configured < 0)
        config::reportReplaced(
            config::settingsSection, config::keys::numlines.key, std::to_string(configured),
            "is outside 0 to " + std::to_string(maxLines) + "; " +
                std::to_string(std::clamp(configured, 0, maxLines)) + " lines are used");
    int n = std::clamp(configured, 0, maxLines);
    configuredLines = n;
    for (int j = 0; j < n; ++j) {
        telephony::line& l = lineAt(j);
        int device = config::lineDevice(j);
        configuredDevice[static_cast<std::size_t>(j)] = device;
        int& opened = openedDevice[static_cast<std::size_t>(j)];
        bool keep = opened == device && l.hLine != 0 && callInProgress(l);
        if (!keep) {
            if (l.openDevice(device)) {
                opened = device;
                char name[32] = {};
                app.getName(name, device);
                log("line " + std::to_string(j) + ": device " + std::to_string(device) + ", " +
                    name);
            } else {
                opened = -1;
                log("line " + std::to_string(j) + ": device " + std::to_string(device) +
                    " cannot be opened");
            }
        }
        // A forwarding call still being placed keeps its script: it puts an
        // answering script back itself when the call ends.
        if (keep && l.outgoing != 0)
            continue;
        // Replaces the installed script; a call in progress keeps its own.
        l.installScript(new telephony::vIVRMain());
    }
    for (int j = n; j < maxLines; ++j) {
        telephony::line& l = lineAt(j);
        if (l.hLine != 0)
            l.closeDevice();
        openedDevice[static_cast<std::size_t>(j)] = -1;
    }
    if (n == 0)
        log("no line devices: no calls are answered");
}

void attendant::keepMessage() {
    config::settings().setUnplayed(true);
    // wParam 1: shown without taking the keyboard focus from what the owner
    // is typing in.
    if (frame != 0)
        app.loop.post(frame, wmShowFrameMsg, 1, leftButtonDown);
}

std::vector<std::string> attendant::lineReports(bool troublesOnly) const {
    std::vector<std::string> out;
    for (int j = 0; j < configuredLines; ++j) {
        int device = configuredDevice[static_cast<std::size_t>(j)];
        bool open = openedDevice[static_cast<std::size_t>(j)] == device;
        linereport r;
        if (lineReport)
            r = lineReport(device);
        if (r.label.empty())
            r.label = "device " + std::to_string(device);
        if (r.trouble.empty() && !open)
            r.trouble = "cannot take calls: the line device cannot be opened";
        if (r.trouble.empty() && troublesOnly)
            continue;
        out.push_back("Line " + std::to_string(j) + " (" + r.label +
                      "): " + (r.trouble.empty() ? std::string("takes calls") : r.trouble));
    }
    return out;
}

void attendant::resumeFilings() {
    std::vector<messages::unfinishedfiling> open = messages::unfinishedFilings();
    std::vector<messages::unfinishedfiling> keep;
    for (const messages::unfinishedfiling& f : open) {
        const std::string record = messages::recordPath(f.id);
        if (!platform::nameTaken(record)) {
            // Killed before its record was written (or while it waited for
            // room): the journal still has its text.
            if (f.done(messages::filingstep::logged) || !messages::writeRecord(record, f.text)) {
                if (!f.done(messages::filingstep::logged))
                    log("cannot write the record " + messages::recordName(f.id) +
                        " kept in the filing journal");
                continue;
            }
            log(messages::recordName(f.id) + " written from the filing journal");
        } else if (!f.done(messages::filingstep::logged) &&
                   messages::readRecordText(f.id).value_or("") != f.text) {
            continue; // another message holds the name now
        }
        log(messages::recordName(f.id) + ": its filing was cut short; it is finished now");
        resumed[f.id] = f.steps;
        keep.push_back(f);
        app.loop.post(target, wmNewMessageMsg, static_cast<std::uintptr_t>(f.wParam),
                      static_cast<std::intptr_t>(f.id));
    }
    messages::rewriteJournal(keep);
}

void attendant::wm_NewMessage(std::uintptr_t wParam, std::intptr_t lParam) {
    auto id = static_cast<messages::msgid>(lParam);
    int b = static_cast<int>(std::min<std::uintptr_t>(wParam, 1000)) - 1;
    int box = b >= 0 && b <= 9 ? b : -1;
    // The steps a filing cut short by a kill did before it.
    std::string doneBefore;
    if (auto r = resumed.find(id); r != resumed.end()) {
        doneBefore = r->second;
        resumed.erase(r);
    }
    auto doneAlready = [&](messages::filingstep s) {
        return doneBefore.find(static_cast<char>(s)) != std::string::npos;
    };
    if (doneAlready(messages::filingstep::announced) && doneAlready(messages::filingstep::logged)) {
        // Only its mail is left; the window lists it from the store.
        if (!doneAlready(messages::filingstep::mailed))
            mailNewMessage(id, box);
        return;
    }
    mail::newmessagemail plan = mail::readNewMessageMail(box);
    bool sending =
        plan.send && mail != nullptr && !closing && !doneAlready(messages::filingstep::mailed);
    // A message mailed and then deleted is listed only if its mail fails.
    if (view && (!sending || plan.staysAtOnce()))
        view->addICM(id, messages::recordTextOrDefault(id));
    if (!doneAlready(messages::filingstep::logged))
        messages::logMessage(id);
    messages::journalMark(id, messages::filingstep::logged);
    if (!doneAlready(messages::filingstep::mailed))
        mailNewMessage(id, box);
    if (!sending || plan.staysAtOnce()) {
        keepMessage();
        if (view)
            view->newMessage(id, messages::recordTextOrDefault(id));
    }

    // Only a record that holds a message is worth ringing the owner for: a
    // caller who left none (or was transferred) is told of by mail alone.
    if (wParam < forwardEntries && config::readMailboxSwitch(box, config::keys::telforward)) {
        if (messages::holdsMessage(messages::recordTextOrDefault(id)))
            forwardPending[wParam] = true;
        else
            log("forwarding for " + mailboxName(box) + " skipped: " + messages::recordName(id) +
                " holds no message");
    }
    messages::journalMark(id, messages::filingstep::announced);
    messagesChanged();
    forwardICM();
}

void attendant::mailNewMessage(messages::msgid id, int box) {
    mail::newmessagemail plan = mail::readNewMessageMail(box);
    bool sending = plan.send && mail != nullptr && !closing;

    if (plan.send && !sending)
        log(messages::recordName(id) +
            " not mailed: " + (closing ? "the attendant is ending" : "mail is not set up"));
    if (!sending)
        messages::journalMark(id, messages::filingstep::mailed);
    if (sending) {
        std::shared_ptr<bool> live = alive;
        if (!plan.staysAtOnce())
            mailsUnderWay.insert(id);
        mail->emailICM(id, plan.to, plan.attach, [this, live, id, plan](bool accepted) {
            if (!*live)
                return;
            // After the end was announced the message was kept already.
            if (!plan.staysAtOnce() && mailsUnderWay.erase(id) == 0)
                return;
            mail::aftermail after = mail::afterMail(plan, accepted);
            // Marked before a delete, so a restart never brings it back.
            messages::journalMark(id, messages::filingstep::mailed);
            if (after.deleteMessage) {
                messages::deleteMessage(id);
                resetICM();
                log(messages::recordName(id) + " deleted: it was mailed");
            }
            if (after.announceStaying) {
                std::string text = messages::recordTextOrDefault(id);
                if (view)
                    view->addICM(id, text);
                keepMessage();
                if (view)
                    view->newMessage(id, text);
            }
        });
    }
}

void attendant::wm_DelMessage() {
    resetICM();
}

void attendant::EvTimer(unsigned id) {
    if (id != forwardTimerId)
        return;
    app.loop.killTimer(target, forwardTimerId);
    forwardICM();
}

std::string attendant::statusText() const {
    std::string disk = messages::statusText();
    std::string lockout = app.lockout.statusText();
    if (disk.empty() || lockout.empty())
        return disk + lockout;
    return disk + " " + lockout;
}

std::string attendant::remoteAccessStatus() {
    return app.lockout.statusText();
}

void attendant::remoteLockout(const telephony::lockoutnotice& n) {
    if (view)
        view->remoteAccessStatus(app.lockout.statusText());
    if (!n.mail)
        return;
    mail::newmessagemail plan = mail::readNewMessageMail(-1);
    if (!plan.send)
        return;
    if (mail == nullptr || closing) {
        log(std::string("remote-access notice not mailed: ") +
            (closing ? "the attendant is ending" : "mail is not set up"));
        return;
    }
    mail->emailNotice(plan.to, n.subject, n.body);
}

void attendant::recordFault(const std::string& text) {
    mail::newmessagemail plan = mail::readNewMessageMail(-1);
    if (!plan.send)
        return;
    if (mail == nullptr || closing) {
        log(std::string("recording notice not mailed: ") +
            (closing ? "the attendant is ending" : "mail is not set up"));
        return;
    }
    mail->emailNotice(plan.to, "Calls are not being recorded",
                      "Calls to the attendant are answered but not recorded: " + text + ".\n");
}

bool attendant::lineZeroBusy() const {
    const telephony::line& l = *lines.front();
    return l.hLine == 0 || callInProgress(l);
}

void attendant::forwardICM() {
    if (closing)
        return;
    auto first = std::find(forwardPending.begin(), forwardPending.end(), true);
    if (first == forwardPending.end())
        return;
    if (lineZeroBusy()) {
        app.loop.setTimer(target, forwardTimerId, forwardTimerMs);
        return;
    }
    auto i = static_cast<int>(first - forwardPending.begin());
    int box = i - 1;
    *first = false;
    std::string number = config::readMailboxText(box, config::keys::telforwardnumber);
    if (number.empty()) {
        log("forwarding for " + mailboxName(box) + " skipped: no telforwardnumber set");
        forwardICM();
        return;
    }
    telephony::line& l = lineAt(0);
    // Replaces the answering script; the forwarding script puts a fresh one
    // back when its call ends.
    l.installScript(new telephony::vIVRForwardPlay(box));
    if (l.makeCall(number.c_str()))
        log("forward placed: " + mailboxName(box) + " to " + number);
    else
        log("forward for " + mailboxName(box) + " to " + number + " could not be placed");
    app.loop.setTimer(target, forwardTimerId, forwardTimerMs);
}

} // namespace attendant
