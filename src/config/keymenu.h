// Key-response menu files: what keys 0..9 do while a greeting plays.
//
// The menu of greeting `name` is szCurrentDirectory + "/ogm" + name + ".ini",
// beside its sound "ogm" + name + ".wav"; an empty name gives ogm.ini. One
// section per key, [key0] .. [key9], with the keys
//   type            "invalid", "play", "opentransfer", "closedtransfer",
//                   "message", "greeting", "drop" (default "invalid")
//   playfile        WAV file to play                    (play)
//   transfer        dial string of the destination      (both transfers)
//   transfermethod  "dial" or "tapi" (default "dial")   (opentransfer)
//   transferaccept  digits sent on acceptance           (closedtransfer)
//   transferreject  digits sent on refusal              (closedtransfer)
//   afterreject     "message" or "menu"                 (closedtransfer)
// No file, section or type: the key is invalid. A section may keep keys of
// another type (changing the type rewrites only `type`); readers ignore them.
//
// The answering script reads one key per key press with readScriptKey; the
// key-menu editor shows an entry with readEditorKey and writes with the
// write* operations. The two readers differ in read lengths and in how they
// read transfermethod and afterreject (see their comments); for every value
// the editor writes they agree.
//
// Usage (answering script, on key '5'):
//     config::scriptkey k = config::readScriptKey(config::readText(config::keys::ogm), 5);
//     if (k.type == config::keytype::message) ... record into mailbox 5 ...
//
// Loop thread only. Reads of a missing file give the defaults; writes return
// false when the file cannot be written.
#pragma once

#include <string>
#include <string_view>

namespace config {

enum class keytype { invalid, play, opentransfer, closedtransfer, message, greeting, drop };

// The text written for a type ("invalid", "play", ...).
const char* keytypeText(keytype t);

// The type a value names, tested as the answering script does: upper-cased,
// the first of PLAY, DROP, GREETING, MESSAGE, OPENTRANSFER, CLOSEDTRANSFER
// that occurs in it; none is invalid.
keytype scriptKeyType(std::string_view value);
// The same in the editor's order: PLAY, DROP, GREETING, OPENTRANSFER,
// CLOSEDTRANSFER, MESSAGE.
keytype editorKeyType(std::string_view value);

// "ogm" + name + ".ini" / ".wav" in the program directory.
std::string keymenuPath(std::string_view greeting);
std::string greetingSoundPath(std::string_view greeting);

// A key as the answering script uses it. Only the fields of its type are
// read; the others stay empty/false.
struct scriptkey {
    keytype type = keytype::invalid;
    std::string playfile;         // play: up to 259 characters
    std::string transfer;         // transfers: up to 38 characters
    bool tapiTransfer = false;    // opentransfer: transfermethod contains "TAPI" (else dial)
    std::string transferaccept;   // closedtransfer: up to 38 characters
    std::string transferreject;   // closedtransfer: up to 38 characters
    bool rejectToMessage = false; // closedtransfer: afterreject contains "MESSAGE" (else menu)
};

// Key `digit` (0..9) of greeting `greeting`'s menu; other digits are invalid.
scriptkey readScriptKey(std::string_view greeting, int digit);

// A key as the editor shows it: every field read, at the editor's lengths.
struct editorkey {
    keytype type = keytype::invalid;
    std::string playfile;         // up to 259 characters
    std::string transfer;         // up to 38
    bool dialSequence = true;     // transfermethod contains "DIAL" ("Dial Sequence"),
                                  // otherwise "TAPI Transfer"; absent shows dialling
    std::string transferaccept;   // up to 38
    std::string transferreject;   // up to 38
    bool menuAfterReject = false; // afterreject contains "MENU"; otherwise (and when
                                  // absent) the message choice is shown
};

editorkey readEditorKey(std::string_view greeting, int digit);

// Writers for the editor. `digit` outside 0..9 writes nothing (false).
bool writeKeyType(std::string_view greeting, int digit, keytype t);
bool writeKeyPlayfile(std::string_view greeting, int digit, std::string_view path);
bool writeKeyTransfer(std::string_view greeting, int digit, std::string_view dial);
bool writeKeyTransferAccept(std::string_view greeting, int digit, std::string_view digits);
bool writeKeyTransferReject(std::string_view greeting, int digit, std::string_view digits);
// Writes "tapi" or "dial".
bool writeKeyTransferMethod(std::string_view greeting, int digit, bool tapi);
// Writes "message" or "menu".
bool writeKeyAfterReject(std::string_view greeting, int digit, bool message);

} // namespace config
