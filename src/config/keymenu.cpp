// Key-response menu files: readers for the answering script and the editor,
// writers for the editor.
#include "config/keymenu.h"

#include <cctype>
#include <cstddef>

#include "config/programdir.h"
#include "platform/profile/profile.h"

namespace config {

namespace {

// Read buffers, terminator included.
constexpr std::size_t shortRead = 19; // type, and the script's switches
constexpr std::size_t pathRead = 260; // playfile
constexpr std::size_t dialRead = 39;  // transfer, accept, reject; the editor's switches

// The cast to unsigned char is needed because toupper is undefined for negative char values, which
// accented letters can have.
std::string upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// Compares exactly, so the caller must upper-case the value first and give the word in capitals.
bool contains(std::string_view upperValue, std::string_view word) {
    return upperValue.find(word) != std::string_view::npos;
}

struct typeword {
    const char* word;
    keytype type;
};

// The table's order decides, not the position in the value: "message play" is play under both
// orders, since PLAY is tested first.
keytype firstMatch(std::string_view value, const typeword* order, std::size_t n) {
    std::string u = upper(value);
    for (std::size_t i = 0; i < n; ++i)
        if (contains(u, order[i].word))
            return order[i].type;
    return keytype::invalid;
}

std::string section(int digit) {
    return "key" + std::to_string(digit);
}

bool validDigit(int digit) {
    return digit >= 0 && digit <= 9;
}

// Does not check the digit; readScriptKey and readEditorKey do so before their first read. A digit
// of 12 would look in [key12].
std::string read(std::string_view greeting, int digit, const char* key, const char* def,
                 std::size_t size) {
    return platform::getProfileString(section(digit), key, def, size, keymenuPath(greeting));
}

bool write(std::string_view greeting, int digit, const char* key, std::string_view value) {
    // The one digit check for all the writers below, which pass their digit on unchecked.
    if (!validDigit(digit))
        return false;
    return platform::writeProfileString(section(digit), key, value, keymenuPath(greeting));
}

} // namespace

// These words go into the file and must be recognised on reading. Each contains just its own
// search word, and "invalid" contains none, so both test orders read them alike. A new type needs
// a word here and an entry in both tables.
const char* keytypeText(keytype t) {
    switch (t) {
    case keytype::invalid:
        return "invalid";
    case keytype::play:
        return "play";
    case keytype::opentransfer:
        return "opentransfer";
    case keytype::closedtransfer:
        return "closedtransfer";
    case keytype::message:
        return "message";
    case keytype::greeting:
        return "greeting";
    case keytype::drop:
        return "drop";
    }
    return "invalid";
}

keytype scriptKeyType(std::string_view value) {
    // MESSAGE stands before the transfers here and after them in editorKeyType. It matters only
    // for a value naming both: "message opentransfer" is message here and opentransfer there.
    static constexpr typeword order[] = {
        {"PLAY", keytype::play},
        {"DROP", keytype::drop},
        {"GREETING", keytype::greeting},
        {"MESSAGE", keytype::message},
        {"OPENTRANSFER", keytype::opentransfer},
        {"CLOSEDTRANSFER", keytype::closedtransfer},
    };
    return firstMatch(value, order, std::size(order));
}

keytype editorKeyType(std::string_view value) {
    static constexpr typeword order[] = {
        {"PLAY", keytype::play},
        {"DROP", keytype::drop},
        {"GREETING", keytype::greeting},
        {"OPENTRANSFER", keytype::opentransfer},
        {"CLOSEDTRANSFER", keytype::closedtransfer},
        {"MESSAGE", keytype::message},
    };
    return firstMatch(value, order, std::size(order));
}

std::string keymenuPath(std::string_view greeting) {
    std::string name = "ogm";
    name += greeting;
    name += ".ini";
    return programFile(name);
}

std::string greetingSoundPath(std::string_view greeting) {
    std::string name = "ogm";
    name += greeting;
    name += ".wav";
    return programFile(name);
}

scriptkey readScriptKey(std::string_view greeting, int digit) {
    scriptkey k;
    // A digit outside 0..9 returns the untouched defaults, so the type is invalid and the file is
    // not read.
    if (!validDigit(digit))
        return k;
    k.type = scriptKeyType(read(greeting, digit, "type", "invalid", shortRead));
    // Reading by type keeps leftovers out: after a change from play to drop, an old playfile key
    // stays in the section but never reaches the script.
    switch (k.type) {
    case keytype::play:
        k.playfile = read(greeting, digit, "playfile", "", pathRead);
        break;
    case keytype::opentransfer:
        k.transfer = read(greeting, digit, "transfer", "", dialRead);
        // An absent key reads as "dial", which lacks TAPI, so the script dials. Any value without
        // TAPI does the same.
        k.tapiTransfer =
            contains(upper(read(greeting, digit, "transfermethod", "dial", shortRead)), "TAPI");
        break;
    case keytype::closedtransfer:
        k.transfer = read(greeting, digit, "transfer", "", dialRead);
        k.transferaccept = read(greeting, digit, "transferaccept", "", dialRead);
        k.transferreject = read(greeting, digit, "transferreject", "", dialRead);
        k.rejectToMessage =
            contains(upper(read(greeting, digit, "afterreject", "", shortRead)), "MESSAGE");
        break;
    // Listed one by one instead of a default label, so a compiler can warn when a new keytype is
    // not handled. These types have no further settings to read.
    case keytype::invalid:
    case keytype::message:
    case keytype::greeting:
    case keytype::drop:
        break;
    }
    return k;
}

editorkey readEditorKey(std::string_view greeting, int digit) {
    editorkey k;
    if (!validDigit(digit))
        return k;
    k.type = editorKeyType(read(greeting, digit, "type", "invalid", shortRead));
    // Unlike readScriptKey, reads every field whatever the type, so settings kept from another
    // type can still be shown.
    k.playfile = read(greeting, digit, "playfile", "", pathRead);
    k.transfer = read(greeting, digit, "transfer", "", dialRead);
    // Read at up to 38 characters where the script reads 18, so a word further along a long value
    // is seen only here.
    k.dialSequence =
        contains(upper(read(greeting, digit, "transfermethod", "dial", dialRead)), "DIAL");
    k.transferaccept = read(greeting, digit, "transferaccept", "", dialRead);
    k.transferreject = read(greeting, digit, "transferreject", "", dialRead);
    // Tests for MENU where the script tests for MESSAGE, so the flags have opposite senses: a
    // stored "menu" gives true here and false in rejectToMessage, with the same meaning.
    k.menuAfterReject = contains(upper(read(greeting, digit, "afterreject", "", dialRead)), "MENU");
    return k;
}

bool writeKeyType(std::string_view greeting, int digit, keytype t) {
    // Only the type key changes; the section's other keys stay as they were.
    return write(greeting, digit, "type", keytypeText(t));
}
bool writeKeyPlayfile(std::string_view greeting, int digit, std::string_view path) {
    return write(greeting, digit, "playfile", path);
}
bool writeKeyTransfer(std::string_view greeting, int digit, std::string_view dial) {
    return write(greeting, digit, "transfer", dial);
}
bool writeKeyTransferAccept(std::string_view greeting, int digit, std::string_view digits) {
    return write(greeting, digit, "transferaccept", digits);
}
bool writeKeyTransferReject(std::string_view greeting, int digit, std::string_view digits) {
    return write(greeting, digit, "transferreject", digits);
}
// `tapi` is the opposite of editorkey's dialSequence, so a caller passing that field on must
// negate it.
bool writeKeyTransferMethod(std::string_view greeting, int digit, bool tapi) {
    return write(greeting, digit, "transfermethod", tapi ? "tapi" : "dial");
}
// `message` matches the script's rejectToMessage and is the opposite of editorkey's
// menuAfterReject. Each word written contains the one that its reader looks for.
bool writeKeyAfterReject(std::string_view greeting, int digit, bool message) {
    return write(greeting, digit, "afterreject", message ? "message" : "menu");
}

} // namespace config
