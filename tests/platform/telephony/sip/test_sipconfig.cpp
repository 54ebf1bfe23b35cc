// The line devices of telephony.ini: the embedded default, every key, values
// that cannot be used, mistakes in the file's shape, where the list ends, and
// the file's privacy.
#include "platform/telephony/sip/sipconfig.h"
#include "platform/telephony/sip/sipconfigcheck.h"

#include "platform/files/files.h"
#include "sipfixture.h"

#include <sys/stat.h>

namespace siptest {
namespace {

using namespace platform::sip;

// The permission bits alone, without the file type. When stat fails the test fails too, and the
// zeroed struct gives mode 0.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 0777;
}

TEST(sipconfig, NoFileGivesTheLocalEndpoint) {
    testsupport::scratchdir dir;
    std::vector<std::string> problems;
    std::vector<sipdevice> d = loadDevices(dir.path("telephony.ini"), &problems);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].bind.host, "127.0.0.1");
    EXPECT_EQ(d[0].bind.port, 5062) << "off 5060, which softphones take by default";
    EXPECT_EQ(d[0].user, "kepora");
    EXPECT_TRUE(d[0].registrar.empty());
    EXPECT_EQ(d[0].ringSeconds, 6u);
    EXPECT_TRUE(problems.empty());
}

TEST(sipconfig, EveryKeyIsReadAndTheListEndsAtTheFirstGap) {
    testsupport::scratchdir dir;
    std::string file = dir.path("telephony.ini");
    writeText(file, "[device0]\n"
                    "name=Office\n"
                    "bind=192.0.2.10:5070\n"
                    "registrar=pbx.example.net\n"
                    "user=201\n"
                    "authuser=auth201\n"
                    "password=pa ss\n"
                    "displayname=Reception\n"
                    "transport=TCP\n"
                    "outboundproxy=proxy.example.net:5080\n"
                    "dialdomain=example.net\n"
                    "ringseconds=4\n"
                    "noanswerseconds=30\n"
                    "acceptfrom=192.0.2.0/24, 198.51.100.7\n"
                    "rtpports=16384-16483\n"
                    "[device1]\n"
                    "user=202\n"
                    "[device3]\n"
                    "user=ignored\n");
    ::chmod(file.c_str(), 0600);
    std::vector<std::string> problems;
    std::vector<sipdevice> d = loadDevices(file, &problems);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].name, "Office");
    EXPECT_EQ(d[0].bind.host, "192.0.2.10");
    EXPECT_EQ(d[0].bind.port, 5070);
    EXPECT_EQ(d[0].registrar, "pbx.example.net");
    EXPECT_EQ(d[0].user, "201");
    EXPECT_EQ(d[0].authUser, "auth201");
    EXPECT_EQ(d[0].password, "pa ss");
    EXPECT_EQ(d[0].displayName, "Reception");
    EXPECT_EQ(d[0].transport, siptransport::tcp);
    EXPECT_EQ(d[0].outboundProxy, "proxy.example.net:5080");
    EXPECT_EQ(d[0].dialDomain, "example.net");
    EXPECT_EQ(d[0].ringSeconds, 4u);
    EXPECT_EQ(d[0].noAnswerSeconds, 30u);
    EXPECT_EQ(d[0].acceptFrom, "192.0.2.0/24, 198.51.100.7");
    EXPECT_EQ(d[0].rtpPortMin, 16384);
    EXPECT_EQ(d[0].rtpPortMax, 16483);
    EXPECT_EQ(d[1].rtpPortMin, 0) << "no rtpports: the provider's range";
    // The second device: device 0's address, the next free port, auth user = user.
    EXPECT_EQ(d[1].bind.host, "192.0.2.10");
    EXPECT_EQ(d[1].bind.port, 0);
    EXPECT_EQ(d[1].authUser, "202");
    ASSERT_EQ(problems.size(), 1u) << "the device after the gap is named";
    EXPECT_NE(problems[0].find("[device3] is not started"), std::string::npos) << problems[0];
}

// Nothing falls back to a value the owner did not write: the device is not
// started, and each value is named.
TEST(sipconfig, AnUnusableValueKeepsTheDeviceFromStarting) {
    testsupport::scratchdir dir;
    std::string file = dir.path("telephony.ini");
    // Six bad values in device 0, among them a port above 65535, a ring time of zero and a host
    // name where addresses are wanted; device 1 is in order.
    writeText(file, "[device0]\n"
                    "bind=127.0.0.1:99999\n"
                    "transport=carrier-pigeon\n"
                    "ringseconds=0\n"
                    "user=a b\n"
                    "displayname=\"quoted\"\n"
                    "acceptfrom=pbx.example.net\n"
                    "[device1]\n"
                    "user=202\n");
    ::chmod(file.c_str(), 0600);
    std::vector<std::string> problems;
    std::vector<sipdevice> d = loadDevices(file, &problems);
    // The broken device keeps its place in the list, marked by a non-empty `invalid`, so that
    // device 1 is still found at index 1.
    ASSERT_EQ(d.size(), 2u);
    EXPECT_NE(d[0].invalid.find("bind \"127.0.0.1:99999\""), std::string::npos) << d[0].invalid;
    EXPECT_TRUE(d[1].invalid.empty()) << "the other device starts";
    ASSERT_EQ(problems.size(), 6u);
    // The reports come in this fixed order, not in that of the file, where transport stands
    // second. A new check in the loader shifts the places after it.
    const char* named[] = {"bind", "user", "displayname", "transport", "ringseconds", "acceptfrom"};
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_NE(problems[k].find(named[k]), std::string::npos) << problems[k];
        EXPECT_NE(problems[k].find("not started"), std::string::npos) << problems[k];
    }
}

TEST(sipconfig, MistakesInTheFileAreReportedByName) {
    struct row {
        const char* text;
        // A file without any device section still gives the default device, as the [devices] row
        // shows. One that starts at device1 gives none: the owner did name a device, but the list
        // ends before it.
        std::size_t devices;
        // Part of the expected report. For a line that is neither key nor section only its first
        // word appears, as in "bind...", so a value typed there is not repeated.
        const char* problem; // nullptr: none
    } const rows[] = {
        {"[device0]\ncolour=blue\n", 1, "[device0] has no key \"colour\""},
        {"bind=127.0.0.1:5070\n[device0]\nuser=201\n", 1,
         "line 1: key \"bind\" stands before any section"},
        {"[device1]\nuser=201\n", 0, "[device1] is not started: the devices before it"},
        {"[device0]\n[device2]\n", 1, "[device2] is not started"},
        {"[devices]\nuser=201\n", 1, "[devices] is not a line device"},
        {"[device0]\nbind 127.0.0.1:5070\n", 1, "line 2: \"bind...\" is neither key=value"},
        {"[device0]\n[device1\nuser=201\n", 1, "line 2: a section name without its ']'"},
        {"; comment\n# comment\n\n[Device0]\nUSER=201\n", 1, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        // A new directory for each row, so that nothing of the row before can be read.
        testsupport::scratchdir dir;
        std::string file = dir.path("telephony.ini");
        writeText(file, r.text);
        ::chmod(file.c_str(), 0600);
        std::vector<std::string> problems;
        EXPECT_EQ(loadDevices(file, &problems).size(), r.devices);
        if (!r.problem) {
            // The message is built only when the check fails, that is when the list has an entry,
            // so front() has something to return.
            EXPECT_TRUE(problems.empty()) << problems.front();
            continue;
        }
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find(r.problem), std::string::npos) << problems[0];
        EXPECT_NE(problems[0].find(file), std::string::npos) << "names the file";
    }
}

TEST(sipconfig, ReportsNeverQuoteAValue) {
    testsupport::scratchdir dir;
    std::string file = dir.path("telephony.ini");
    // Three ways to misplace a password: before any section, under a misspelt key, and in a
    // section that is no device. Each is reported by key or section name, and the text behind '='
    // must stay out of reports, which may end up in a log.
    writeText(file, "password=hunter1\n[device0]\npasword=hunter2\n[pbx]\npassword=hunter3\n");
    ::chmod(file.c_str(), 0600);
    std::vector<std::string> problems;
    loadDevices(file, &problems);
    ASSERT_EQ(problems.size(), 3u);
    for (const std::string& p : problems)
        EXPECT_EQ(p.find("hunter"), std::string::npos) << p;
}

TEST(sipconfig, AFileOthersCanReadIsMadePrivate) {
    testsupport::scratchdir dir;
    std::string file = dir.path("telephony.ini");
    writeText(file, "[device0]\npassword=secret\n");
    ::chmod(file.c_str(), 0644);
    std::vector<std::string> problems;
    loadDevices(file, &problems);
    // Loading changes the mode from 0644 to 0600 by itself; the one report tells the owner that
    // the password was readable until then.
    EXPECT_EQ(modeOf(file), 0600u);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].find("secret"), std::string::npos);
}

TEST(sipconfig, WrittenDeviceReadsBackInAPrivateFile) {
    testsupport::scratchdir dir;
    std::string file = dir.path("telephony.ini");
    sipdevice d = defaultDevice();
    d.name = "Line 2";
    d.bind = {"::1", 5070};
    d.registrar = "sip:pbx.example.net";
    d.password = "pw";
    d.mwiPassword = "lamp pw";
    d.transport = siptransport::tls;
    d.ringSeconds = 3;
    d.rtpPortMin = 20000;
    d.rtpPortMax = 20099;
    ASSERT_TRUE(writeDevice(file, 0, d));
    EXPECT_EQ(modeOf(file), 0600u);
    std::vector<sipdevice> back = loadDevices(file, nullptr);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].name, "Line 2");
    EXPECT_EQ(back[0].bind.host, "::1");
    EXPECT_EQ(back[0].bind.port, 5070);
    EXPECT_EQ(back[0].registrar, "sip:pbx.example.net");
    EXPECT_EQ(back[0].password, "pw");
    EXPECT_EQ(back[0].mwiPassword, "lamp pw");
    EXPECT_EQ(back[0].transport, siptransport::tls);
    EXPECT_EQ(back[0].ringSeconds, 3u);
    EXPECT_EQ(back[0].rtpPortMin, 20000);
    EXPECT_EQ(back[0].rtpPortMax, 20099);
}

// rtpports: a range of whole ports, low first, with room for a line's
// calls (an even port and the odd one above it each); the device of any
// other value is not started, and the reason says what a line needs.
TEST(sipconfig, RtpPortRanges) {
    struct row {
        const char* text;
        unsigned lo, hi; // 0: refused
        const char* why;
    };
    const row rows[] = {
        {"16384-16483", 16384, 16483, nullptr},
        {" 16384 - 16387 ", 16384, 16387, nullptr},
        {"16385-16390", 16385, 16390, nullptr}, // 16386/7 and 16388/9
        {"16384-16386", 0, 0, "holds 1 call, a line needs room for 2"},
        {"16385-16388", 0, 0, "holds 1 call"},
        {"16384-16384", 0, 0, "holds 0 calls"},
        {"16483-16384", 0, 0, "is not low-high"},
        {"16384", 0, 0, "is not low-high"},
        {"16384-70000", 0, 0, "is not low-high"},
        {"0-100", 0, 0, "is not low-high"},
        {"a-b", 0, 0, "is not low-high"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        std::uint16_t lo = 0, hi = 0;
        std::string why;
        parseRtpPorts(r.text, lo, hi, why);
        if (!r.why) {
            EXPECT_EQ(why, "");
            EXPECT_EQ(lo, r.lo);
            EXPECT_EQ(hi, r.hi);
            continue;
        }
        EXPECT_NE(why.find(r.why), std::string::npos) << why;
        std::vector<std::string> problems;
        sipdevice d = readDeviceValues(
            [&](std::string_view key) { return key == "rtpports" ? std::string(r.text) : ""; }, 0,
            "", &problems);
        EXPECT_NE(d.invalid.find("rtpports"), std::string::npos) << d.invalid;
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find("not started"), std::string::npos) << problems[0];
    }
}

// A failed write (a full disk) leaves the section as it was, not half new.
TEST(sipconfig, AFailedWriteLeavesTheWholeOldSection) {
    testsupport::scratchdir dir;
    std::string file = dir.path("telephony.ini");
    sipdevice d = defaultDevice();
    d.name = "Old";
    d.registrar = "old.example.net";
    ASSERT_TRUE(writeDevice(file, 0, d));
    // Switches the fault off when the test is left, also by a failed ASSERT, which returns early.
    // Otherwise the writes of later tests would fail.
    struct fault {
        ~fault() { platform::failNthWrite(0); }
    } restore;
    // The second file write from now on fails: a section written key by key
    // would be half new.
    platform::failNthWrite(2);
    sipdevice changed = d;
    changed.name = "New";
    changed.registrar = "new.example.net";
    // Both outcomes are allowed. A writer that needs a single write never reaches the failing
    // second one and succeeds; one that needs two fails. What counts is that the result and the
    // file agree.
    const bool written = writeDevice(file, 0, changed);
    std::vector<sipdevice> back = loadDevices(file, nullptr);
    ASSERT_EQ(back.size(), 1u);
    // The whole device is compared: new name with old registrar, or the reverse, equals neither
    // `changed` nor `d`.
    EXPECT_TRUE(back[0] == (written ? changed : d)) << readText(file);
    // The next write fails: nothing of it reaches the file.
    platform::failNthWrite(1);
    sipdevice third = changed;
    third.name = "Third";
    // With 1 the very next write fails, so this time there is no way to succeed.
    EXPECT_FALSE(writeDevice(file, 0, third));
    back = loadDevices(file, nullptr);
    ASSERT_EQ(back.size(), 1u);
    // Still whatever the step before left behind: `changed` if that write went through, `d` if
    // not.
    EXPECT_TRUE(back[0] == (written ? changed : d)) << readText(file);
}

TEST(sipconfig, HostAndPortParsing) {
    struct row {
        const char* text;
        bool ok;
        const char* host;
        // 0 stands for "no port given". That is why an explicit "host:0" is refused: it could not
        // be told from a missing port.
        unsigned port;
    } const rows[] = {
        {"127.0.0.1:5060", true, "127.0.0.1", 5060},
        {"pbx.example.net", true, "pbx.example.net", 0},
        {" [::1]:5070 ", true, "::1", 5070},
        {"[::1]", true, "::1", 0},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:", false, "", 0},
        {":5060", false, "", 0},
        {"ho st:5060", false, "", 0},
        {"[::1", false, "", 0},
        {"", false, "", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        hostport hp;
        // Blanks around the text are dropped but refused inside it, and brackets are taken off the
        // host. 65536 is the first number past the range. The outputs are compared only for
        // accepted texts.
        ASSERT_EQ(parseHostPort(r.text, hp), r.ok);
        if (r.ok) {
            EXPECT_EQ(hp.host, r.host);
            EXPECT_EQ(hp.port, r.port);
        }
    }
}

// mediaenc: what is written, what the line then uses (unset follows the
// transport: TLS lines encrypt when they can), and that it survives a
// write and a read back; any other value keeps the device from starting.
TEST(sipconfig, MediaEncryptionSetting) {
    struct row {
        const char* transport;
        const char* text;
        mediaencryption uses; // automatic: refused
    };
    const row rows[] = {
        {"udp", "", mediaencryption::none},
        {"tls", "", mediaencryption::optional},
        {"tls", "none", mediaencryption::none},
        {"udp", "SRTP-Optional", mediaencryption::optional},
        {"tcp", "srtp-mandatory", mediaencryption::mandatory},
        {"udp", "srtp", mediaencryption::automatic},
        {"udp", "dtls-srtp", mediaencryption::automatic},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.transport) + " " + r.text);
        std::vector<std::string> problems;
        sipdevice d = readDeviceValues(
            [&](std::string_view key) {
                return key == "mediaenc"    ? std::string(r.text)
                       : key == "transport" ? std::string(r.transport)
                                            : std::string();
            },
            0, "", &problems);
        if (r.uses == mediaencryption::automatic) {
            EXPECT_NE(d.invalid.find("mediaenc \""), std::string::npos) << d.invalid;
            ASSERT_EQ(problems.size(), 1u);
            continue;
        }
        EXPECT_EQ(d.invalid, "");
        EXPECT_EQ(effectiveMediaEnc(d), r.uses);
        testsupport::scratchdir dir;
        std::string file = dir.path("telephony.ini");
        ASSERT_TRUE(writeDevice(file, 0, d));
        std::vector<sipdevice> back = loadDevices(file, nullptr);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].mediaEnc, d.mediaEnc) << "unset stays unset";
        EXPECT_EQ(effectiveMediaEnc(back[0]), r.uses);
    }
}

} // namespace
} // namespace siptest
