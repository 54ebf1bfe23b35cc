// How the main window shows and acts:
// - The status rotation starts before the first BillBoard entry, so the
//   first text shown (after 750 ms) is the first entry.
// - Texts the core reports (setNotice) are shown at once and then take every
//   other turn of the rotation while they last.
// - Tool tips follow the pointer through Qt's own tool-tip handling, which
//   also shows them while the window is inactive (WA_AlwaysShowToolTips).
// - Save As copies onto any name but the message's own file (the copy
//   refuses that file by its identity); names are not compared ignoring
//   letter case, which on this system are other files.
// - Send Email writes [settings] "sendtoemail" only when the address was
//   changed, and shows how each mail went (the status area, and a box for
//   the mails that failed).
#include "ui/main_dlg.h"

#include "config/configkeys.h"
#include "config/linelist.h"
#include "config/settings.h"
#include "gen/sndplayer.h"
#include "gen/wavfile.h"
#include "mail/emailicm.h"
#include "mail/keporamapi.h"
#include "ui/copy_dlg.h"
#include "ui/dialogunits.h"
#include "ui/dlgbuild.h"
#include "ui/icmlist.h"
#include "ui/images.h"
#include "ui/logowin.h"
#include "ui/ogmlist.h"
#include "ui/prompter.h"
#include "ui/sendemail_dlg.h"
#include "ui/tmyglyph.h"

#include <QAccessible>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimeZone>

#include <algorithm>

namespace ui {

// Builds the answering machine's main panel, wires its controls and runs its commands. Button
// clicks call the command methods directly, while the two lists send ids to command(), so both
// routes end in the same methods. Timer messages reach EvTimer through one event-loop target and
// drive the status rotation, the end of the logo and the expiry of mail notices. BillBoard texts
// and the notices map share one label, and noticeTurn decides whose turn is next. The constructor
// makes the target and the controls, SetupWindow starts the timers, and CleanupWindow stops them
// before the target is destroyed.
const std::array<const char*, billBoardSize> BillBoard = {
    "Kepora Telephone Answering\nYour calls answered day and night\nwww.oru-sorvane.example",
    "Kepora Voice Mailboxes\nTen mailboxes behind one number\nwww.oru-sorvane.example/boxes",
    "Kepora Remote Access\nHear your messages from any phone\nwww.oru-sorvane.example/remote",
    "Kepora Mail Notification\nEach new message in your inbox\nwww.oru-sorvane.example/mail",
    "Kepora Call Forwarding\nYour messages follow you by phone\nwww.oru-sorvane.example/forward",
    "Kepora Key Menus\nCallers choose with their keypad\nwww.oru-sorvane.example/menus",
    "Kepora Answer Schedule\nAnswering on your weekly plan\nwww.oru-sorvane.example/plan",
};

// A mode other than off or auto falls through to the ON display, so an unexpected number still
// gives a caption and an image. The ampersand stays on the same letter in all three captions, so
// Alt+A reaches the button in each state.
modedisplay modeDisplay(int mode) {
    switch (mode) {
    case config::modeOff:
        return {"&Answer [OFF]", img::modeOff};
    case config::modeAuto:
        return {"&Answer [AUTO]", img::modeAuto};
    default:
        return {"&Answer [ON]", img::modeOn};
    }
}

namespace {

// The width and height are dialog units and grow with the font; only this one is in points.
constexpr int dialogPointSize = 8;
constexpr int dialogWidth = 176;
constexpr int dialogHeight = 181;

const char* const noLinesTitle = "No Telephony Line Devices Selected";
const char* const noLinesText =
    "There are no voice modems or telephony line devices selected.\n\nTo add a telephony line "
    "device, click Settings and then use Add to select a voice modem or other line device.";

// The id is written in decimal, so the Play button, id 109, is found under the object name "109".
void name(QWidget* w, int id) {
    w->setObjectName(QString::number(id));
}

} // namespace

main_dlg::main_dlg(platform::eventloop& eventLoop, prompter& messageBoxes, QWidget* parent)
    : QDialog(parent), loop(eventLoop), boxes(messageBoxes) {
    // Embedded in the frame, not a window of its own.
    setWindowFlags(Qt::Widget);
    setObjectName(QStringLiteral("main_dlg"));
    setAttribute(Qt::WA_AlwaysShowToolTips);
    trashFile = [](const std::string& path) {
        return QFile::moveToTrash(QString::fromStdString(path));
    };
    target = loop.createTarget([this](unsigned msg, std::uintptr_t wParam, std::intptr_t) {
        if (msg == platform::msgTimer)
            EvTimer(static_cast<unsigned>(wParam));
        return std::intptr_t{0};
    });
    build();
}

// The order matters. The flag turns false first, so a mail outcome that runs from here on returns
// before it touches the window. The timers stop next, then the player and the mail worker end, and
// the target goes last because the timers were set on it.
main_dlg::~main_dlg() {
    *alive = false;
    CleanupWindow();
    if (player)
        player->stop();
    mailer.reset();
    loop.destroyTarget(target);
}

// A second call destroys the earlier player and makes a new one. Before the first call player is
// null, and the methods that use it test for that.
void main_dlg::setWaves(platform::wavesystem& waves) {
    player = std::make_unique<sndplayer>(loop, waves);
}

void main_dlg::build() {
    setFont(dialogFont(dialogPointSize));
    const dialogunits du(font());
    setFixedSize(du.size(dialogWidth, dialogHeight));
    // The dialog's background is the 3D face colour.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);

    auto group = [&](const char* text, int x, int y, int w, int h) {
        auto* g = new QGroupBox(QString::fromUtf8(text), this);
        g->setGeometry(du.rect(x, y, w, h));
        return g;
    };
    auto button = [&](int id, const char* text, int x, int y, int w, int h) {
        auto* b = new TMyGlyph(QString::fromUtf8(text), this);
        name(b, id);
        b->setGeometry(du.rect(x, y, w, h));
        b->setAutoDefault(false);
        return b;
    };

    QGroupBox* ogmGroup = group(" &Out-Going Message", 4, 4, 169, 42);
    ogmList = new TOGMList(this);
    name(ogmList, ctl::ogmList);
    // A combo box's template height is its dropped list's; the closed box
    // takes its natural height.
    QRect r = du.rect(6, 15, 164, 57);
    r.setHeight(ogmList->sizeHint().height());
    ogmList->setGeometry(r);
    ogmList->setMaxVisibleItems(du.y(57) / qMax(1, ogmList->fontMetrics().height()));
    ogmList->setAccessibleName(QStringLiteral("Out-Going Message"));
    groupLeadsTo(ogmGroup, ogmList);
    ogmButton = button(ctl::ogmControl, "OGM Control", 6, 30, 82, 14);
    modeButton = button(ctl::answerMode, "&On", 88, 30, 82, 14);

    QGroupBox* icmGroup = group(" &In-Coming Messages", 4, 54, 169, 71);
    icmList = new TICMList(this, loop);
    name(icmList, ctl::icmList);
    icmList->setGeometry(du.rect(6, 64, 164, 43));
    icmList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    icmList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    icmList->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    icmList->setAccessibleName(QStringLiteral("In-Coming Messages"));
    groupLeadsTo(icmGroup, icmList);
    playButton = button(ctl::play, "&Play", 6, 108, 82, 14);
    deleteButton = button(ctl::erase, "&Delete", 88, 108, 82, 14);

    helpButton = button(ctl::help, "&Help", 4, 130, 56, 14);
    settingsButton = button(ctl::settings, "&Settings", 60, 130, 56, 14);
    closeButton = button(ctl::close, "&Close", 116, 130, 56, 14);

    auto* statusFrame = new QFrame(this);
    statusFrame->setObjectName(QStringLiteral("statusframe"));
    statusFrame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    statusFrame->setGeometry(du.rect(4, 148, 169, 28));
    statusFrame->setAccessibleName(QStringLiteral("Status area"));
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon50"));
    icon->setGeometry(du.rect(8, 154, 20, 20));
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    icon->setPixmap(image(img::iconLarge));
    icon->setAccessibleName(QStringLiteral("Kepora"));
    statusText = new QLabel(this);
    name(statusText, ctl::status);
    statusText->setGeometry(du.rect(32, 150, 136, 24));
    statusText->setAlignment(Qt::AlignCenter);
    statusText->setWordWrap(true);
    statusText->setTextFormat(Qt::PlainText);
    statusText->setAccessibleName(QStringLiteral("Status"));

    ogmButton->setImage(image(img::greetings));
    playButton->setImage(image(img::play), image(img::playDisabled));
    deleteButton->setImage(image(img::erase), image(img::eraseDisabled));
    helpButton->setImage(image(img::help));
    settingsButton->setImage(image(img::settings));
    closeButton->setImage(image(img::close));
    playButton->setEnabled(false);
    deleteButton->setEnabled(false);

    connect(ogmButton, &QPushButton::clicked, this, [this] { controlOGM(); });
    connect(modeButton, &QPushButton::clicked, this, [this] { toggleOGM(); });
    connect(playButton, &QPushButton::clicked, this, [this] { playICM(); });
    connect(deleteButton, &QPushButton::clicked, this, [this] { deleteICM(); });
    connect(icmList, &QListWidget::itemDoubleClicked, this, [this] { playICM(); });
    ogmList->command = [this](int id) { command(id); };
    ogmList->userChose = [this](const std::string&) { changeOGM(); };
    ogmList->doubleClicked = [this] { controlOGM(); };
    icmList->command = [this](int id) { command(id); };
    icmList->filled = [this] { updateButtons(); };
    icmList->mailAvailable = [this] { return mailAvailable ? mailAvailable() : false; };
    mailAvailable = [] { return keporamapi::isAvailable(); };
    connect(helpButton, &QPushButton::clicked, this, [this] { help(); });
    connect(settingsButton, &QPushButton::clicked, this, [this] { editsettings(); });
    connect(closeButton, &QPushButton::clicked, this, [this] { CmCancel(); });
}

void main_dlg::SetupWindow() {
    logo = new logo_win(this);
    logo->show();
    loop.setTimer(target, logoTimerId, logoMs);

    const std::pair<QWidget*, const char*> tips[] = {
        {ogmList, "Select out-going message"},
        {ogmButton, "Record, delete or setup out-going messages"},
        {modeButton, "Select mode: Off, On or Automatic"},
        {icmList, "Select in-coming messages"},
        {playButton, "Play the selected in-coming message"},
        {deleteButton, "Delete the selected in-coming message"},
        {helpButton, "Display online manual"},
        {settingsButton, "Setup device automatic scheduling and mail boxes"},
    };
    for (const auto& [w, tip] : tips) {
        w->setToolTip(QString::fromUtf8(tip));
        w->setAttribute(Qt::WA_AlwaysShowToolTips);
    }

    showMode();
    resetOGM();
    loop.setTimer(target, statusTimerId, statusFirstMs);
    loop.setTimer(target, lineTimerId, lineTimerMs);
}

void main_dlg::CleanupWindow() {
    for (QWidget* w : findChildren<QWidget*>())
        w->setToolTip(QString());
    loop.killTimer(target, statusTimerId);
    loop.killTimer(target, logoTimerId);
    loop.killTimer(target, mailNoticeTimerId);
    loop.killTimer(target, lineTimerId);
    destroyLogo();
}

// Deleting the child takes it off its parent, so Qt does not delete it a second time. With the
// pointer back at null, a later call from the timer or from CleanupWindow does nothing.
void main_dlg::destroyLogo() {
    delete logo;
    logo = nullptr;
}

void main_dlg::CmOk() {}

void main_dlg::CmCancel() {
    if (closeFrame)
        closeFrame();
}

// QDialog's own accept would end the dialog and hide it, leaving a gap in the frame. The override
// keeps the panel where it is.
void main_dlg::accept() {
    CmOk();
}

// As with accept, the base version would hide the embedded panel; here the request goes to the
// frame, and without a closeFrame hook nothing happens.
void main_dlg::reject() {
    CmCancel();
}

void main_dlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter presses the focused button (as Space does); elsewhere it
        // does nothing.
        if (auto* b = qobject_cast<QAbstractButton*>(focusWidget()); b && b->isEnabled())
            b->click();
        else
            CmOk();
        event->accept();
        return;
    case Qt::Key_Escape:
        // With answering off the frame closes without a question, which a
        // stray Esc should not do: the key asks first.
        event->accept();
        if (config::settings().mode == config::modeOff &&
            boxes.questionYesNo(this, QStringLiteral("Confirm Close"),
                                QStringLiteral("Answering is off. Do you want to close Kepora?")) !=
                boxanswer::yes)
            return;
        CmCancel();
        return;
    case Qt::Key_Delete:
        // The Delete key in the message list does what the Delete button does.
        if (focusWidget() == icmList && deleteButton->isEnabled()) {
            event->accept();
            deleteICM();
            return;
        }
        QDialog::keyPressEvent(event);
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void main_dlg::help() {
    if (showHelp)
        showHelp(0);
}

void main_dlg::editsettings() {
    config::settings().edit(this);
}

// The list is rebuilt after the hook returns, because greetings may have been added, renamed or
// deleted in the meantime. If the stored one is gone, resetOGM falls back to the first. Without a
// hook the list is still refreshed.
void main_dlg::controlOGM(int action) {
    if (greetingDialog)
        greetingDialog(action);
    resetOGM();
}

void main_dlg::showMode() {
    modedisplay d = modeDisplay(config::settings().mode);
    modeButton->setText(QString::fromUtf8(d.caption));
    modeButton->setImage(image(d.image));
    changed();
}

void main_dlg::changed() {
    if (stateChanged)
        stateChanged();
}

void main_dlg::toggleOGM() {
    config::settings().toggleMode();
    showMode();
    // The mode is already changed and shown at this point. The warning comes only when the new
    // mode is ON and no line is configured, and it does not turn the mode back.
    if (config::settings().mode != config::modeOn)
        return;
    // numLines asks the telephony service afresh for its default.
    if (config::numLines() <= 0)
        boxes.warning(this, QString::fromUtf8(noLinesTitle), QString::fromUtf8(noLinesText));
}

void main_dlg::offOGM() {
    config::settings().setMode(config::modeOff);
    showMode();
}

void main_dlg::autoOGM() {
    config::settings().setMode(config::modeAuto);
    showMode();
}

void main_dlg::onOGM() {
    config::settings().setMode(config::modeOn);
    showMode();
}

void main_dlg::EvTimer(unsigned id) {
    switch (id) {
    case statusTimerId:
        loop.killTimer(target, statusTimerId);
        // A new text of the core takes this turn.
        if (!coreStatus || !setNotice("core", coreStatus()))
            showStatus();
        loop.setTimer(target, statusTimerId, statusPeriodMs);
        return;
    case logoTimerId:
        loop.killTimer(target, logoTimerId);
        destroyLogo();
        return;
    case mailNoticeTimerId:
        loop.killTimer(target, mailNoticeTimerId);
        setNotice("mail", "");
        return;
    case lineTimerId:
        pollLines();
        return;
    default:
        return;
    }
}

// Shows one text per call. With notices present, a BillBoard entry raises noticeTurn and a notice
// lowers it, so the label runs entry, notice, next entry, notice. statusIndex stands still on a
// notice's turn, so no entry is skipped.
void main_dlg::showStatus() {
    if (noticeTurn && !notices.empty()) {
        noticeTurn = false;
        auto it = notices.begin();
        // noticeIndex only grows and is reduced by the present size, so it stays in range when
        // notices come and go. With 2 notices and an index of 5, 5 % 2 = 1 picks the second in
        // topic order.
        std::advance(it, static_cast<long>(noticeIndex++ % notices.size()));
        showText(QString::fromStdString(it->second));
        return;
    }
    // From the starting value -1 the first call gives 0; after entry 6, (6 + 1) % 7 leads back to
    // 0.
    statusIndex = (statusIndex + 1) % billBoardSize;
    showText(QString::fromUtf8(BillBoard[static_cast<std::size_t>(statusIndex)]));
    noticeTurn = !notices.empty();
}

// The label is found by its name "Status"; what it shows is also its
// accessible description, for screen readers and tests.
void main_dlg::showText(const QString& text) {
    if (statusText->text() == text)
        return;
    statusText->setText(text);
    // Setting the description sends its change event, which screen readers
    // are told of; a value change follows for those that watch the value.
    statusText->setAccessibleDescription(text);
    QAccessibleValueChangeEvent announce(statusText, text);
    QAccessible::updateAccessibility(&announce);
}

void main_dlg::pollLines() {
    std::vector<std::string> states = lineStates ? lineStates() : std::vector<std::string>();
    std::vector<std::string> troubles = lineTroubles ? lineTroubles() : std::vector<std::string>();
    for (const std::string& t : troubles)
        if (lineTroubleRaised &&
            std::find(troubleTexts.begin(), troubleTexts.end(), t) == troubleTexts.end())
            lineTroubleRaised(t);
    if (troubles.empty() && !troubleTexts.empty() && lineTroubleRaised)
        lineTroubleRaised(std::string());
    bool moved = states != lineTexts || troubles != troubleTexts;
    lineTexts = std::move(states);
    troubleTexts = std::move(troubles);
    std::string text;
    for (const std::string& t : troubleTexts)
        text += (text.empty() ? "" : "\n") + t;
    setNotice("line", text);
    if (moved)
        changed();
}

bool main_dlg::setNotice(const std::string& topic, const std::string& text) {
    if (text.empty()) {
        auto it = notices.find(topic);
        if (it == notices.end())
            return false;
        bool showing = statusText->text() == QString::fromStdString(it->second);
        notices.erase(it);
        // A notice that is over leaves the status area at once.
        if (showing) {
            noticeTurn = false;
            showStatus();
        }
        return showing;
    }
    auto [it, added] = notices.try_emplace(topic, text);
    if (!added && it->second == text)
        return false;
    it->second = text;
    showText(QString::fromStdString(text));
    noticeTurn = false;
    return true;
}

void main_dlg::command(int id) {
    switch (id) {
    case cmd::playICM:
        playICM();
        return;
    case cmd::stop:
        stop();
        return;
    case cmd::deleteICM:
        deleteICM();
        return;
    case cmd::saveICM:
        saveICM();
        return;
    case cmd::emailICM:
        emailICM();
        return;
    case cmd::offOGM:
        offOGM();
        return;
    case cmd::autoOGM:
        autoOGM();
        return;
    case cmd::onOGM:
        onOGM();
        return;
    default:
        // The greeting commands form one unbroken range of ids, and the id is passed on unchanged
        // as the dialog's start-up action. Other unknown ids are ignored.
        if (id >= cmd::controlOGM && id <= cmd::deleteOGM)
            controlOGM(id);
        return;
    }
}

void main_dlg::resetOGM() {
    ogmList->fill(attendant::greetingNames());
    if (ogmList->select(config::readText(config::keys::ogm)) || ogmList->count() == 0)
        return;
    ogmList->select(
        attendant::defaultGreeting(attendant::greetingNames(), attendant::userLocale()));
    config::writeText(config::keys::ogm, ogmList->selected());
}

// With nothing selected the setting keeps the last greeting chosen, rather than becoming empty.
void main_dlg::changeOGM() {
    std::string name = ogmList->selected();
    if (!name.empty())
        config::writeText(config::keys::ogm, name);
}

void main_dlg::playICM() {
    std::vector<QListWidgetItem*> selected = icmList->selectedInOrder();
    if (selected.empty())
        return;
    messages::icmentry e = TICMList::entryOf(*selected.front());
    if (player) {
        player->device = static_cast<std::int8_t>(config::readNumber(config::keys::soundoutdevice));
        // A file that cannot be opened changes nothing: what plays goes on.
        player->start(openWavFileSource(messages::audioPathOf(e).c_str()));
    }
    config::settings().setUnplayed(false);
    if (messages::markPlayed(e))
        TICMList::showDetails(*selected.front(), messages::readDetails(e));
    if (messagesChanged)
        messagesChanged();
    newCount = 0;
    changed();
}

void main_dlg::playMessage(messages::msgid id) {
    QListWidgetItem* item = icmList->find(messages::recordName(id));
    if (!item)
        return;
    icmList->clearSelection();
    item->setSelected(true);
    icmList->setCurrentItem(item);
    playICM();
}

void main_dlg::playNewest() {
    QListWidgetItem* newest = nullptr;
    for (int row = 0; row < icmList->count(); ++row) {
        QListWidgetItem* item = icmList->item(row);
        if (!newest || TICMList::entryOf(*newest).id < TICMList::entryOf(*item).id)
            newest = item;
    }
    if (newest)
        playMessage(TICMList::entryOf(*newest).id);
}

void main_dlg::newMessage(messages::msgid id, std::string_view text) {
    ++newCount;
    changed();
    if (messageArrived)
        messageArrived(id, std::string(text));
}

void main_dlg::remoteAccessStatus(std::string_view text) {
    if (lockoutChanged)
        lockoutChanged(std::string(text));
}

void main_dlg::stop() {
    if (player)
        player->stop();
}

void main_dlg::deleteICM() {
    stop();
    for (int row = 0; row < icmList->count();) {
        QListWidgetItem* item = icmList->item(row);
        if (!item->isSelected()) {
            ++row;
            continue;
        }
        // To the desktop's trash, so that a mistaken delete can be undone.
        messages::deleteMessage(TICMList::entryOf(*item), [this](const std::string& path) {
            return trashFile ? trashFile(path) : false;
        });
        delete icmList->takeItem(row);
    }
    icmList->clearSelection();
    updateButtons();
    changed();
    if (messagesChanged)
        messagesChanged();
}

void main_dlg::saveICM() {
    for (QListWidgetItem* item : icmList->selectedInOrder()) {
        messages::icmentry e = TICMList::entryOf(*item);
        QString to = boxes.saveFileName(this, QStringLiteral("Save In-Coming Message As"),
                                        QStringLiteral("Wave Audio Files (*.wav)"),
                                        savePreset(e, item->text()));
        if (to.isEmpty())
            continue;
        copy_dlg copy(messages::audioPathOf(e), to.toStdString(), boxes, this);
        copy.run();
    }
}

QString savePresetName(messages::msgid id, const QString& text) {
    // The id is local wall-clock seconds, so UTC formatting gives local time.
    const QString when = QDateTime::fromSecsSinceEpoch(id, QTimeZone::utc())
                             .toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    // The caller: the record text after its mailbox prefix, date and time,
    // without the length at its end.
    static const QRegularExpression head(
        QStringLiteral("^(#\\d )?\\d\\d[-/]\\d\\d[-/]\\d\\d \\d\\d:\\d\\d( |$)"));
    QString caller = text;
    if (caller == QLatin1String(messages::noInformationText))
        caller.clear();
    caller.remove(head);
    static const QRegularExpression length(QStringLiteral("\\s+(\\d+:\\d\\d|No Message)$"));
    caller.remove(length);
    QString safe;
    for (QChar c : caller.left(40))
        safe += c == '/' || c.category() == QChar::Other_Control ? QChar('_') : c;
    safe = safe.trimmed();
    return safe.isEmpty() ? when + QStringLiteral(".wav")
                          : when + ' ' + safe + QStringLiteral(".wav");
}

QString main_dlg::savePreset(const messages::icmentry& e, const QString& text) const {
    // The user's Music folder (XDG user dirs), else the home folder.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (dir.isEmpty() || !QDir(dir).exists())
        dir = QDir::homePath();
    return dir + '/' + savePresetName(e.id, text);
}

// Asks for the address once and hands over one mail per message. The method does not wait for the
// results; the callback of the last outcome writes the summary.
void main_dlg::emailICM() {
    std::vector<QListWidgetItem*> selected = icmList->selectedInOrder();
    if (selected.empty())
        return;
    std::string address = config::readText(config::keys::sendtoemail);
    sendemail_dlg ask(address, this);
    if (boxes.runModal(ask) != QDialog::Accepted)
        return;
    // Made on first use and kept as a member, because outcomes still arrive after this method has
    // returned.
    if (!mailer)
        mailer = std::make_unique<platform::mailworker>(loop);

    // One outcome per mail; the owner is told when all are in.
    struct batch {
        // Counts down the outcomes still to come. When it reaches 0, sent and the number of
        // failures add up to the size of the batch.
        std::size_t waiting = 0;
        std::size_t sent = 0;
        std::vector<std::string> failures;
    };
    // Each callback holds a share of the batch, so it lives until the last of them is gone.
    auto b = std::make_shared<batch>();
    // Set to the full number before the first mail is handed over, so an early outcome cannot
    // bring it to 0 while mails are still being added.
    b->waiting = selected.size();
    // This copies the pointer, not the flag, so a callback can still read it when the window no
    // longer exists. It has to do so before it uses any member.
    std::shared_ptr<bool> live = alive;
    std::string plural = selected.size() == 1 ? "message" : "messages";
    mailNotice("Mailing " + std::to_string(selected.size()) + " " + plural + " to " + address +
               "...");
    for (QListWidgetItem* item : selected) {
        messages::icmentry e = TICMList::entryOf(*item);
        // Copied now, since the list item may be deleted before the outcome arrives.
        std::string text = item->text().toStdString();
        mail::emailICM(*mailer, e, address, true,
                       [this, live, b, text, address](const platform::sendresult& r) {
                           if (!*live)
                               return;
                           if (r.accepted)
                               ++b->sent;
                           else
                               b->failures.push_back(text + ": " + r.error);
                           // With three mails the count runs 2, 1, 0, and only the third outcome
                           // goes on to the summary.
                           if (--b->waiting > 0)
                               return;
                           // Two mails sent and one failed give "2 of 3 messages mailed to",
                           // followed by the address; the box below then names the failed one.
                           std::size_t all = b->sent + b->failures.size();
                           mailNotice(std::to_string(b->sent) + " of " + std::to_string(all) +
                                      (all == 1 ? " message" : " messages") + " mailed to " +
                                      address);
                           if (b->failures.empty())
                               return;
                           std::string why = "Not mailed to " + address + ":";
                           for (const std::string& f : b->failures)
                               why += "\n" + f;
                           boxes.warning(this, QStringLiteral("Send In-Coming Message by Email"),
                                         QString::fromStdString(why));
                       });
    }
}

// Stopping the timer first restarts the wait, so the notice lasts a minute from its latest text. A
// summary that comes 20 seconds after "Mailing" stays until second 80, not 60. Both texts use one
// topic, so the later replaces the earlier.
void main_dlg::mailNotice(const std::string& text) {
    setNotice("mail", text);
    loop.killTimer(target, mailNoticeTimerId);
    loop.setTimer(target, mailNoticeTimerId, mailNoticeMs);
}

// Looks at the entries, not at the selection, so Play can be enabled with nothing selected;
// playICM then returns at once.
void main_dlg::updateButtons() {
    bool any = icmList->count() > 0;
    playButton->setEnabled(any);
    deleteButton->setEnabled(any);
}

// The record name made from the id is the key by which the other overload finds a message that is
// already listed.
void main_dlg::addICM(messages::msgid id, std::string_view text) {
    addICM(messages::icmentry{messages::recordName(id), id}, std::string(text));
}

void main_dlg::addICM(const messages::icmentry& entry, const std::string& text) {
    // A message already listed (the list was rebuilt after it was filed)
    // stays one entry.
    if (icmList->find(entry.name) == nullptr)
        icmList->add(entry, QString::fromStdString(text));
    updateButtons();
}

void main_dlg::resetICM() {
    playButton->setEnabled(false);
    deleteButton->setEnabled(false);
    // In slices: a full store must not hold the loop (and the calls on it).
    icmList->fill(messages::listMessages());
    changed();
}

} // namespace ui
