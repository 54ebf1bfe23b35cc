// Listening in on a message being recorded, on the sim's call devices and
// the file backend's sound output, in virtual time: what the owner hears is
// what is recorded, soon after the caller said it; the recording does not
// change; a failing sound output ends only the listening; with the screen
// switch the newest message is heard by itself; an output that stalls
// costs a skip, not lasting delay.
#include "callfixture.h"

#include "config/configkeys.h"
#include "platform/wave/filedevice.h"
#include "telephony/screen.h"

#include <dirent.h>

namespace calltest {
namespace {

// The silence an output starts with: the cushion.
constexpr std::size_t primeSamples =
    telephony::screen::primeChunks * telephony::screen::chunkBytes / 2;

class screentest : public callfixture {
protected:
    screentest() {
        speakerId = wave.registerDevice(platform::wavedir::output, "speaker",
                                        platform::makeFileOutputDevice(loop, speakerPath()));
        config::writeNumber(config::keys::soundoutdevice, static_cast<int>(speakerId));
        scr.attach();
        scr.onEnded = [this](const std::string& why) { ended.push_back(why); };
    }
    ~screentest() override { lines.clear(); }

    std::string speakerPath() const { return dirs.inProgram("speaker.wav"); }
    // The samples of a WAV file written by the line or the file backend.
    static std::vector<std::int16_t> samplesOf(const std::optional<std::string>& b) {
        std::vector<std::int16_t> v;
        if (!b || b->size() <= 44)
            return v;
        // The line writes 46-byte headers, the file backend 44: find "data".
        std::size_t at = b->find("data");
        if (at == std::string::npos)
            return v;
        v.resize((b->size() - at - 8) / 2);
        std::memcpy(v.data(), b->data() + at + 8, v.size() * 2);
        return v;
    }
    std::vector<std::int16_t> speaker() const {
        return samplesOf(testsupport::programdirs::get(speakerPath()));
    }
    // The recordings of the messages, by name.
    std::vector<std::string> recordings() const {
        std::vector<std::string> names;
        DIR* d = ::opendir(dirs.inProgram("").c_str());
        while (dirent* e = d ? ::readdir(d) : nullptr) {
            std::string n = e->d_name;
            if (n.rfind("icm", 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".wav")
                names.push_back(n);
        }
        if (d)
            ::closedir(d);
        std::sort(names.begin(), names.end());
        return names;
    }
    // A caller's speech that no two stretches of share: noise, loud enough.
    static std::vector<std::int16_t> speech(std::size_t samples, unsigned seed) {
        std::vector<std::int16_t> v(samples);
        for (std::size_t i = 0; i < samples; ++i) {
            seed = seed * 1103515245u + 12345u;
            v[i] = static_cast<std::int16_t>(static_cast<int>((seed >> 16) & 0x3FFF) - 0x2000);
        }
        return v;
    }
    // One call that leaves 5 s of `said` and hangs up; `whileRecording` runs
    // once the recording has begun.
    void leaveMessage(line& l, const std::vector<std::int16_t>& said,
                      const std::function<void()>& whileRecording = {}) {
        call();
        ASSERT_TRUE(runUntilRecording(l));
        if (whileRecording)
            whileRecording();
        sim.feedAudio(0, said);
        ASSERT_TRUE(runUntil([&] { return sim.audioPending(0) == 0; }));
        runFor(300ms);
        sim.hangUpFarEnd(0);
        ASSERT_TRUE(runUntil([&] { return l.hCall == 0; }));
        run();
        clk.advance(60);
    }

    unsigned speakerId = 0;
    telephony::screen scr{app};
    std::vector<std::string> ended;
};

TEST_F(screentest, TheOwnerHearsExactlyWhatIsRecordedSoonAndTheRecordingIsTheSame) {
    line& l = openLine();
    const std::vector<std::int16_t> said = speech(8000 * 5, 7);
    leaveMessage(l, said);
    EXPECT_TRUE(speaker().empty()) << "nobody listened";

    long long latencyFrames = -1;
    leaveMessage(l, said, [&] {
        std::string why;
        ASSERT_TRUE(scr.listen(l, why)) << why;
        EXPECT_EQ(scr.listened(), &l);
        // A second in, the speaker is behind the recorder by no more than
        // the delay it is built for (a 20 ms chunk, the cushion, a tick).
        runFor(1000ms);
        long long recorded = static_cast<long long>(sim.lastCall(0)->samplesRecorded);
        long long played =
            static_cast<long long>(speaker().size()) - static_cast<long long>(primeSamples);
        latencyFrames = recorded - played;
    });
    EXPECT_GE(latencyFrames, 0);
    EXPECT_LE(latencyFrames, 8 * 100) << "behind by more than 100 ms";
    EXPECT_EQ(scr.listened(), nullptr) << "the message ended, and the listening with it";
    EXPECT_TRUE(ended.empty());

    std::vector<std::string> recs = recordings();
    ASSERT_EQ(recs.size(), 2u);
    // The second message begins with the second of silence the check took.
    std::vector<std::int16_t> a = samplesOf(file(recs[0])), b = samplesOf(file(recs[1]));
    ASSERT_GE(b.size(), 8000u);
    EXPECT_EQ(std::vector<std::int16_t>(b.begin(), b.begin() + 8000),
              std::vector<std::int16_t>(8000, 0));
    b.erase(b.begin(), b.begin() + 8000);
    std::size_t common = std::min(a.size(), b.size());
    // (A hang-up cuts the last second off a message.)
    ASSERT_GE(common, said.size() - 8000);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + static_cast<long>(common), b.begin()))
        << "listening changes nothing in the recording";

    // The speaker got the cushion's silence, then the recording's bytes.
    std::vector<std::int16_t> heardNow = speaker();
    ASSERT_GE(heardNow.size(), primeSamples);
    EXPECT_EQ(std::vector<std::int16_t>(heardNow.begin(), heardNow.begin() + primeSamples),
              std::vector<std::int16_t>(primeSamples, 0));
    std::vector<std::int16_t> played(heardNow.begin() + primeSamples, heardNow.end());
    std::vector<std::int16_t> recorded = samplesOf(file(recs[1]));
    common = std::min(played.size(), recorded.size());
    ASSERT_GE(common, said.size());
    EXPECT_TRUE(
        std::equal(played.begin(), played.begin() + static_cast<long>(common), recorded.begin()))
        << "what the owner heard is what was recorded";
}

TEST_F(screentest, AFailingSoundOutputEndsOnlyTheListening) {
    line& l = openLine();
    const std::vector<std::int16_t> said = speech(8000 * 5, 11);
    struct row {
        const char* what;
        bool refusedAtOnce;
    } rows[] = {{"the output cannot be opened", true}, {"the output goes away", false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ended.clear();
        leaveMessage(l, said, [&] {
            std::string why;
            if (r.refusedAtOnce) {
                config::writeNumber(config::keys::soundoutdevice, 99);
                EXPECT_FALSE(scr.listen(l, why));
                runFor(200ms); // as long as the other row listens
                EXPECT_NE(why.find("sound output cannot be opened"), std::string::npos) << why;
                return;
            }
            config::writeNumber(config::keys::soundoutdevice, static_cast<int>(speakerId));
            ASSERT_TRUE(scr.listen(l, why)) << why;
            runFor(200ms);
            wave.unregisterDevice(platform::wavedir::output, speakerId);
        });
        EXPECT_EQ(scr.listened(), nullptr);
        if (!r.refusedAtOnce) {
            ASSERT_EQ(ended.size(), 1u);
            EXPECT_NE(ended[0].find("sound output"), std::string::npos) << ended[0];
        }
    }
    // The first was not listened to at all; the second is the same.
    std::vector<std::string> recs = recordings();
    ASSERT_EQ(recs.size(), 2u);
    std::vector<std::int16_t> a = samplesOf(file(recs[0])), b = samplesOf(file(recs[1]));
    EXPECT_GE(a.size(), said.size() - 8000);
    EXPECT_EQ(a, b) << "the whole message, as without listening";
}

// A sound output that takes 10 ms every 10 ms of loop time, except while it
// stalls (a sound server starting a stream late, a busy card): then it takes
// nothing, and afterwards goes on at its pace. It keeps what it played.
class stallingoutput final : public platform::wavedevice {
public:
    explicit stallingoutput(platform::eventloop& l) : loop(l) {}
    platform::waveerr open(std::shared_ptr<platform::waveport> port,
                           std::unique_ptr<platform::wavestream>& stream) override {
        stream = std::make_unique<ticking>(*this, std::move(port));
        return platform::waveerr::ok;
    }
    bool stalled = false;
    std::vector<std::int16_t> played;

private:
    struct ticking final : platform::wavestream {
        ticking(stallingoutput& d, std::shared_ptr<platform::waveport> p)
            : dev(d), port(std::move(p)) {
            target = dev.loop.createTarget([this](unsigned msg, std::uintptr_t, std::intptr_t) {
                if (msg == platform::msgTimer && !dev.stalled) {
                    std::int16_t buf[80] = {};
                    port->pull(reinterpret_cast<std::uint8_t*>(buf), sizeof buf);
                    dev.played.insert(dev.played.end(), buf, buf + 80);
                }
                return std::intptr_t{0};
            });
            dev.loop.setTimer(target, 1, 10);
        }
        ~ticking() override { dev.loop.destroyTarget(target); }
        stallingoutput& dev;
        std::shared_ptr<platform::waveport> port;
        platform::targetid target = 0;
    };
    platform::eventloop& loop;
};

// The output stalls for a second while the owner listens: afterwards the
// owner is soon as close behind the caller as before (the backlog is
// skipped, once), not a stall's worth behind for the rest of the call; and
// an output that ran dry starts again behind a cushion, in one piece.
TEST_F(screentest, AfterTheOutputStallsTheOwnerCatchesUpWithOneSkip) {
    auto out = std::make_shared<stallingoutput>(loop);
    unsigned id = wave.registerDevice(platform::wavedir::output, "stalling", out);
    config::writeNumber(config::keys::soundoutdevice, static_cast<int>(id));
    line& l = openLine();
    const std::vector<std::int16_t> said = speech(8000 * 5, 5);
    std::size_t spokeAt = 0; // samples recorded when the caller began
    // How far the owner is behind the caller now, in ms: the last 10 ms
    // played, found in what the caller said, against what was recorded.
    auto behindMs = [&]() -> long {
        if (out->played.size() < 80)
            return -1;
        auto tail = out->played.end() - 80;
        auto at = std::search(said.begin(), said.end(), tail, out->played.end());
        if (at == said.end())
            return -1;
        long heardUpTo = static_cast<long>(at - said.begin()) + 80;
        return (static_cast<long>(sim.lastCall(0)->samplesRecorded - spokeAt) - heardUpTo) / 8;
    };
    // Pieces of the caller's speech in what was played after `from`.
    auto pieces = [&](std::size_t from) {
        int n = 0;
        long next = -1;
        for (std::size_t i = from; i + 80 <= out->played.size(); i += 80) {
            auto at = std::search(said.begin(), said.end(), out->played.begin() + i,
                                  out->played.begin() + i + 80);
            if (at == said.end())
                continue; // silence
            long pos = static_cast<long>(at - said.begin());
            n += pos != next;
            next = pos + 80;
        }
        return n;
    };
    long before = -1, after = -1;
    int piecesAfter = 0;
    leaveMessage(l, said, [&] {
        std::string why;
        ASSERT_TRUE(scr.listen(l, why)) << why;
        spokeAt = sim.lastCall(0)->samplesRecorded;
        sim.feedAudio(0, said);
        runFor(1000ms);
        before = behindMs();
        out->stalled = true;
        runFor(1000ms);
        out->stalled = false;
        std::size_t resumed = out->played.size();
        runFor(1500ms);
        after = behindMs();
        piecesAfter = pieces(resumed);
    });
    EXPECT_GE(before, 0);
    EXPECT_LE(before, 100);
    EXPECT_GE(after, 0);
    EXPECT_LE(after, before + 40) << "the stall's backlog was skipped";
    EXPECT_LE(piecesAfter, 3) << "a skip or two, not a stream of gaps";
    EXPECT_TRUE(ended.empty());
}

TEST_F(screentest, WithTheScreenSwitchTheNewestMessageIsHeardAndNoneElse) {
    config::writeSwitch(config::keys::screen, true);
    line& l0 = openLine(0);
    line& l1 = openLine(1);
    call(0);
    ASSERT_TRUE(runUntilRecording(l0));
    EXPECT_EQ(scr.listened(), &l0);
    call(1);
    ASSERT_TRUE(runUntilRecording(l1));
    EXPECT_EQ(scr.listened(), &l1) << "the newest";
    std::string why;
    ASSERT_TRUE(scr.listen(l0, why)) << "or the one chosen";
    EXPECT_EQ(scr.listened(), &l0);
    sim.hangUpFarEnd(0);
    ASSERT_TRUE(runUntil([&] { return l0.hCall == 0; }));
    run();
    EXPECT_EQ(scr.listened(), nullptr) << "its call ended";
    EXPECT_FALSE(scr.listen(l0, why));
    EXPECT_NE(why.find("No message"), std::string::npos) << why;
    EXPECT_TRUE(ended.empty());
}

// Pick up: the message so far is filed as taken, the caller and the sound
// card are connected both ways at once, the call's script is quiet, and a
// hang-up on either side ends it cleanly.
TEST_F(screentest, PickUpFilesTheMessageAsTakenAndConnectsBothWaysUntilAHangUp) {
    std::string micPath = dirs.inProgram("mic.wav");
    std::vector<std::int16_t> mic = tone(8000 * 120, 8000, 1000);
    ASSERT_TRUE(platform::simprovider::writeWav(micPath, mic));
    unsigned micId = wave.registerDevice(platform::wavedir::input, "microphone",
                                         platform::makeFileInputDevice(loop, micPath));
    config::writeNumber(config::keys::soundindevice, static_cast<int>(micId));
    // Without the echo canceller the microphone reaches the caller bit for bit.
    config::writeSwitch(config::keys::echocancel, false);
    line& l = openLine();
    const std::vector<std::int16_t> said = speech(8000 * 60, 3);
    for (bool ownerHangsUp : {true, false}) {
        SCOPED_TRACE(ownerHangsUp ? "the owner hangs up" : "the caller hangs up");
        ended.clear();
        call();
        ASSERT_TRUE(runUntilRecording(l));
        sim.feedAudio(0, said);
        runFor(5s);
        std::size_t heardBefore = sim.lastCall(0)->heard.size();
        std::size_t spokenBefore = said.size() - sim.audioPending(0);
        std::string why;
        ASSERT_TRUE(scr.pickUp(l, why)) << why;
        EXPECT_EQ(scr.talkingOn(), &l);
        EXPECT_EQ(l.recordSink, nullptr) << "the recording stopped";
        std::vector<std::string> recs = recordings();
        ASSERT_FALSE(recs.empty());
        std::string rec = recs.back().substr(0, recs.back().size() - 4) + ".txt";
        std::string text = recordText(rec);
        EXPECT_NE(text.find("TAKEN"), std::string::npos) << text;
        // The length is the recording's: its whole buffers, just under 5 s.
        std::string length = text.substr(text.size() - 5);
        EXPECT_TRUE(length == " 0:04" || length == " 0:05") << text;
        std::vector<posted> posts = mainPosts();
        ASSERT_FALSE(posts.empty());
        EXPECT_EQ(posts.back().msg, telephony::wmNewMessageMsg) << "announced at once";

        // Keys, silence and time do nothing now; the two sides hear each other.
        sim.pressKeys(0, "#");
        runFor(40s);
        ASSERT_NE(l.hCall, 0u) << "no prompt, no time limit hangs the taken call up";
        const std::vector<std::int16_t>& h = sim.lastCall(0)->heard;
        ASSERT_GT(h.size(), heardBefore + primeSamples + 8000 * 39);
        std::vector<std::int16_t> toCaller(h.begin() + static_cast<long>(heardBefore), h.end());
        EXPECT_EQ(std::vector<std::int16_t>(toCaller.begin(), toCaller.begin() + primeSamples),
                  std::vector<std::int16_t>(primeSamples, 0));
        toCaller.erase(toCaller.begin(), toCaller.begin() + primeSamples);
        EXPECT_TRUE(std::equal(toCaller.begin(), toCaller.end(), mic.begin()))
            << "the caller hears the microphone";
        std::vector<std::int16_t> heardHere = speaker();
        ASSERT_GT(heardHere.size(), primeSamples + 8000 * 39);
        heardHere.erase(heardHere.begin(), heardHere.begin() + primeSamples);
        EXPECT_TRUE(std::equal(heardHere.begin(), heardHere.end(),
                               said.begin() + static_cast<long>(spokenBefore)))
            << "the owner hears the caller from the pick-up on";

        if (ownerHangsUp)
            scr.hangUp();
        else
            sim.hangUpFarEnd(0);
        ASSERT_TRUE(runUntil([&] { return l.hCall == 0; }));
        run();
        if (ownerHangsUp) {
            EXPECT_TRUE(sim.lastCall(0)->droppedByApp);
        }
        EXPECT_EQ(scr.talkingOn(), nullptr);
        EXPECT_TRUE(ended.empty()) << (ended.empty() ? "" : ended.front());
        EXPECT_EQ(recordings(), recs) << "no second message";
        EXPECT_EQ(recordText(rec), text) << "the record as filed at the pick-up";
        clk.advance(60);
    }
}

} // namespace
} // namespace calltest
