// ogm_dlg: the greeting (out-going message) control dialog, dialog resource 4
// (350 x 156 DLU, "Kepora Out-Going Message Control"). The left half lists
// the greetings (ogm<name>.wav in the program directory) and plays, records
// and stops on the sound card, with the level meter while recording; New,
// New Wav, Delete and Rename manage the greetings. The right half is the key
// menu editor of the selected greeting: for each key 0..9 a drop-down list
// of what the key does and an Edit button for the choices with settings,
// written to ogm<name>.ini at once (config/keymenu.h).
//
// The main window opens it with a start-up action (400 none, 404 play,
// 405 rename, 406 New Wav, 407 New, 408 record, 409 delete); 405, 406 and 409
// close the dialog afterwards. Closing stops playback and ends a recording.
// It never writes [settings] ogm; the main window rebuilds its list after.
//
// Recording goes into a private file beside the greeting, which replaces the
// greeting when the recording ends well; a write that fails (a full disk)
// leaves the greeting as it was, removes the unfinished file and says so.
// Renaming never replaces another greeting. Names holding '/' or a control
// character are refused. Without a sound device the buttons that need one
// say so; a greeting that cannot be read plays nothing and says so.
//
// Usage (the main window's hook):
//     ogm_dlg dlg(loop, &waves, boxes, action, parent);
//     dlg.run();
//
// GUI thread, which is the loop thread.
#pragma once

#include "gen/sndinntf.h"
#include "platform/eventloop/eventloop.h"
#include "ui/ivrdialogs.h"

#include <QDialog>

#include <array>
#include <functional>
#include <memory>
#include <string>

class QComboBox;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class sndplayer;
class sndrec;

namespace platform {
class wavesystem;
}
namespace swing_levdbstereo {
class lev_rect;
}

namespace ui {

class prompter;
class TMyGlyph;

namespace ogmcmd {
inline constexpr int open = 400;
inline constexpr int play = 404;
inline constexpr int rename = 405;
inline constexpr int newwav = 406;
inline constexpr int newrec = 407;
inline constexpr int record = 408;
inline constexpr int delrec = 409;
} // namespace ogmcmd

inline constexpr int greetingHelpContext = 103;
// The recording's threshold (dB) and rate.
inline constexpr int recordThreshold = -25;
inline constexpr int recordRate = 8000;

// The entry texts of the key combo boxes, by position; position 4 is
// formatted with the key's digit.
QString keyEntryText(int position, int digit);

class ogm_dlg : public QDialog, public sndinntf {
public:
    // `waves` may be null (no sound devices). `loop`, `waves`, `boxes` must
    // outlive the dialog.
    ogm_dlg(platform::eventloop& loop, platform::wavesystem* waves, prompter& boxes, int action,
            QWidget* parent);
    ~ogm_dlg() override;

    // Runs the dialog modally: set-up, the start-up action, until closed.
    int run();
    // The start-up action (run by run() once the dialog shows).
    void runAction();

    // Commands.
    void play();
    void record();
    void stop();
    void newrec();
    void newwav();
    void delrec();
    void rename();
    void help();

    // The key menu editor.
    void SetupIVR();
    void selIVR(int digit);
    void editIVR(int digit);

    // The selected greeting's name, or empty with none selected.
    QString selected() const;
    bool recording() const;
    bool playing() const;

    // sndinntf
    void sintf_time(sndtime time, levdbstereo levels) override;
    void sintf_stop() override;

    // Seams for the dialogs it opens (tests answer them).
    std::function<int(QDialog&)> runModal = [](QDialog& d) { return d.exec(); };
    wavpicker pickWav = &pickWavFile;
    std::function<bool(QWidget*, const QString& title, const QString& text)> askYesNo;
    std::function<void(int context)> showHelp;

    // The controls.
    QListWidget* list = nullptr;
    TMyGlyph* playButton = nullptr;
    TMyGlyph* recordButton = nullptr;
    TMyGlyph* stopButton = nullptr;
    swing_levdbstereo::lev_rect* meter = nullptr;
    std::array<QComboBox*, 10> keys{};
    std::array<QPushButton*, 10> edits{};

protected:
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    QListWidgetItem* insertInOrder(const QString& name);
    void fillList();
    void addAndSelect(const QString& name);
    bool askName(const QString& proposed, QString& name);
    bool noDevice(bool input);
    void endRecording();

    platform::eventloop& loop;
    platform::wavesystem* waves;
    prompter& boxes;
    int action;
    std::unique_ptr<sndplayer> player;
    std::unique_ptr<sndrec> recorder;
    // The recording under way: the greeting it is for and the file it goes
    // into until it ends.
    QString recordingName;
    std::string recordingFile;
    std::shared_ptr<int> recordFailure; // the errno of a failed write, 0 while none
    bool settingUp = false;             // SetupIVR changes the boxes, not the user
    bool keyStep = false;               // a key on a closed key list is being handled: it steps
};

} // namespace ui
