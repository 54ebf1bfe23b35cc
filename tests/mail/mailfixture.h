// What the mail tests share: a throwaway program directory and configuration
// folder, a real SMTP server on loopback, mail.ini pointing at it, the
// virtual-time loop with the mail worker, and messages made on disk.
#pragma once

#include "messages/store.h"
#include "platform/base/log.h"
#include "platform/eventloop/virtualloop.h"
#include "platform/mail/mailworker.h"
#include "platform/mail/smtpsettings.h"
#include "support/clearrelay.h"
#include "support/programdirs.h"
#include "support/smtpcapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

namespace mailtest {

constexpr messages::msgid example = 1360078491; // "mhr7a3"
inline const char* const exampleRecord = "#2 13-02-05 15:34 No Caller ID  1:05";

class mailfixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setLogQuiet(true);
        ASSERT_TRUE(server.running());
        useServer(server.port());
    }
    void TearDown() override { platform::setLogQuiet(false); }

    // mail.ini naming 127.0.0.1:port in clear (a relay on this machine).
    static platform::smtpsettings settingsFor(int port) { return testsupport::clearRelay(port); }
    void useServer(int port) { ASSERT_TRUE(platform::writeSmtpSettings(settingsFor(port))); }

    // A message on disk: its record, and its recording when `wav` is given.
    static void makeMessage(messages::msgid id, const std::string& record, const std::string* wav) {
        ASSERT_TRUE(messages::writeRecord(id, record));
        if (wav)
            std::ofstream(messages::audioPath(id), std::ios::binary) << *wav;
    }

    // Recording-like bytes: a RIFF header and every byte value.
    static std::string wavBytes() {
        std::string b("RIFF\x24\x10\0\0WAVEfmt ", 16);
        for (int i = 0; i < 20000; ++i)
            b += static_cast<char>((i * 31 + 7) & 0xff);
        return b;
    }

    // Runs the loop until `done()` (outcomes come from the worker's thread).
    void runUntil(const std::function<bool()>& done) {
        while (!done()) {
            ASSERT_TRUE(loop.waitForPost(std::chrono::seconds(60))) << "no outcome came";
            loop.runUntilIdle();
        }
    }

    testsupport::programdirs dirs;
    testsupport::smtpcapture server;
    platform::virtualloop loop;
    platform::mailworker worker{loop};
};

} // namespace mailtest
