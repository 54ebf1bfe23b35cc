// The settings dialogs of the key-menu editor, one per kind of key that has
// settings. Each is given the greeting and the key's digit and writes that
// key's section of the greeting's key-menu file (config/keymenu.h) itself;
// none has a Cancel button: the close box or Escape cancels.
//
//   ivrplay_dlg       resource 7 "Select Wav File to Play": playfile (edit
//                     131), Browse (101) writes the picked file at once, OK
//                     writes an edited path.
//   ivrotransfer_dlg  resource 8 "Enter Transfer Settings": transfer (131),
//                     Dial Sequence (163) / TAPI Transfer (164); OK writes an
//                     edited transfer and always transfermethod.
//   ivrctransfer_dlg  resource 9 "Enter Transfer Dial Settings": transfer
//                     (131), transferaccept (132), transferreject (133), after
//                     an aborted transfer the menu again (161) or a message
//                     into the key's mailbox (162); OK writes the edited boxes
//                     and always afterreject.
// The two transfer dialogs' Help (101) opens help context 104.
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <string>

class QLineEdit;
class QRadioButton;

namespace ui {

inline constexpr int keyMenuHelpContext = 104;

// The open-file dialog for a WAV file: a title, the start file name; the
// picked path, or empty when cancelled.
using wavpicker =
    std::function<QString(QWidget* parent, const QString& title, const QString& start)>;
// The platform's open-file dialog ("Wave Audio Files (*.wav)", the file must
// exist).
QString pickWavFile(QWidget* parent, const QString& title, const QString& start);

class ivrplay_dlg : public QDialog {
public:
    ivrplay_dlg(std::string greeting, int digit, wavpicker pick, QWidget* parent);
    void browse();
    QLineEdit* file = nullptr;

    // OK.
    void accept() override;

private:
    std::string greeting;
    int digit;
    wavpicker pick;
};

class ivrotransfer_dlg : public QDialog {
public:
    ivrotransfer_dlg(std::string greeting, int digit, std::function<void(int)> help,
                     QWidget* parent);
    QLineEdit* transfer = nullptr;
    QRadioButton* dial = nullptr;
    QRadioButton* tapi = nullptr;

    // OK.
    void accept() override;

private:
    std::string greeting;
    int digit;
};

class ivrctransfer_dlg : public QDialog {
public:
    ivrctransfer_dlg(std::string greeting, int digit, std::function<void(int)> help,
                     QWidget* parent);
    QLineEdit* transfer = nullptr;
    QLineEdit* accept_ = nullptr;
    QLineEdit* reject_ = nullptr;
    QRadioButton* menu = nullptr;
    QRadioButton* message = nullptr;

    // OK.
    void accept() override;

private:
    std::string greeting;
    int digit;
};

} // namespace ui
