// Key-response menu files: the type tests in the script's and the editor's
// orders, the read lengths, transfermethod and afterreject, and the writers.
#include "config/keymenu.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/files/files.h"
#include "support/programdirs.h"

namespace {

using config::keytype;

// The menu tests share one greeting, Sales, whose menu file is ogmSales.ini in the program
// directory. The writers and both readers are given only the greeting's name and find that file
// themselves, so a test can put text there and read it back through either reader.
class keymenu : public ::testing::Test {
protected:
    // The text has to replace the whole file: the tests that call this repeatedly depend on no key
    // being left over from the call before.
    void menu(const std::string& text) {
        testsupport::programdirs::put(dirs.inProgram("ogmSales.ini"), text);
    }
    testsupport::programdirs dirs;
};

// Both readers look for a type's word inside the value, ignoring case, and the first word they try
// wins. Both try play before drop, so "dropplay" is play. The script tries message before the two
// transfers and the editor tries the transfers first, hence the two rows that differ. A bare
// "transfer" matches neither transfer word.
TEST(keymenutype, substringTestsInEachReadersOrder) {
    struct row {
        const char* value;
        keytype script;
        keytype editor;
    };
    const row rows[] = {
        {"play", keytype::play, keytype::play},
        {"Play", keytype::play, keytype::play},
        {"replay it", keytype::play, keytype::play},
        {"drop", keytype::drop, keytype::drop},
        {"greeting", keytype::greeting, keytype::greeting},
        {"message", keytype::message, keytype::message},
        {"opentransfer", keytype::opentransfer, keytype::opentransfer},
        {"CLOSEDTRANSFER", keytype::closedtransfer, keytype::closedtransfer},
        {"invalid", keytype::invalid, keytype::invalid},
        {"", keytype::invalid, keytype::invalid},
        {"transfer", keytype::invalid, keytype::invalid},
        {"dropplay", keytype::play, keytype::play},
        // Only hand-made values tell the two orders apart.
        {"message opentransfer", keytype::message, keytype::opentransfer},
        {"closedtransfer+message", keytype::message, keytype::closedtransfer},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(config::scriptKeyType(r.value), r.script);
        EXPECT_EQ(config::editorKeyType(r.value), r.editor);
    }
}

// This guards the texts the writers store. If a type's text happened to contain a word that is
// tried earlier, it would read back as that other type, so a new keytype should be added to this
// list.
TEST(keymenutype, everyWrittenTypeReadsBackTheSameInBothOrders) {
    for (keytype t :
         {keytype::invalid, keytype::play, keytype::opentransfer, keytype::closedtransfer,
          keytype::message, keytype::greeting, keytype::drop}) {
        SCOPED_TRACE(config::keytypeText(t));
        EXPECT_EQ(config::scriptKeyType(config::keytypeText(t)), t);
        EXPECT_EQ(config::editorKeyType(config::keytypeText(t)), t);
    }
}

TEST_F(keymenu, pathsAreBesideTheGreeting) {
    // The greeting's name goes between "ogm" and the extension. An empty name is allowed and
    // simply leaves ogm.ini.
    EXPECT_EQ(config::keymenuPath("Sales"), dirs.inProgram("ogmSales.ini"));
    EXPECT_EQ(config::greetingSoundPath("Sales"), dirs.inProgram("ogmSales.wav"));
    EXPECT_EQ(config::keymenuPath(""), dirs.inProgram("ogm.ini"));
}

TEST_F(keymenu, missingFileSectionOrTypeIsInvalid) {
    // No menu file has been written yet, so this covers the missing file for all ten keys.
    for (int d = 0; d <= 9; ++d)
        EXPECT_EQ(config::readScriptKey("Sales", d).type, keytype::invalid);
    // The section is there but has no type. A playfile alone does not make the key a play key, and
    // key 2 has no section at all.
    menu("[key1]\nplayfile=/x.wav\n");
    EXPECT_EQ(config::readScriptKey("Sales", 1).type, keytype::invalid);
    EXPECT_EQ(config::readEditorKey("Sales", 1).type, keytype::invalid);
    EXPECT_EQ(config::readScriptKey("Sales", 2).type, keytype::invalid);
    // Key 1 is now valid, so the refusals below are due to the key number and not to the file. In
    // particular, 10 must not be taken for key 1 followed by another digit.
    menu("[key1]\ntype=play\n");
    EXPECT_EQ(config::readScriptKey("Sales", -1).type, keytype::invalid);
    EXPECT_EQ(config::readScriptKey("Sales", 10).type, keytype::invalid);
}

TEST_F(keymenu, scriptReadsOnlyTheKeysOfTheType) {
    // The sections are out of order and the last is in capitals, since neither order nor case may
    // matter when a key is looked up.
    menu("[key5]\ntype=message\n"
         "[key3]\ntype=drop\nplayfile=/old.wav\ntransfer=123\n"
         "[KEY2]\nTYPE=Play\nplayfile=/prompts/hours.wav\n");
    EXPECT_EQ(config::readScriptKey("Sales", 5).type, keytype::message);
    // A drop key uses neither a sound nor a number, so the script's reader leaves both fields
    // empty although the section still holds values for them.
    config::scriptkey drop = config::readScriptKey("Sales", 3);
    EXPECT_EQ(drop.type, keytype::drop);
    EXPECT_EQ(drop.playfile, "") << "a stale key of another type is ignored";
    EXPECT_EQ(drop.transfer, "");
    config::scriptkey play = config::readScriptKey("Sales", 2);
    EXPECT_EQ(play.type, keytype::play);
    EXPECT_EQ(play.playfile, "/prompts/hours.wav");
}

// Each reader looks for its own word: the script for tapi and message, the editor for dial and
// menu. Without a transfermethod the editor assumes dial, but a key that is present and empty
// contains neither word, so both flags are false. A missing afterreject sets neither flag.
TEST_F(keymenu, transferMethodAndAfterRejectAsEachReaderSeesThem) {
    struct row {
        const char* lines; // the switch keys of the section
        bool scriptTapi;
        bool editorDial;
        bool scriptToMessage;
        bool editorMenu;
    };
    const row rows[] = {
        {"", false, true, false, false},
        {"transfermethod=TAPI\n", true, false, false, false},
        {"transfermethod=tapi\n", true, false, false, false},
        {"transfermethod=dial\n", false, true, false, false},
        {"transfermethod=\n", false, false, false, false},
        {"afterreject=message\n", false, true, true, false},
        {"afterreject=MENU\n", false, true, false, true},
        {"afterreject=\n", false, true, false, false},
        // Past the script's 18 characters, within the editor's 38.
        {"transfermethod=xxxxxxxxxxxxxxxxxxTAPI\n", false, false, false, false},
        {"afterreject=xxxxxxxxxxxxxxxxxxMESSAGE\n", false, true, false, false},
        {"afterreject=xxxxxxxxxxxxxxxxxxMENU\n", false, true, false, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.lines);
        // The same lines go into two sections because the script reads only what suits the type:
        // the transfer method is checked on key 4 and the reject rule on key 6. The editor reads
        // every key whatever the type, so key 4 is enough for both of its flags.
        menu(std::string("[key4]\ntype=opentransfer\n") + r.lines +
             "[key6]\ntype=closedtransfer\n" + r.lines);
        // In the long rows 18 letters x fill everything the script reads, so TAPI is lost and the
        // flag stays false. The editor reads up to 38 characters and sees all 22, which is why it
        // still finds MENU behind the same filling.
        EXPECT_EQ(config::readScriptKey("Sales", 4).tapiTransfer, r.scriptTapi);
        EXPECT_EQ(config::readScriptKey("Sales", 6).rejectToMessage, r.scriptToMessage);
        config::editorkey e = config::readEditorKey("Sales", 4);
        EXPECT_EQ(e.dialSequence, r.editorDial);
        EXPECT_EQ(e.menuAfterReject, r.editorMenu);
    }
}

TEST_F(keymenu, valuesAreCutToTheReadLengths) {
    const std::string longText(300, '9');
    // Key 8 exists only for the script's playfile limit: the script leaves playfile empty on a
    // transfer key, so key 7 can show that limit only through the editor. Sound paths keep 259
    // characters, the transfer fields 38.
    menu("[key7]\ntype=closedtransfer\nplayfile=" + longText + "\ntransfer=" + longText +
         "\ntransferaccept=" + longText + "\ntransferreject=" + longText +
         "\n[key8]\ntype=play\nplayfile=" + longText + "\n");
    config::scriptkey k = config::readScriptKey("Sales", 7);
    EXPECT_EQ(k.transfer, longText.substr(0, 38));
    EXPECT_EQ(k.transferaccept, longText.substr(0, 38));
    EXPECT_EQ(k.transferreject, longText.substr(0, 38));
    EXPECT_EQ(config::readScriptKey("Sales", 8).playfile, longText.substr(0, 259));
    config::editorkey e = config::readEditorKey("Sales", 7);
    EXPECT_EQ(e.playfile, longText.substr(0, 259)) << "the editor reads every key";
    EXPECT_EQ(e.transfer, longText.substr(0, 38));
}

TEST_F(keymenu, writersKeepOtherKeysAndBothReadersAgree) {
    // Key 6 first becomes a play key with a sound and is then turned into a transfer, which leaves
    // a playfile behind that the new type does not use. The writes are ASSERT because the checks
    // that follow mean nothing if one of them failed.
    ASSERT_TRUE(config::writeKeyType("Sales", 6, keytype::play));
    ASSERT_TRUE(config::writeKeyPlayfile("Sales", 6, "/music/hold.wav"));
    ASSERT_TRUE(config::writeKeyType("Sales", 6, keytype::closedtransfer));
    ASSERT_TRUE(config::writeKeyTransfer("Sales", 6, "0123456"));
    ASSERT_TRUE(config::writeKeyTransferAccept("Sales", 6, "#1"));
    ASSERT_TRUE(config::writeKeyTransferReject("Sales", 6, "#2"));
    // For the method true stores tapi and false dial. For the reject rule true stores message, so
    // the false in the next call stores menu.
    ASSERT_TRUE(config::writeKeyTransferMethod("Sales", 6, true));
    ASSERT_TRUE(config::writeKeyAfterReject("Sales", 6, false));

    std::string ini = testsupport::programdirs::get(dirs.inProgram("ogmSales.ini")).value_or("");
    EXPECT_NE(ini.find("[key6]"), std::string::npos);
    EXPECT_NE(ini.find("type=closedtransfer"), std::string::npos);
    EXPECT_NE(ini.find("transfermethod=tapi"), std::string::npos);
    EXPECT_NE(ini.find("afterreject=menu"), std::string::npos);

    config::editorkey e = config::readEditorKey("Sales", 6);
    EXPECT_EQ(e.type, keytype::closedtransfer);
    EXPECT_EQ(e.playfile, "/music/hold.wav") << "changing the type rewrites only the type";
    EXPECT_EQ(e.transfer, "0123456");
    EXPECT_EQ(e.transferaccept, "#1");
    EXPECT_EQ(e.transferreject, "#2");
    EXPECT_FALSE(e.dialSequence);
    EXPECT_TRUE(e.menuAfterReject);

    config::scriptkey s = config::readScriptKey("Sales", 6);
    EXPECT_EQ(s.type, keytype::closedtransfer);
    // The playfile is still in the file, as the editor's reading has just shown. It is empty here
    // only because the script does not read it for a closedtransfer key.
    EXPECT_EQ(s.playfile, "");
    EXPECT_EQ(s.transfer, "0123456");
    EXPECT_FALSE(s.rejectToMessage);

    // The flags point in opposite directions: the script reports going to the message, the editor
    // going back to the menu. One write must therefore flip both, and the second round proves that
    // an existing value is replaced.
    for (bool message : {true, false}) {
        config::writeKeyAfterReject("Sales", 6, message);
        EXPECT_EQ(config::readScriptKey("Sales", 6).rejectToMessage, message);
        EXPECT_EQ(config::readEditorKey("Sales", 6).menuAfterReject, !message);
    }
    for (bool tapi : {true, false}) {
        // The method is written before the key has a type, so a section must accept its keys in
        // any order.
        config::writeKeyTransferMethod("Sales", 4, tapi);
        config::writeKeyType("Sales", 4, keytype::opentransfer);
        EXPECT_EQ(config::readScriptKey("Sales", 4).tapiTransfer, tapi);
        EXPECT_EQ(config::readEditorKey("Sales", 4).dialSequence, !tapi);
    }
}

// Keys run from 0 to 9. For a number just outside, the writer must refuse before it touches the
// disk, so not even an empty menu file may appear.
TEST_F(keymenu, writingAKeyOutsideTheKeypadWritesNothing) {
    EXPECT_FALSE(config::writeKeyType("Sales", 10, keytype::play));
    EXPECT_FALSE(config::writeKeyType("Sales", -1, keytype::play));
    EXPECT_FALSE(platform::fileExists(dirs.inProgram("ogmSales.ini")));
}

} // namespace
