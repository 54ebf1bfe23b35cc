// remotelockout: lasting protection of the remote-access codes against
// guessing, across calls, lines and restarts.
//
// The password script bounds one call (3 wrong entries, then it hangs up);
// this bounds them all. It counts failures: each call with a wrong entry,
// and once the lockout has begun each further wrong entry. From the 3rd
// failure on, each failure starts a delay (5 s, doubling per further failure,
// at most 15 min) during which no entry is compared with the codes: the
// caller hears exactly what a wrong entry gives, whatever the keys, so a
// locked state and the right code cannot be told apart. A correct entry
// made outside a delay clears the count.
//
// While the lockout is on, only one entry at a time is compared: the first
// entry compared after a delay holds the comparison (and starts its delay at
// once) until it ends, so 32 lines together get no more tries than one. The
// fastest anyone can try all 10 000 four-digit codes is therefore one try per
// 15 min once the delays have reached their cap: about 104 days, on any
// number of lines (tests/telephony/lockout_test.cpp works it out).
//
// The state (the count and when the delay ends) is kept in the program
// directory, file "remotelock.dat" (mode 0600; a link planted in its place is
// refused), written atomically at each change and read at the first use, so a
// restart keeps it. The delay runs on
// the loop's monotonic time; the file holds its end as wall seconds, and on
// reading, what is left of it is cut to the delay it stands for, so a clock
// set back cannot stretch it. A file that cannot be read is taken as a
// lockout at the cap rather than none.
//
// Each step (a delay started at the 3rd failure or later, the lockout
// lifted) is logged in one line, never with the keys, and told to the
// listener: the attendant mails the owner and shows the status.
//
// Loop thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {
class clock;
class eventloop;
} // namespace platform

namespace telephony {

// The state file, in the program directory.
inline constexpr const char* lockoutStateFile = "remotelock.dat";
// The failure that brings the count to this starts the first delay.
inline constexpr int lockoutFreeFailures = 3;
inline constexpr int lockoutFirstDelaySeconds = 5;
inline constexpr int lockoutMaxDelaySeconds = 15 * 60;

// The delay that the failure bringing the count to `failures` starts: 0
// below lockoutFreeFailures, then 5 s doubling per failure, at most 15 min.
int lockoutDelaySeconds(int failures);

// What the owner is told at a lockout step.
struct lockoutnotice {
    int failures = 0;     // failures since the last correct code (before a lift: the count lifted)
    int delaySeconds = 0; // the delay started; 0 when the lockout was lifted
    bool lifted = false;  // a correct code ended the lockout
    bool mail = false;    // worth a mail: the lockout began, reached its cap, or was lifted
    std::string subject;  // the mail's subject and body
    std::string body;
};

class remotelockout {
public:
    // Both must outlive the lockout.
    remotelockout(platform::eventloop& loop, const platform::clock& clk);
    remotelockout(const remotelockout&) = delete;
    remotelockout& operator=(const remotelockout&) = delete;

    // One entry's identity, from its first key to its end; 0 is none.
    using entryid = std::uint64_t;
    entryid beginEntry();

    // Whether entry `e` may be compared with the codes now. False during a
    // delay, unless `e` is the entry that holds the comparison; outside a
    // delay, while the lockout is on, `e` takes the comparison and its delay
    // starts (as if it were going to fail).
    bool mayCheck(entryid e);

    // Entry `e` ended without a match: discarded, too long, idle, or its call
    // ended. `checked`: some key of it was compared (an entry never compared
    // is no try). `firstWrongOfCall`: no entry of this call was wrong before.
    // `callerId` names the call in the owner's notice.
    void entryFailed(entryid e, bool checked, bool firstWrongOfCall, const char* callerId);
    // Entry `e` matched a code (it was compared): the count is cleared.
    void entryMatched(entryid e);

    // Reads the state now (at start) and logs a lockout that is still on.
    void load();

    // Failures since the last correct code.
    int failures();
    // What is left of the delay now (0: none running).
    std::chrono::seconds delayLeft();
    // A line for the owner's window; empty while there is no lockout.
    std::string statusText();

    // Told of every step, on the loop thread, from inside the call's handler.
    std::function<void(const lockoutnotice&)> listener;

private:
    using ms = std::chrono::milliseconds;
    void ensureLoaded();
    void save();
    void step(lockoutnotice n, const char* callerId);

    platform::eventloop& loop;
    const platform::clock& clk;
    bool loaded = false;
    int count = 0;         // failures since the last correct code
    ms until{0};           // loop time at which the delay ends
    entryid holder = 0;    // the entry that holds the comparison during `until`
    entryid lastEntry = 0; // the last id given out
    bool writeFailLogged = false;
};

} // namespace telephony
