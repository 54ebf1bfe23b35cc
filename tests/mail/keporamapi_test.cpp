// keporamapi: available exactly when mail.ini names a server; send true only
// for a mail the server accepted.
#include "mail/keporamapi.h"

#include "mailfixture.h"

#include <cstdio>

namespace {

class keporamapitest : public mailtest::mailfixture {};

// The three states are a named server, a file whose server value is empty, and no file. The second
// shows that the presence of mail.ini alone is not enough.
TEST_F(keporamapitest, availableWhenTheSettingsNameAServer) {
    EXPECT_TRUE(keporamapi::isAvailable());
    testsupport::programdirs::put(platform::mailSettingsPath(), "[smtp]\nserver=\nport=25\n");
    EXPECT_FALSE(keporamapi::isAvailable());
    std::remove(platform::mailSettingsPath().c_str());
    EXPECT_FALSE(keporamapi::isAvailable());
}

TEST_F(keporamapitest, sendIsTrueOnlyForAnAcceptedMail) {
    std::string error;
    EXPECT_TRUE(keporamapi::send("owner@example.org", "s", "b\n", "", &error)) << error;
    EXPECT_FALSE(keporamapi::send("refuse@example.org", "s", "b\n", "", &error));
    // The reply code of the server must survive into the error text, so the caller can see why the
    // recipient was refused.
    EXPECT_NE(error.find("550"), std::string::npos) << error;
    EXPECT_FALSE(keporamapi::send("", "s", "b\n", "", &error));
    // Three sends, one accepted: the two that returned false left nothing at the server.
    EXPECT_EQ(server.mails().size(), 1u);
}

TEST_F(keporamapitest, sendAsyncReadsTheSettingsWhenCalled) {
    std::optional<bool> first, second;
    keporamapi::sendAsync(worker, "owner@example.org", "s", "b\n", "",
                          [&](const platform::sendresult& r) { first = r.accepted; });
    std::remove(platform::mailSettingsPath().c_str()); // the queued mail keeps its settings
    keporamapi::sendAsync(worker, "owner@example.org", "s", "b\n", "",
                          [&](const platform::sendresult& r) { second = r.accepted; });
    // This tests that both outcomes are present, not that they are true, so the expected false of
    // the second mail ends the wait as well.
    runUntil([&] { return first && second; });
    EXPECT_TRUE(*first);
    EXPECT_FALSE(*second);
}

} // namespace
