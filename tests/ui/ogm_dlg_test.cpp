// The greeting control dialog: the list and its operations on the greeting
// files, recording through the file backend's input in virtual time, the
// level meter as painted, and the key menu editor with its three dialogs.
#include "uifixture.h"

#include "config/keymenu.h"
#include "gen/gensnd.h"
#include "gen/wavfile.h"
#include "platform/files/files.h"
#include "platform/profile/profile.h"
#include "platform/wave/wave.h"
#include "ui/dialogunits.h"
#include "ui/ivrdialogs.h"
#include "ui/lev_rect.h"
#include "ui/ogm_dlg.h"
#include "ui/ogmname_dlg.h"
#include "ui/tmyglyph.h"

#include <QAccessible>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPaintEvent>
#include <QRadioButton>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <filesystem>
#include <optional>

namespace {

using namespace std::chrono_literals;
using testsupport::programdirs;
using uitest::uifixture;

std::string sound(const std::string& name) {
    return config::greetingSoundPath(name);
}
std::string menu(const std::string& name) {
    return config::keymenuPath(name);
}
bool exists(const std::string& p) {
    return std::filesystem::exists(p);
}

// An 8000 Hz mono 16-bit WAV: `loud` marks the frames [from, to) holding a
// 400 Hz tone at half scale; the rest is silence.
void writeWav(const std::string& path, int frames, int from = 0, int to = 0) {
    // Blocks of 800 frames are written whole, so `frames` is in effect rounded up to a multiple of
    // 800: 1000 would give 1600. The sink is destroyed on return, before a caller reads or plays
    // the file.
    std::unique_ptr<sndsnk> s(openWavFileSink(path.c_str(), 8000, M16::format));
    std::vector<M16> buf(800);
    for (int f = 0; f < frames; f += 800) {
        for (int i = 0; i < 800; ++i) {
            int n = f + i;
            // One cycle of 400 Hz takes 20 frames at 8000 Hz, so the sine is sampled at its top (n
            // = 5), which is stored as about 16000. The recording test looks for a peak above
            // 15000.
            double v = n >= from && n < to ? std::sin(2 * M_PI * 400 * n / 8000.0) : 0;
            buf[static_cast<std::size_t>(i)] = M16(static_cast<std::int16_t>(16000 * v));
        }
        s->write(reinterpret_cast<const snd*>(buf.data()), 800);
    }
}

void setAccessibleText(QLineEdit* e, const std::string& text) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(e);
    ASSERT_NE(a, nullptr);
    a->setText(QAccessible::Value, QString::fromStdString(text));
    ASSERT_EQ(e->text().toStdString(), text);
}

class ogmdlgtest : public uifixture {
protected:
    // The dialog over the greetings `names` (each a short WAV); `ogm` the
    // current greeting.
    ui::ogm_dlg& open(std::vector<std::string> names, const std::string& ogm = "",
                      int action = ui::ogmcmd::open) {
        for (const std::string& n : names)
            writeWav(sound(n), 800, 0, 800);
        ini("ogm=" + ogm + "\n");
        dlg.emplace(loop, waves ? &*waves : nullptr, boxes, action, nullptr);
        dlg->runModal = [this](QDialog& d) {
            opened.push_back(d.objectName().toStdString());
            return answer ? answer(d) : QDialog::Rejected;
        };
        dlg->askYesNo = [this](QWidget*, const QString& title, const QString& text) {
            boxes.boxes.push_back({title.toStdString(), text.toStdString()});
            return yes;
        };
        dlg->pickWav = [this](QWidget*, const QString& title, const QString&) {
            picks.push_back(title.toStdString());
            return pick;
        };
        return *dlg;
    }
    // Answers the name dialog: puts `text` in as a screen reader does
    // (through the accessibility interface, which sets no modified flag)
    // and OK.
    void typeName(const std::string& text) {
        answer = [text](QDialog& d) {
            auto& n = static_cast<ui::ogmname_dlg&>(d);
            setAccessibleText(n.editBox(), text);
            n.accept();
            return QDialog::Accepted;
        };
    }
    std::vector<std::string> items() const {
        std::vector<std::string> v;
        for (int i = 0; i < dlg->list->count(); ++i)
            v.push_back(dlg->list->item(i)->text().toStdString());
        return v;
    }
    void fileBackend(const std::string& in, const std::string& out = "") {
        platform::waveconfig cfg;
        cfg.backend = platform::waveconfig::kind::file;
        cfg.inFile = in;
        cfg.outFile = out;
        waves.emplace(loop, cfg);
    }

    // Declared before `dlg` and so destroyed after it: the dialog is given a pointer to this
    // object.
    std::optional<platform::wavesystem> waves;
    std::optional<ui::ogm_dlg> dlg;
    std::function<int(QDialog&)> answer;
    std::vector<std::string> opened;
    std::vector<std::string> picks;
    QString pick;
    bool yes = false;
};

TEST_F(ogmdlgtest, ControlsWhereTheTemplatePutsThem) {
    ui::ogm_dlg& d = open({"A"});
    // Dialog units become pixels through a base unit of 7 by 13: x times 7/4 and y times 13/8. A
    // button 60 units wide is 105 pixels.
    const ui::dialogunits du(7, 13);
    EXPECT_EQ(d.size(), du.size(350, 156));
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Kepora Out-Going Message Control"));
    struct control {
        int id;
        const char* text;
        int x, y, w, h;
    };
    // Positions are in dialog units, and the id doubles as the object name. Text is compared for
    // push buttons alone. Edit buttons 102 and 101 sit at y 11 and 137, the rows of keys 1 and 0;
    // 115 at y 123 is the row just above key 0's.
    const control left[] = {
        {214, "", 4, 12, 80, 118},         {119, "&Play", 86, 12, 60, 14},
        {107, "&Record", 86, 28, 60, 14},  {133, "", 86, 44, 60, 6},
        {108, "&Stop", 86, 52, 60, 14},    {109, "&New", 86, 68, 60, 14},
        {122, "New &Wav", 86, 84, 60, 14}, {110, "&Delete", 86, 100, 60, 14},
        {111, "Rename", 86, 116, 60, 14},  {1, "OK", 24, 140, 60, 14},
        {9, "Help", 88, 140, 60, 14},      {102, "Edit", 304, 11, 40, 14},
        {101, "Edit", 304, 137, 40, 14},   {115, "Edit", 304, 123, 40, 14},
    };
    for (const control& c : left) {
        SCOPED_TRACE(c.id);
        auto* w = d.findChild<QWidget*>(QString::number(c.id));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), du.rect(c.x, c.y, c.w, c.h));
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            EXPECT_EQ(b->text().toStdString(), c.text);
        }
    }
    EXPECT_EQ(d.findChild<QWidget*>("133"), static_cast<QWidget*>(d.meter));
    // Key d's combo box is 201 + d, the seven entries in order, the
    // mailbox entry with the key's own digit.
    for (int k = 0; k < 10; ++k) {
        // The index into `keys` is the digit itself, not the row on screen, and lookup by object
        // name must give the same widget.
        auto* c = d.findChild<QComboBox*>(QString::number(201 + k));
        ASSERT_EQ(c, d.keys[static_cast<std::size_t>(k)]);
        ASSERT_EQ(c->count(), 7);
        EXPECT_EQ(c->itemText(4), QStringLiteral("Message for Voice Mail Box #%1").arg(k));
    }
    const char* entries[] = {"Invalid Option",
                             "Play Wav File...",
                             "Blind Transfer...",
                             "Confirmed Transfer...",
                             "Message for Voice Mail Box #3",
                             "Play Greeting Again",
                             "End Call"};
    for (int p = 0; p < 7; ++p)
        EXPECT_EQ(d.keys[3]->itemText(p).toStdString(), entries[p]);
    // Key 1 is in the top row and key 0 in the bottom one, although 0 comes first in the array.
    EXPECT_EQ(d.keys[1]->geometry().top(), du.y(11));
    EXPECT_EQ(d.keys[0]->geometry().top(), du.y(137));
    d.show();
    uitest::screenshot(d, "ogm_dlg");
}

TEST_F(ogmdlgtest, TheListsAcceleratorReachesTheList) {
    ui::ogm_dlg& d = open({"A", "B"}, "A");
    d.show();
    QApplication::setActiveWindow(&d);
    d.keys[3]->setFocus();
    QTest::keyClick(&d, Qt::Key_O, Qt::AltModifier);
    EXPECT_TRUE(d.list->hasFocus());
}

TEST_F(ogmdlgtest, SetUpSelectsTheCurrentGreetingOrTheFirst) {
    // The stored name must match exactly: "sales" does not find "Sales", so like an unknown or
    // empty name it falls back to the first row of the sorted list, "Evening".
    struct row {
        const char* ogm;
        const char* want;
    } rows[] = {{"Sales", "Sales"}, {"sales", "Evening"}, {"Gone", "Evening"}, {"", "Evening"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.ogm);
        open({"Sales", "Evening", "zeta"}, r.ogm);
        EXPECT_EQ(items(), (std::vector<std::string>{"Evening", "Sales", "zeta"}));
        EXPECT_EQ(dlg->selected().toStdString(), r.want);
        // The dialog never writes the current greeting.
        EXPECT_EQ(config::readText(config::keys::ogm), r.ogm);
    }
}

// The one order of greetings, the main window's: by name, case ignored,
// also for a name added later.
TEST_F(ogmdlgtest, GreetingsInTheMainWindowsOrder) {
    open({"Zed", "apple", "Mid"}, "Mid");
    EXPECT_EQ(items(), (std::vector<std::string>{"apple", "Mid", "Zed"}));
    typeName("banana");
    dlg->newrec();
    EXPECT_EQ(items(), (std::vector<std::string>{"apple", "banana", "Mid", "Zed"}));
    EXPECT_EQ(dlg->selected(), "banana");
}

TEST_F(ogmdlgtest, WithoutGreetingsNothingIsSelectedAndNothingHappens) {
    // A wave system, a yes and a typed name are all supplied, so it is the empty selection that
    // has to stop each operation below.
    fileBackend(dirs.inProgram("in.wav"), dirs.inProgram("out.wav"));
    ui::ogm_dlg& d = open({});
    yes = true;
    typeName("B");
    EXPECT_TRUE(d.selected().isEmpty());
    d.play();
    d.record();
    d.delrec();
    d.rename();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(d.recording());
    for (int k = 0; k < 10; ++k) {
        EXPECT_FALSE(d.keys[static_cast<std::size_t>(k)]->isEnabled());
        EXPECT_FALSE(d.edits[static_cast<std::size_t>(k)]->isEnabled());
    }
}

TEST_F(ogmdlgtest, NewAddsANameOnceAndRefusesBadNames) {
    ui::ogm_dlg& d = open({"A"}, "A");
    answer = [](QDialog& n) { // OK without a change: the proposed name
        static_cast<ui::ogmname_dlg&>(n).accept();
        return QDialog::Accepted;
    };
    d.newrec();
    // The second call proposes and accepts the same name again; the list must still hold a single
    // "Untitled".
    d.newrec();
    EXPECT_EQ(opened, (std::vector<std::string>{"ogmname_dlg", "ogmname_dlg"}));
    EXPECT_EQ(items(), (std::vector<std::string>{"A", "Untitled"}));
    EXPECT_EQ(d.selected(), QStringLiteral("Untitled"));
    EXPECT_FALSE(exists(sound("Untitled"))); // a name to record into
    EXPECT_TRUE(d.keys[5]->isEnabled());
    // A name becomes part of a file path through greetingSoundPath, so separators and control
    // characters are refused, as is an empty name. Each attempt gives one box and leaves the list
    // alone.
    for (const char* bad : {"../x", "a/b", "tab\there", "line\nfeed", ""}) {
        SCOPED_TRACE(bad);
        boxes.boxes.clear();
        typeName(bad);
        d.newrec();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(items(), (std::vector<std::string>{"A", "Untitled"}));
    }
    // Cancel: nothing.
    answer = nullptr;
    // With `answer` emptied, runModal returns Rejected.
    d.newrec();
    EXPECT_EQ(items().size(), 2u);
}

TEST_F(ogmdlgtest, RenameMovesSoundAndMenu) {
    ui::ogm_dlg& d = open({"A"}, "A");
    // Written after the dialog read the menu, when key 5 still showed entry 0. Finding entry 4
    // after the rename shows that the menu was read again under the new name.
    config::writeKeyType("A", 5, config::keytype::message);
    typeName("B");
    d.rename();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(exists(sound("B")) && exists(menu("B")));
    EXPECT_FALSE(exists(sound("A")) || exists(menu("A")));
    EXPECT_EQ(items(), (std::vector<std::string>{"B"}));
    EXPECT_EQ(d.selected(), QStringLiteral("B"));
    EXPECT_EQ(d.keys[5]->currentIndex(), 4);
}

TEST_F(ogmdlgtest, RenameOntoAnExistingGreetingReplacesNothing) {
    ui::ogm_dlg& d = open({"A", "B"}, "A");
    // The greetings are made to differ, 800 frames against 1600 and drop against greeting, so that
    // overwriting or swapping either file would show.
    writeWav(sound("B"), 1600, 0, 1600);
    config::writeKeyType("A", 1, config::keytype::drop);
    config::writeKeyType("B", 1, config::keytype::greeting);
    // Reads the file as it is at the time of the call. It fills `a` and `b` before the rename and
    // is called again afterwards to compare.
    auto before = [&](const std::string& n) { return *programdirs::get(sound(n)); };
    const std::string a = before("A"), b = before("B");
    typeName("B");
    d.rename();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Rename Error");
    EXPECT_EQ(boxes.boxes[0].text, "Unable to rename file");
    EXPECT_EQ(before("A"), a);
    EXPECT_EQ(before("B"), b);
    EXPECT_EQ(config::readEditorKey("A", 1).type, config::keytype::drop);
    EXPECT_EQ(config::readEditorKey("B", 1).type, config::keytype::greeting);
    EXPECT_EQ(items(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(d.selected(), QStringLiteral("A"));
    // A name New made but never recorded has no file to rename.
    typeName("C");
    // Adds "C" to the list without a sound file, so the rename that follows has nothing to move:
    // it must show one box and keep "C" selected.
    d.newrec();
    boxes.boxes.clear();
    typeName("D");
    d.rename();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(d.selected(), QStringLiteral("C"));
}

TEST_F(ogmdlgtest, DeleteAsksAndStartUpDeleteClosesEitherWay) {
    for (bool answerYes : {false, true}) {
        SCOPED_TRACE(answerYes);
        ui::ogm_dlg& d = open({"A", "B"}, "B", ui::ogmcmd::delrec);
        config::writeKeyType("B", 2, config::keytype::drop);
        yes = answerYes;
        // Runs the action passed to open(), here the delete. A new QDialog has the result
        // Rejected, so Accepted below shows that the dialog was closed, after a no just as after a
        // yes.
        d.runAction();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].title, "Confirm Delete");
        EXPECT_EQ(boxes.boxes[0].text, "Are you sure you want to delete this out-going message?");
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(exists(sound("B")), !answerYes);
        EXPECT_EQ(exists(menu("B")), !answerYes);
        EXPECT_TRUE(exists(sound("A")));
        EXPECT_EQ(items().size(), answerYes ? 1u : 2u);
        if (answerYes) {
            // Nothing selected: the key menu is disabled, until another
            // greeting is chosen.
            EXPECT_TRUE(d.selected().isEmpty());
            EXPECT_FALSE(d.keys[2]->isEnabled());
            EXPECT_FALSE(d.edits[2]->isEnabled());
            // Current row and selection are separate in Qt. Row 0 may already be current after the
            // delete, in which case this call changes nothing, so the item is also selected
            // explicitly.
            d.list->setCurrentRow(0);
            d.list->item(0)->setSelected(true);
            EXPECT_TRUE(d.keys[2]->isEnabled());
        }
        // The second pass expects exactly one box, and `boxes` outlives the dialog.
        boxes.boxes.clear();
    }
}

// The key menu follows a mouse click on a greeting, also once one was
// deleted (the click makes the row current before it selects it).
TEST_F(ogmdlgtest, AClickedGreetingShowsItsMenu) {
    programdirs::put(menu("B"), "[key3]\ntype=drop\n");
    programdirs::put(menu("C"), "[key3]\ntype=greeting\n");
    ui::ogm_dlg& d = open({"A", "B", "C"}, "A");
    d.show();
    auto click = [&](const char* name) {
        QListWidgetItem* item = d.list->findItems(name, Qt::MatchExactly).front();
        QTest::mouseClick(d.list->viewport(), Qt::LeftButton, {},
                          d.list->visualItemRect(item).center());
    };
    click("B");
    EXPECT_EQ(d.selected(), "B");
    EXPECT_TRUE(d.keys[3]->isEnabled());
    EXPECT_EQ(d.keys[3]->currentIndex(), 6);
    yes = true;
    d.delrec();
    EXPECT_FALSE(d.keys[3]->isEnabled());
    click("C");
    EXPECT_EQ(d.selected(), "C");
    EXPECT_TRUE(d.keys[3]->isEnabled());
    EXPECT_FALSE(d.edits[3]->isEnabled());
    EXPECT_EQ(d.keys[3]->currentIndex(), 5);
    EXPECT_TRUE(opened.empty());
}

TEST_F(ogmdlgtest, StartUpActionsThatClose) {
    struct row {
        int action;
        bool closes;
    } rows[] = {{400, false}, {405, true}, {406, true}, {407, false}, {409, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.action);
        ui::ogm_dlg& d = open({"A"}, "A", r.action);
        // -1 is neither Rejected (0) nor Accepted (1), so an Accepted result afterwards must come
        // from runAction().
        d.setResult(-1);
        d.runAction(); // every question cancelled
        EXPECT_EQ(d.result() == QDialog::Accepted, r.closes);
        EXPECT_TRUE(exists(sound("A")));
    }
}

TEST_F(ogmdlgtest, NewWavCopiesTheFileAsItIs) {
    ui::ogm_dlg& d = open({"A", "Sales"}, "A");
    std::filesystem::create_directories(dirs.inProgram("picked"));
    // The file name without its extension becomes the greeting's name, so this pick lands on the
    // existing "Sales": its sound is replaced and no second row appears.
    const std::string src = dirs.inProgram("picked/Sales.wav");
    programdirs::put(src, "RIFF-not-even-a-wav-but-copied-byte-for-byte");
    pick = QString::fromStdString(src);
    d.newwav();
    EXPECT_EQ(picks, (std::vector<std::string>{"New Wav File"}));
    EXPECT_EQ(*programdirs::get(sound("Sales")), *programdirs::get(src));
    EXPECT_EQ(items(), (std::vector<std::string>{"A", "Sales"}));
    EXPECT_EQ(d.selected(), QStringLiteral("Sales"));
    // A new name is added; a file that cannot be read changes nothing.
    pick = QString::fromStdString(dirs.inProgram("picked/Evening.wav"));
    boxes.boxes.clear();
    // Evening.wav does not exist yet, so the copy fails with one box and no row is added. The same
    // pick succeeds once the file has been put there.
    d.newwav();
    EXPECT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(items().size(), 2u);
    programdirs::put(pick.toStdString(), "x");
    d.newwav();
    EXPECT_EQ(items(), (std::vector<std::string>{"A", "Evening", "Sales"}));
    EXPECT_EQ(d.selected(), QStringLiteral("Evening"));
}

// Records `input` through the file backend: Record, `seconds` of virtual
// time, Stop. The greeting's file as written.
std::string recordFrom(ogmdlgtest& t, ui::ogm_dlg& d, platform::virtualloop& loop,
                       std::chrono::milliseconds length) {
    (void)t;
    // The checks here use EXPECT because the ASSERT macros need a function that returns void.
    d.record();
    EXPECT_TRUE(d.recording());
    // Input arrives only as virtual time moves, so this call is what feeds the recording.
    loop.advance(length);
    d.stop();
    EXPECT_FALSE(d.recording());
    // The path follows the selection after Stop. A missing file gives an empty string, which then
    // fails the callers' size checks.
    return programdirs::get(sound(d.selected().toStdString())).value_or("");
}

TEST_F(ogmdlgtest, RecordingKeepsThePreRollAndCutsTheSilentEnd) {
    // 1 s of silence, 0.5 s of tone, 2 s of silence.
    const std::string in = dirs.inProgram("in.wav");
    // The input lasts 4 s and the test records 3.5 s of it, so Stop ends the recording and not the
    // end of the input. The tone covers frames 8000 to 11999, that is 1.0 s to 1.5 s.
    writeWav(in, 8000 * 4, 8000, 12000);
    fileBackend(in);
    ui::ogm_dlg& d = open({"A"}, "A");
    const std::string file = recordFrom(*this, d, loop, 3500ms);
    ASSERT_GE(file.size(), 46u);
    // The 100 ms before the sound (silent), the 500 ms of tone, then 0.1 s
    // after the last loud buffer: 800 + 4000 + 800 frames (the cut rounds
    // down by one frame).
    const std::size_t frames = (file.size() - 46) / 2;
    EXPECT_NEAR(static_cast<double>(frames), 5600, 1);
    // Joins two little-endian bytes. The unsigned casts stop a low byte of 0x80 or more from being
    // sign-extended over the high one; the outer cast restores the sign of the sample.
    auto sample = [&](std::size_t f) {
        return static_cast<std::int16_t>(static_cast<unsigned char>(file[46 + 2 * f]) |
                                         static_cast<unsigned char>(file[47 + 2 * f]) << 8);
    };
    int quietPeak = 0, loudPeak = 0;
    // Frames 0 to 799 are the 100 ms kept from before the tone, and 800 to 4799 the tone itself. A
    // pre-roll that was lost or too short would bring loud samples into the first range.
    for (std::size_t f = 0; f < 800; ++f)
        quietPeak = std::max(quietPeak, std::abs(sample(f)));
    for (std::size_t f = 800; f < 4800; ++f)
        loudPeak = std::max(loudPeak, std::abs(sample(f)));
    EXPECT_EQ(quietPeak, 0);
    EXPECT_GT(loudPeak, 15000);
    EXPECT_FALSE(exists(sound("A") + ".rec"));
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ogmdlgtest, RecordingSilenceLeavesTheBareHeader) {
    const std::string in = dirs.inProgram("in.wav");
    writeWav(in, 8000 * 2);
    fileBackend(in);
    ui::ogm_dlg& d = open({"A"}, "A");
    // Nothing in the input is loud, so no frame is kept: the file exists and is its 46 bytes of
    // header alone.
    EXPECT_EQ(recordFrom(*this, d, loop, 1500ms).size(), 46u);
}

TEST_F(ogmdlgtest, AFailedRecordingWriteTellsAndLeavesNoHalfMadeGreeting) {
    const std::string in = dirs.inProgram("in.wav");
    // The tone starts at frame 0 and outlasts each recording, so there is sound to write when the
    // failure is switched on.
    writeWav(in, 8000 * 6, 0, 8000 * 6);
    fileBackend(in);
    ui::ogm_dlg& d = open({"A"}, "A");
    const std::string old = *programdirs::get(sound("A"));
    // Over an existing greeting: it stays as it was.
    d.record();
    loop.advance(500ms);
    // Makes the next write fail; 0 switches the failure off again. The 500 ms before it let the
    // recording get under way first.
    platform::failNthWrite(1);
    loop.advance(2000ms);
    platform::failNthWrite(0);
    // stop() was not called: the failed write itself has to end the recording.
    EXPECT_FALSE(d.recording());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Record Error");
    EXPECT_EQ(*programdirs::get(sound("A")), old);
    EXPECT_FALSE(exists(sound("A") + ".rec"));
    EXPECT_EQ(d.selected(), QStringLiteral("A"));
    // A name made with New: it goes from the list.
    typeName("Fresh");
    // "Fresh" has no sound file to fall back on, unlike "A", so after the failure its row goes too
    // and nothing is left selected.
    d.newrec();
    boxes.boxes.clear();
    d.record();
    loop.advance(500ms);
    platform::failNthWrite(1);
    loop.advance(2000ms);
    platform::failNthWrite(0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_FALSE(exists(sound("Fresh")));
    EXPECT_EQ(items(), (std::vector<std::string>{"A"}));
    EXPECT_TRUE(d.selected().isEmpty());
}

TEST_F(ogmdlgtest, PlayingAndTheSoundDevices) {
    const std::string out = dirs.inProgram("out.wav");
    fileBackend(dirs.inProgram("missing-in.wav"), out);
    ui::ogm_dlg& d = open({"A"}, "A");
    writeWav(sound("A"), 8000, 0, 8000);
    d.play();
    EXPECT_TRUE(d.playing());
    loop.advance(2000ms);
    EXPECT_FALSE(d.playing());
    EXPECT_GE(programdirs::get(out).value_or("").size(), 16000u); // one second played
    EXPECT_TRUE(boxes.boxes.empty());
    // A greeting that cannot be read plays nothing and says so.
    programdirs::put(sound("A"), "RIFF garbage");
    d.play();
    EXPECT_FALSE(d.playing());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Play Error");
    // A device that cannot be opened says so too.
    boxes.boxes.clear();
    writeWav(sound("A"), 800, 0, 800);
    ini("ogm=A\nsoundoutdevice=7\n");
    d.play();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "The sound output device number 7 cannot be opened.");
    // The default device (-1) is named as such, never "device -1".
    boxes.boxes.clear();
    ini("ogm=A\nsoundindevice=-1\n");
    d.record();
    if (!d.recording()) {
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, "The default sound input device cannot be opened, or the "
                                       "recording cannot be created.");
    }
    d.stop();
}

TEST_F(ogmdlgtest, WithoutSoundDevicesPlayAndRecordSaySo) {
    // No fileBackend() call, so the dialog has no wave system. Play and Record must each give a
    // box naming their own direction.
    ui::ogm_dlg& d = open({"A"}, "A");
    d.play();
    d.record();
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_NE(boxes.boxes[0].text.find("output"), std::string::npos);
    EXPECT_NE(boxes.boxes[1].text.find("input"), std::string::npos);
}

// Paint rectangles the meter receives.
struct paintspy : QObject {
    std::vector<QRect> rects;
    // Returns false so that the event still reaches the meter, which paints as usual while its
    // rectangles are noted.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            rects.push_back(static_cast<QPaintEvent*>(e)->rect());
        return false;
    }
};

TEST_F(ogmdlgtest, MeterPaintsGreenToZeroRedAboveAndOnlyTheChangedStrip) {
    ui::ogm_dlg& d = open({"A"}, "A");
    d.show();
    // Gets the first full paint over with before the spy is installed, so that what it sees comes
    // from setLevel().
    QApplication::processEvents();
    swing_levdbstereo::lev_rect& m = *d.meter;
    const int w = m.width(), h = m.height();
    ASSERT_EQ(w, 105); // 60 DLU at 7 px per 4
    paintspy spy;
    m.installEventFilter(&spy);
    // The scale runs from -40 to 20 dB over the whole width, so a level lies at w * (dB + 40) /
    // 60. With w = 105, -20 dB is x 35 and 10 dB is x 87, rounded down.
    m.setLevel(-20, 10);
    QApplication::processEvents();
    ASSERT_FALSE(spy.rects.empty());
    // From -40 (both levels at start) to the greater of the new ones.
    EXPECT_EQ(spy.rects.back(), QRect(0, 0, w * 50 / 60, h));
    QImage img = m.grab().toImage();
    auto at = [&](int x, int y) { return img.pixelColor(x, y); };
    const QColor green(0, 255, 0), red(255, 0, 0), black(0, 0, 0);
    const int x20 = w * 20 / 60, x40 = w * 40 / 60, x50 = w * 50 / 60;
    // The top row shows the left level: green up to x 34, black from 35. The bottom row shows the
    // right one: green up to x 69, red from 70 (0 dB) to 86, black from 87. Each pair of probes
    // sits on both sides of an edge.
    struct probe {
        int x, y;
        QColor want;
    } probes[] = {{0, 0, green},     {x20 - 1, 0, green},   {x20, 0, black},
                  {w - 1, 0, black}, {0, h - 1, green},     {x40 - 1, h - 1, green},
                  {x40, h - 1, red}, {x50 - 1, h - 1, red}, {x50, h - 1, black}};
    for (const probe& p : probes) {
        SCOPED_TRACE(p.x);
        EXPECT_EQ(at(p.x, p.y), p.want) << p.y;
    }
    // Drops the rectangles noted so far, including any from the grab.
    spy.rects.clear();
    m.setLevel(-100, 50); // clamped to -40 and 20
    QApplication::processEvents();
    EXPECT_EQ(m.left(), -40);
    EXPECT_EQ(m.right(), 20);
    ASSERT_FALSE(spy.rects.empty());
    EXPECT_EQ(spy.rects.back(), QRect(0, 0, w, h));
    spy.rects.clear();
    m.setLevel(-40, 20); // unchanged: nothing repainted
    QApplication::processEvents();
    EXPECT_TRUE(spy.rects.empty());
    // Brings the left level to 0 dB, so that it stays put in the next call and the right level
    // alone changes.
    m.setLevel(0, 20);
    QApplication::processEvents();
    spy.rects.clear();
    m.setLevel(0, 5); // only the strip between 0 and 20 dB
    QApplication::processEvents();
    ASSERT_FALSE(spy.rects.empty());
    // The strip spans the lowest to the highest of the old and new levels. Here these are 0, 20, 0
    // and 5, so it runs from 0 dB (x 70) to the right edge, although the right bar itself moved
    // only between 5 and 20.
    EXPECT_EQ(spy.rects.back(), QRect(x40, 0, w - x40, h));
    uitest::screenshot(m, "ogm_meter");
}

TEST_F(ogmdlgtest, KeyMenuShowsEachStoredType) {
    // Letter case is ignored, and "replayed" counts as play because it contains the word. A type
    // that is not recognised shows as entry 0.
    struct row {
        const char* type;
        int position;
    } rows[] = {{"play", 1},     {"Play", 1},         {"replayed", 1},       {"drop", 6},
                {"greeting", 5}, {"opentransfer", 2}, {"closedtransfer", 3}, {"MESSAGE", 4},
                {"", 0},         {"invalid", 0},      {"nonsense", 0}};
    std::string text;
    for (std::size_t i = 0; i < std::size(rows); ++i)
        text += "[key" + std::to_string(i % 10) + "]\ntype=" + rows[i].type + "\n";
    (void)text;
    for (const row& r : rows) {
        SCOPED_TRACE(r.type);
        programdirs::put(menu("A"), std::string("[key7]\ntype=") + r.type + "\n");
        ui::ogm_dlg& d = open({"A"}, "A");
        EXPECT_EQ(d.keys[7]->currentIndex(), r.position);
        // Entries 1 to 3, play and the two transfers, are the ones with a settings dialog, so Edit
        // is enabled for these alone.
        EXPECT_EQ(d.edits[7]->isEnabled(), r.position >= 1 && r.position <= 3);
        EXPECT_EQ(d.keys[3]->currentIndex(), 0);
        EXPECT_TRUE(opened.empty()); // showing opens nothing
    }
    // A greeting without a menu: every key invalid, and no file made.
    std::filesystem::remove(menu("A"));
    open({"A"}, "A");
    EXPECT_FALSE(exists(menu("A")));
}

TEST_F(ogmdlgtest, ChoosingAnEntryWritesItsTypeAndOpensItsSettings) {
    struct row {
        int position;
        const char* written;
        const char* dialog;
    } rows[] = {{0, "invalid", ""},
                {1, "play", "ivrplay_dlg"},
                {2, "opentransfer", "ivrotransfer_dlg"},
                {3, "closedtransfer", "ivrctransfer_dlg"},
                {4, "message", ""},
                {5, "greeting", ""},
                {6, "drop", ""}};
    ui::ogm_dlg& d = open({"A"}, "A");
    for (const row& r : rows) {
        SCOPED_TRACE(r.position);
        opened.clear();
        // Selecting the entry already shown would emit no change, so the box is first moved
        // elsewhere: to 6 when 0 is under test, otherwise to 0.
        d.keys[4]->setCurrentIndex(r.position == 0 ? 6 : 0);
        opened.clear();
        d.keys[4]->setCurrentIndex(r.position);
        // `answer` is empty, so any settings dialog is cancelled; the type must be in the file all
        // the same.
        EXPECT_EQ(platform::getProfileString("key4", "type", "", 40, menu("A")), r.written);
        EXPECT_EQ(opened,
                  *r.dialog ? std::vector<std::string>{r.dialog} : std::vector<std::string>{});
        EXPECT_EQ(d.edits[4]->isEnabled(), *r.dialog != 0);
    }
}

// A wheel notch over a key's list that the owner has not reached for
// changes nothing and opens nothing.
TEST_F(ogmdlgtest, TheWheelOverAnUnfocusedKeyListChangesNothing) {
    ui::ogm_dlg& d = open({"A"}, "A");
    d.show();
    QComboBox* k = d.keys[4];
    const QPointF at = QPointF(k->rect().center());
    QWheelEvent w(at, k->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(k, &w);
    EXPECT_EQ(k->currentIndex(), 0);
    EXPECT_FALSE(exists(menu("A")));
    EXPECT_TRUE(opened.empty());
}

// Passing entries with the arrow keys writes the entry the list stops at
// and opens no settings dialog on the way; its Edit button opens it.
TEST_F(ogmdlgtest, ArrowKeysOnAKeyListOpenNoDialogOnTheWay) {
    ui::ogm_dlg& d = open({"A"}, "A");
    d.show();
    QApplication::setActiveWindow(&d);
    d.keys[4]->setFocus();
    ASSERT_TRUE(d.keys[4]->hasFocus());
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(d.keys[4], Qt::Key_Down);
    EXPECT_EQ(d.keys[4]->currentIndex(), 3);
    EXPECT_EQ(platform::getProfileString("key4", "type", "", 40, menu("A")), "closedtransfer");
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(d.edits[4]->isEnabled());
    QTest::mouseClick(d.edits[4], Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<std::string>{"ivrctransfer_dlg"});
    ASSERT_TRUE(d.isVisible());
    QTest::keyClick(d.keys[4], Qt::Key_Escape); // still reaches the dialog
    EXPECT_FALSE(d.isVisible());
}

TEST_F(ogmdlgtest, ConfirmedTransferDialog) {
    ui::ogm_dlg& d = open({"A"}, "A");
    // Chosen for key 4, cancelled: the type stays, no transfer keys.
    QString caption;
    answer = [&](QDialog& dialog) {
        caption = dialog.findChild<QRadioButton*>("162")->text();
        return QDialog::Rejected;
    };
    d.keys[4]->setCurrentIndex(3);
    EXPECT_EQ(caption, QStringLiteral("Leave &Message in Mail Box #4"));
    EXPECT_EQ(config::readEditorKey("A", 4).type, config::keytype::closedtransfer);
    EXPECT_EQ(platform::getProfileString("key4", "transfer", "-", 40, menu("A")), "-");
    // OK untouched: only afterreject, the message choice when none is stored.
    answer = [](QDialog& dialog) {
        auto& c = static_cast<ui::ivrctransfer_dlg&>(dialog);
        EXPECT_TRUE(c.message->isChecked());
        EXPECT_EQ(c.windowTitle(), QStringLiteral("Enter Transfer Dial Settings"));
        c.accept();
        return QDialog::Accepted;
    };
    d.editIVR(4);
    EXPECT_EQ(platform::getProfileString("key4", "afterreject", "", 40, menu("A")), "message");
    EXPECT_EQ(platform::getProfileString("key4", "transfer", "-", 40, menu("A")), "-");
    EXPECT_EQ(platform::getProfileString("key4", "transferaccept", "-", 40, menu("A")), "-");
    // Changed boxes are written, at most 38 characters; menu chosen.
    answer = [](QDialog& dialog) {
        auto& c = static_cast<ui::ivrctransfer_dlg&>(dialog);
        c.transfer->setText(QString(50, u'7')); // no modified flag, as a screen reader
        setAccessibleText(c.reject_, "#9");
        c.menu->setChecked(true);
        c.accept();
        return QDialog::Accepted;
    };
    d.editIVR(4);
    config::editorkey k = config::readEditorKey("A", 4);
    EXPECT_EQ(k.transfer, std::string(38, '7'));
    EXPECT_EQ(k.transferreject, "#9");
    EXPECT_TRUE(k.menuAfterReject);
    EXPECT_EQ(platform::getProfileString("key4", "transferaccept", "-", 40, menu("A")), "-");
}

TEST_F(ogmdlgtest, BlindTransferAndPlayDialogs) {
    ui::ogm_dlg& d = open({"A"}, "A");
    config::writeKeyType("A", 2, config::keytype::opentransfer);
    config::writeKeyType("A", 8, config::keytype::play);
    answer = [](QDialog& dialog) {
        auto& o = static_cast<ui::ivrotransfer_dlg&>(dialog);
        EXPECT_TRUE(o.dial->isChecked());
        EXPECT_FALSE(o.tapi->isChecked());
        o.accept();
        return QDialog::Accepted;
    };
    d.editIVR(2);
    EXPECT_EQ(platform::getProfileString("key2", "transfermethod", "", 40, menu("A")), "dial");
    answer = [](QDialog& dialog) {
        auto& o = static_cast<ui::ivrotransfer_dlg&>(dialog);
        o.tapi->setChecked(true);
        o.accept();
        return QDialog::Accepted;
    };
    d.editIVR(2);
    EXPECT_EQ(platform::getProfileString("key2", "transfermethod", "", 40, menu("A")), "tapi");
    // Browse writes the picked file at once; closing with the close box keeps it.
    pick = QStringLiteral("/music/hold.wav");
    answer = [](QDialog& dialog) {
        auto& p = static_cast<ui::ivrplay_dlg&>(dialog);
        p.browse();
        EXPECT_EQ(p.file->text(), QStringLiteral("/music/hold.wav"));
        p.reject();
        return QDialog::Rejected;
    };
    d.editIVR(8);
    EXPECT_EQ(picks, (std::vector<std::string>{"Select Wav File"}));
    EXPECT_EQ(config::readEditorKey("A", 8).playfile, "/music/hold.wav");
    // OK writes a changed path only, however it was changed.
    answer = [this](QDialog& dialog) {
        // Changed behind the open dialog: an unchanged box writes nothing.
        config::writeKeyPlayfile("A", 8, "/music/else.wav");
        static_cast<ui::ivrplay_dlg&>(dialog).accept();
        return QDialog::Accepted;
    };
    d.editIVR(8);
    EXPECT_EQ(config::readEditorKey("A", 8).playfile, "/music/else.wav");
    answer = [](QDialog& dialog) {
        auto& p = static_cast<ui::ivrplay_dlg&>(dialog);
        setAccessibleText(p.file, "/music/other.wav");
        p.accept();
        return QDialog::Accepted;
    };
    d.editIVR(8);
    EXPECT_EQ(config::readEditorKey("A", 8).playfile, "/music/other.wav");
    // Keys without settings open nothing.
    opened.clear();
    d.editIVR(3);
    d.editIVR(11);
    EXPECT_TRUE(opened.empty());
}

} // namespace
