// The greeting dialog keeps every greeting whole whatever fails:
// - A recording is made into "ogm<name>.wav.rec" and replaces the greeting
//   only once it has ended well (the answering script goes on playing the
//   old greeting meanwhile); a failed write removes it and says so, and a
//   greeting that had no sound before is taken off the list.
// - Rename refuses an existing target (RENAME_NOREPLACE): "Unable to rename
//   file" and both greetings with their menus stay as they were.
// - Names that are empty or hold '/' or a control character are refused.
// - A greeting that cannot be read, or a sound device that cannot be opened,
//   is said in a message box instead of silence.
// - New Wav copies into a private file first, which replaces the greeting
//   only once complete; the picked file being that greeting already is
//   left alone. A failed copy says why and changes nothing.
#include "ui/ogm_dlg.h"

#include "attendant/attendant.h"
#include "config/configkeys.h"
#include "config/keymenu.h"
#include "gen/sndplayer.h"
#include "gen/sndrec.h"
#include "gen/wavfile.h"
#include "platform/base/log.h"
#include "platform/wave/wave.h"
#include "ui/dlgbuild.h"
#include "ui/images.h"
#include "ui/lev_rect.h"
#include "ui/ogmname_dlg.h"
#include "ui/prompter.h"
#include "ui/tmyglyph.h"
#include "ui/wheelguard.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ui {

namespace {

// Key d's combo box is 201 + d; its Edit button by this table.
constexpr std::array<int, 10> editIds = {101, 102, 103, 104, 105, 106, 112, 113, 114, 115};
// The index is the combo box position and must match the order in keyEntryText: position 2 is
// opentransfer here and "Blind Transfer..." there. hasSettings also counts on positions 1 to 3
// being play and the two transfers.
constexpr std::array<config::keytype, 7> entryTypes = {
    config::keytype::invalid,      config::keytype::play,
    config::keytype::opentransfer, config::keytype::closedtransfer,
    config::keytype::message,      config::keytype::greeting,
    config::keytype::drop};

// The reverse of entryTypes. A type that is not in the table gives 0, so it shows as "Invalid
// Option".
int positionOf(config::keytype t) {
    for (std::size_t p = 0; p < entryTypes.size(); ++p)
        if (entryTypes[p] == t)
            return static_cast<int>(p);
    return 0;
}

// These are the positions for which editIVR has a dialog; the other entries need no details.
bool hasSettings(int position) {
    return position >= 1 && position <= 3;
}

std::string soundPath(const QString& name) {
    return config::greetingSoundPath(name.toStdString());
}

std::string menuPath(const QString& name) {
    return config::keymenuPath(name.toStdString());
}

// A sound device as the settings page names it; -1 is the system's default.
QString deviceText(platform::wavesystem& waves, int device, bool input) {
    const QString kind = input ? QStringLiteral("input") : QStringLiteral("output");
    if (device < 0)
        return QStringLiteral("The default sound %1 device").arg(kind);
    const std::string name =
        waves.deviceName(input ? platform::wavedir::input : platform::wavedir::output,
                         static_cast<unsigned>(device));
    if (name.empty()) // no longer there
        return QStringLiteral("The sound %1 device number %2").arg(kind).arg(device);
    return QStringLiteral("The sound %1 device \"%2\"").arg(kind, QString::fromStdString(name));
}

// F_OK asks only whether the path is there, not whether it can be read. sintf_stop uses it to tell
// whether an old greeting is left.
bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// The recording's sink: the WAV writer, whose failure (a full disk) is kept
// for the dialog once the recorder has destroyed it.
class watchedsink final : public sndsnk {
public:
    watchedsink(const std::string& path, std::shared_ptr<int> failure)
        : file(path.c_str(), recordRate, M16::format, wavcreate::replace),
          failed(std::move(failure)) {
        // rate and fmt belong to the base class and are copied from the writer, so users of the
        // sink see the format that the file really has.
        rate = file.rate;
        fmt = file.fmt;
    }
    // The flush comes first so that a failure in the last buffered data is counted too. The error
    // goes into the shared number because the sink itself is gone when the dialog looks. EIO fills
    // in when the writer gives no number, since 0 would pass for success in sintf_stop.
    ~watchedsink() override {
        file.flush();
        if (file.Error())
            *failed = file.failure() != 0 ? file.failure() : EIO;
    }
    bool Error() const override { return file.Error(); }
    void write(const snd* buf, std::uint16_t frames) override {
        file.write(buf, frames);
        // The base class's position has to follow the writer's after a write and after a seek.
        pos = file.pos;
    }
    void seek(std::int32_t frame) override {
        file.seek(frame);
        pos = file.pos;
    }

private:
    wavfoutpcm file;
    std::shared_ptr<int> failed;
};

// Copies `from` byte for byte to `to` through "<to>.rec", which replaces
// `to` once complete. Empty, or why it failed.
QString copyInto(const std::string& from, const std::string& to) {
    struct stat a {
    }, b{};
    // Equal device and inode numbers mean one and the same file, even under another path or a
    // link. If the target does not exist yet, the second stat fails and the copy goes ahead.
    if (::stat(from.c_str(), &a) == 0 && ::stat(to.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino)
        return {}; // already the greeting's own file
    // The part file lies beside the target, so the final rename stays within one directory and
    // replaces the old file in a single step.
    const std::string part = to + ".rec";
    // O_NONBLOCK keeps open from waiting for a writer when the picked path is a FIFO; the check
    // below then refuses it. Reading a regular file is not affected.
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        return QString::fromUtf8(std::strerror(errno));
    // Asks about the open descriptor rather than the name, so the file checked is the one that
    // will be read.
    if (::fstat(in, &a) != 0 || !S_ISREG(a.st_mode)) {
        ::close(in);
        return QStringLiteral("not a regular file");
    }
    ::unlink(part.c_str());
    // With the old part file unlinked, O_EXCL either creates a new file or fails, and O_NOFOLLOW
    // refuses a symbolic link of that name. The rename carries the owner-only mode over to the
    // finished greeting.
    int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        // Kept aside because the close that follows may change errno.
        int e = errno;
        ::close(in);
        return QString::fromUtf8(std::strerror(e));
    }
    char buf[2048];
    int err = 0;
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0)
            break;
        // write may take fewer bytes than it is given. If 1500 of 2048 are taken, done becomes
        // 1500 and the next round writes the other 548.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                // A write that returns 0 sets no errno, so it is reported as a full disk.
                err = w < 0 ? errno : ENOSPC;
                break;
            }
            done += w;
        }
        // The break above leaves only the inner loop; this one ends the reading as well.
        if (err != 0)
            break;
    }
    ::close(in);
    // The data are forced to disk before the rename, so that after a crash the name leads to the
    // old file or to the complete new one.
    if (err == 0 && ::fsync(out) != 0)
        err = errno;
    // The file is closed whatever happened before, but an error here counts only if there was none
    // earlier, so the first cause is the one reported.
    if (::close(out) != 0 && err == 0)
        err = errno;
    if (err == 0 && std::rename(part.c_str(), to.c_str()) != 0)
        err = errno;
    // Whichever step failed, the target has not been replaced; only the part file has to go.
    if (err != 0) {
        ::unlink(part.c_str());
        return QString::fromUtf8(std::strerror(err));
    }
    return {};
}

} // namespace

// The digit matters for position 4 alone: key 3 reads "Message for Voice Mail Box #3". Any
// position outside 0 to 5 reads "End Call".
QString keyEntryText(int position, int digit) {
    switch (position) {
    case 0:
        return QStringLiteral("Invalid Option");
    case 1:
        return QStringLiteral("Play Wav File...");
    case 2:
        return QStringLiteral("Blind Transfer...");
    case 3:
        return QStringLiteral("Confirmed Transfer...");
    case 4:
        return QStringLiteral("Message for Voice Mail Box #%1").arg(digit);
    case 5:
        return QStringLiteral("Play Greeting Again");
    default:
        return QStringLiteral("End Call");
    }
}

// Without a wave system the player and recorder stay null, yet the list and the key menus still
// work. fillList keeps the list's signals quiet, so SetupIVR is called explicitly to load the keys
// of the first selection.
ogm_dlg::ogm_dlg(platform::eventloop& eventLoop, platform::wavesystem* waveSystem,
                 prompter& messageBoxes, int startAction, QWidget* parent)
    : QDialog(parent), loop(eventLoop), waves(waveSystem), boxes(messageBoxes),
      action(startAction) {
    setObjectName(QStringLiteral("ogm_dlg"));
    if (waves != nullptr) {
        player = std::make_unique<sndplayer>(loop, *waves);
        recorder = std::make_unique<sndrec>(loop, *waves);
        recorder->notify = this;
    }
    // The default question, kept in a replaceable function. No is the preselected button, so a
    // quick Enter does not delete.
    askYesNo = [](QWidget* p, const QString& title, const QString& text) {
        return QMessageBox::critical(p, title, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    };
    build();
    fillList();
    SetupIVR();
}

// A running recording is ended while the list and the meter still exist, because the recorder
// reports its end to sintf_stop, which uses the dialog's members.
ogm_dlg::~ogm_dlg() {
    endRecording();
}

void ogm_dlg::build() {
    dlgbuild b(*this, 350, 156, "Kepora Out-Going Message Control");
    const dialogunits& du = b.units();

    QGroupBox* listGroup = b.group(" &Out Going Messages", 2, 2, 146, 131);
    list = new QListWidget(this);
    groupLeadsTo(listGroup, list);
    nameById(list, 214);
    list->setGeometry(du.rect(4, 12, 80, 118));
    // Ordered as the main window's greeting list: by name, letter case
    // ignored (QListWidget's own sorting minds case).
    list->setSortingEnabled(false);
    list->setAccessibleName(QStringLiteral("Out Going Messages"));
    // The key menu follows the selection: a click moves the current row
    // before it selects the item, so the row change alone would find
    // nothing selected.
    connect(list, &QListWidget::itemSelectionChanged, this, [this] { SetupIVR(); });

    auto glyph = [&](int id, const char* text, int y, int picture) {
        auto* g = new TMyGlyph(QString::fromUtf8(text), this);
        nameById(g, id);
        g->setGeometry(du.rect(86, y, 60, 14));
        g->setAutoDefault(false);
        g->setImage(image(picture));
        return g;
    };
    playButton = glyph(119, "&Play", 12, img::play);
    recordButton = glyph(107, "&Record", 28, img::modeOn);
    auto* strip = new QLabel(this);
    nameById(strip, 133);
    strip->setGeometry(du.rect(86, 44, 60, 6));
    meter = new swing_levdbstereo::lev_rect(strip);
    delete strip;
    stopButton = glyph(108, "&Stop", 52, 66);
    connect(playButton, &QPushButton::clicked, this, [this] { play(); });
    connect(recordButton, &QPushButton::clicked, this, [this] { record(); });
    connect(stopButton, &QPushButton::clicked, this, [this] { stop(); });
    struct cmd {
        int id;
        const char* text;
        int y;
        void (ogm_dlg::*run)();
    };
    for (const cmd& c :
         {cmd{109, "&New", 68, &ogm_dlg::newrec}, cmd{122, "New &Wav", 84, &ogm_dlg::newwav},
          cmd{110, "&Delete", 100, &ogm_dlg::delrec}, cmd{111, "Rename", 116, &ogm_dlg::rename}}) {
        QPushButton* p = b.button(c.id, c.text, 86, c.y, 60, 14);
        connect(p, &QPushButton::clicked, this, [this, run = c.run] { (this->*run)(); });
    }
    QPushButton* ok = b.button(1, "OK", 24, 140, 60, 14);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    QPushButton* h = b.button(9, "Help", 88, 140, 60, 14);
    connect(h, &QPushButton::clicked, this, [this] { help(); });

    b.group("Interactive Key Response Menu", 152, 0, 196, 154);
    for (int row = 0; row < 10; ++row) {
        const int digit = (row + 1) % 10; // '1' at the top, '0' at the bottom
        const int y = 11 + 14 * row;
        auto* combo = new QComboBox(this);
        nameById(combo, 201 + digit);
        QRect r = du.rect(187, y, 114, 14);
        r.setHeight(combo->sizeHint().height());
        combo->setGeometry(r);
        guardWheel(combo);
        combo->installEventFilter(this);
        for (int p = 0; p < 7; ++p)
            combo->addItem(keyEntryText(p, digit));
        combo->setAccessibleName(QStringLiteral("Press '%1'").arg(digit));
        QString text = QStringLiteral("Press '%1'").arg(digit);
        b.label(text.toUtf8().constData(), 156, y + 3, 36, 8, combo);
        QPushButton* e = b.button(editIds[static_cast<std::size_t>(digit)], "Edit", 304, y, 40, 14);
        e->setAccessibleName(QStringLiteral("Edit '%1'").arg(digit));
        keys[static_cast<std::size_t>(digit)] = combo;
        edits[static_cast<std::size_t>(digit)] = e;
        connect(combo, &QComboBox::currentIndexChanged, this, [this, digit] {
            if (!settingUp)
                selIVR(digit);
        });
        connect(e, &QPushButton::clicked, this, [this, digit] { editIVR(digit); });
    }
}

QListWidgetItem* ogm_dlg::insertInOrder(const QString& name) {
    int row = list->count();
    for (int i = 0; i < list->count(); ++i)
        if (QString::compare(list->item(i)->text(), name, Qt::CaseInsensitive) > 0) {
            row = i;
            break;
        }
    auto* item = new QListWidgetItem(name);
    list->insertItem(row, item);
    return item;
}

void ogm_dlg::fillList() {
    const QSignalBlocker quiet(list);
    for (const std::string& n : attendant::greetingNames())
        insertInOrder(QString::fromStdString(n));
    const QString current = QString::fromStdString(config::readText(config::keys::ogm));
    QList<QListWidgetItem*> found =
        list->findItems(current, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (!found.isEmpty())
        list->setCurrentItem(found.front());
    else if (list->count() > 0)
        list->setCurrentRow(0);
}

int ogm_dlg::run() {
    // The zero timer fires once the dialog's event loop runs, so the accept() calls in runAction
    // have a running dialog to end.
    QTimer::singleShot(0, this, [this] { runAction(); });
    return runModal(*this);
}

// Rename, new wav and delete are finished when their method returns, so the dialog closes itself,
// even after a cancel or an error. Play, record and new leave it open, because the user still
// needs Stop or Record.
void ogm_dlg::runAction() {
    switch (action) {
    case ogmcmd::play:
        play();
        return;
    case ogmcmd::rename:
        rename();
        accept();
        return;
    case ogmcmd::newwav:
        newwav();
        accept();
        return;
    case ogmcmd::newrec:
        newrec();
        return;
    case ogmcmd::record:
        record();
        return;
    case ogmcmd::delrec:
        delrec();
        accept();
        return;
    default:
        return;
    }
}

// Qt keeps the current item apart from the selection, and an item can be current without being
// selected. Only both together count; otherwise the name is empty, which the callers take as
// nothing chosen.
QString ogm_dlg::selected() const {
    QListWidgetItem* item = list->currentItem();
    return item != nullptr && item->isSelected() ? item->text() : QString();
}

bool ogm_dlg::playing() const {
    return player && player->state != 0;
}

bool ogm_dlg::recording() const {
    return recorder && recorder->state != 0;
}

// True tells the caller to give up. The player and recorder exist exactly when waves is not null,
// so after false they can be used without a further test.
bool ogm_dlg::noDevice(bool input) {
    if (waves != nullptr)
        return false;
    boxes.warning(this, windowTitle(),
                  input ? QStringLiteral("There is no sound input device to record from.")
                        : QStringLiteral("There is no sound output device to play on."));
    return true;
}

void ogm_dlg::play() {
    const QString name = selected();
    if (name.isEmpty() || noDevice(false))
        return;
    player->device = static_cast<std::int8_t>(config::readNumber(config::keys::soundoutdevice));
    sndsrc* source = openWavFileSource(soundPath(name).c_str());
    if (source == nullptr || source->Error()) {
        delete source;
        boxes.warning(this, QStringLiteral("Play Error"),
                      QStringLiteral("The out-going message \"%1\" cannot be played: its sound "
                                     "file is missing or cannot be read.")
                          .arg(name));
        return;
    }
    if (!player->start(source))
        boxes.warning(
            this, QStringLiteral("Play Error"),
            QStringLiteral("%1 cannot be opened.").arg(deviceText(*waves, player->device, false)));
}

void ogm_dlg::record() {
    const QString name = selected();
    if (name.isEmpty() || noDevice(true))
        return;
    endRecording();
    recorder->device = static_cast<std::int8_t>(config::readNumber(config::keys::soundindevice));
    recordingName = name;
    recordingFile = soundPath(name) + ".rec";
    recordFailure = std::make_shared<int>(0);
    auto* sink = new watchedsink(recordingFile, recordFailure);
    if (!recorder->start(sink, 2147483647, recordThreshold)) {
        ::unlink(recordingFile.c_str());
        recordingFile.clear();
        boxes.warning(this, QStringLiteral("Record Error"),
                      QStringLiteral("%1 cannot be opened, or the recording cannot be "
                                     "created.")
                          .arg(deviceText(*waves, recorder->device, true)));
    }
}

void ogm_dlg::stop() {
    if (player)
        player->stop();
    endRecording();
}

// When no recording is pending, sintf_stop returns at once, so this may be called at any time, as
// stop and the destructor do.
void ogm_dlg::endRecording() {
    if (recorder)
        recorder->stop(); // sintf_stop finishes the file
}

void ogm_dlg::sintf_time(sndtime, levdbstereo levels) {
    meter->setLevel(levels.left, levels.right);
}

// The recorder has stopped and destroyed the sink: the recording replaces
// the greeting, or, when a write failed, goes.
void ogm_dlg::sintf_stop() {
    if (recordingFile.empty())
        return;
    const std::string file = recordingFile;
    // Cleared before anything else, with the name kept in a local copy, so another call finds
    // nothing pending, even one made while the message box below is open.
    recordingFile.clear();
    const std::string target = soundPath(recordingName);
    // The rename is tried only if no write failed; a broken recording never replaces the old
    // greeting.
    if (*recordFailure == 0 && std::rename(file.c_str(), target.c_str()) == 0)
        return;
    // With a recorded failure of 0 it was the rename that failed. Its errno has to be read before
    // the unlink can change it.
    const int err = *recordFailure != 0 ? *recordFailure : errno;
    ::unlink(file.c_str());
    platform::logLine("greetings", "the recording of \"" + recordingName.toStdString() +
                                       "\" failed: " + std::strerror(err));
    // No sound at the target means that the greeting was listed but had never been recorded, so
    // its entry is removed. The selection is cleared as well, and SetupIVR then disables the keys.
    if (!exists(target)) {
        QList<QListWidgetItem*> found =
            list->findItems(recordingName, Qt::MatchExactly | Qt::MatchCaseSensitive);
        for (QListWidgetItem* item : found)
            delete item;
        list->clearSelection();
        list->setCurrentRow(-1);
        SetupIVR();
    }
    boxes.warning(this, QStringLiteral("Record Error"),
                  QStringLiteral("The recording could not be written (%1). The out-going "
                                 "message \"%2\" is as it was before.")
                      .arg(QString::fromUtf8(std::strerror(err)), recordingName));
}

// name is written only on success, so a cancelled or refused name leaves the caller's variable as
// it was. A refused name ends the attempt; the user is not asked again.
bool ogm_dlg::askName(const QString& proposed, QString& name) {
    ogmname_dlg ask(proposed, this);
    if (runModal(ask) != QDialog::Accepted)
        return false;
    QString why;
    if (!validGreetingName(ask.name(), why)) {
        boxes.warning(this, QStringLiteral("Name Out Going Message"), why);
        return false;
    }
    name = ask.name();
    return true;
}

void ogm_dlg::addAndSelect(const QString& name) {
    QList<QListWidgetItem*> found =
        list->findItems(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    const QSignalBlocker quiet(list);
    QListWidgetItem* item = found.isEmpty() ? insertInOrder(name) : found.front();
    list->setCurrentItem(item);
    item->setSelected(true);
}

// Adds only the list entry; the sound file comes into being with record().
void ogm_dlg::newrec() {
    QString name;
    if (!askName(QStringLiteral("Untitled"), name))
        return;
    addAndSelect(name);
    SetupIVR();
}

void ogm_dlg::newwav() {
    // Without a pickWav hook the name is empty, which counts as a cancelled choice.
    const QString picked =
        pickWav ? pickWav(this, QStringLiteral("New Wav File"), QString()) : QString();
    if (picked.isEmpty())
        return;
    // Drops the directory and only the last extension, so "office.hours.wav" becomes the greeting
    // "office.hours".
    const QString name = QFileInfo(picked).completeBaseName();
    QString why;
    if (!validGreetingName(name, why)) {
        boxes.warning(this, QStringLiteral("New Wav File"), why);
        return;
    }
    // The copy comes before the list entry, so a failed copy adds no greeting to the list.
    const QString failure = copyInto(picked.toStdString(), soundPath(name));
    if (!failure.isEmpty()) {
        boxes.warning(this, QStringLiteral("New Wav File"),
                      QStringLiteral("The file cannot be copied: %1.").arg(failure));
        return;
    }
    addAndSelect(name);
    SetupIVR();
}

void ogm_dlg::delrec() {
    const QString name = selected();
    if (name.isEmpty())
        return;
    // A missing question function counts as No, so nothing is deleted without an answer.
    if (!askYesNo || !askYesNo(this, QStringLiteral("Confirm Delete"),
                               QStringLiteral("Are you sure you want to delete this out-going "
                                              "message?")))
        return;
    // Ending the recording may still move its file into the greeting's place, so it has to happen
    // before the unlink. Left running, it would bring the deleted greeting back when it stopped.
    if (recording() && recordingName == name)
        endRecording();
    if (player)
        player->stop();
    ::unlink(soundPath(name).c_str());
    ::unlink(menuPath(name).c_str());
    delete list->currentItem();
    list->clearSelection();
    list->setCurrentRow(-1);
    SetupIVR();
}

void ogm_dlg::rename() {
    const QString old = selected();
    if (old.isEmpty())
        return;
    QString name;
    // An unchanged name ends here, since the rename below would refuse the greeting's own file as
    // an existing target.
    if (!askName(old, name) || name == old)
        return;
    // A running recording knows only the old name. Ended now, its result lands in the old file in
    // time to be renamed along with it.
    if (recording() && recordingName == old)
        endRecording();
    // Never onto an existing greeting: its sound would be lost.
    if (::renameat2(AT_FDCWD, soundPath(old).c_str(), AT_FDCWD, soundPath(name).c_str(),
                    RENAME_NOREPLACE) != 0) {
        boxes.warning(this, QStringLiteral("Rename Error"),
                      QStringLiteral("Unable to rename file"));
        return;
    }
    // The menu goes with it; a menu left by a greeting that no longer has
    // a sound is replaced.
    std::rename(menuPath(old).c_str(), menuPath(name).c_str());
    {
        // Deleting the current item makes Qt choose another, whose keys would be loaded for a
        // moment. The signals stay blocked until the old entry is gone.
        const QSignalBlocker quiet(list);
        delete list->currentItem();
    }
    addAndSelect(name);
    SetupIVR();
}

void ogm_dlg::help() {
    if (showHelp)
        showHelp(greetingHelpContext);
}

// QDialog's accept and reject both come through here, so playing and recording end whichever way
// the dialog is closed.
void ogm_dlg::done(int result) {
    stop();
    QDialog::done(result);
}

// Loads the ten key entries of the selected greeting. settingUp keeps the index changes from
// reaching selIVR, which would write the types back and open a settings dialog for positions 1 to
// 3.
void ogm_dlg::SetupIVR() {
    const QString name = selected();
    settingUp = true;
    for (int d = 0; d < 10; ++d) {
        QComboBox* k = keys[static_cast<std::size_t>(d)];
        QPushButton* e = edits[static_cast<std::size_t>(d)];
        // With no greeting selected the boxes are only disabled; they keep the entries last shown.
        if (name.isEmpty()) {
            k->setEnabled(false);
            e->setEnabled(false);
            continue;
        }
        k->setEnabled(true);
        int p = positionOf(config::readEditorKey(name.toStdString(), d).type);
        k->setCurrentIndex(p);
        e->setEnabled(hasSettings(p));
    }
    settingUp = false;
}

void ogm_dlg::selIVR(int digit) {
    if (digit < 0 || digit > 9)
        return;
    const QString name = selected();
    if (name.isEmpty())
        return;
    const int p = keys[static_cast<std::size_t>(digit)]->currentIndex();
    if (p < 0)
        return;
    config::writeKeyType(name.toStdString(), digit, entryTypes[static_cast<std::size_t>(p)]);
    edits[static_cast<std::size_t>(digit)]->setEnabled(hasSettings(p));
    // Passing an entry with the arrow keys opens no settings dialog on the
    // way; its Edit button is there once the choice settles.
    if (hasSettings(p) && !keyStep)
        editIVR(digit);
}

bool ogm_dlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && !keyStep &&
        std::find(keys.begin(), keys.end(), watched) != keys.end()) {
        // Delivered here once more, marked: the list handles the key (and
        // may choose an entry) inside this call.
        keyStep = true;
        QApplication::sendEvent(watched, event);
        keyStep = false;
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Goes by the stored type, not by the combo box, so the Edit button and a fresh choice take the
// same path. Types without settings open nothing.
void ogm_dlg::editIVR(int digit) {
    if (digit < 0 || digit > 9)
        return;
    const QString name = selected();
    if (name.isEmpty())
        return;
    const std::string g = name.toStdString();
    switch (config::readEditorKey(g, digit).type) {
    case config::keytype::play: {
        ivrplay_dlg d(g, digit, pickWav, this);
        runModal(d);
        return;
    }
    case config::keytype::opentransfer: {
        ivrotransfer_dlg d(g, digit, showHelp, this);
        runModal(d);
        return;
    }
    case config::keytype::closedtransfer: {
        ivrctransfer_dlg d(g, digit, showHelp, this);
        runModal(d);
        return;
    }
    default:
        return;
    }
}

} // namespace ui
