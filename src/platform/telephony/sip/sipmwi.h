// Message-waiting indication (RFC 3842) on the stack thread: the devices
// answer SUBSCRIBE for the "message-summary" event and NOTIFY their
// subscribers with the counts of the mailboxes each may see, at once, on
// every change and on each refresh (the library answers refreshes with the
// last body and ends a subscription that expires, RFC 6665). Mailboxes may
// also name addresses told without a subscription (an out-of-dialog NOTIFY
// on each change), as many PBXs forward to their phones.
//
// Who may subscribe: a source the device takes calls from, as calls are
// taken (with a registrar or outbound proxy: those servers and the
// acceptfrom entries; without one: anyone unless acceptfrom is set). The
// subscriber is the P-Asserted-Identity when the source is trusted to
// assert one (a registrar that authenticated the phone by its own digest
// rules), else the From address; a mailbox must name it or be open to any
// subscriber. With the device's subscriber secret (mwipassword) set, the
// SUBSCRIBE must also prove it by HTTP digest as the subscriber's user
// (sipdigest.h): 401 with a challenge until it does. Others get 403; other
// events 489. A refusal is logged once per source and reason.
//
// Refreshes and unsubscribes come inside the subscription's dialog and are
// the SIP library's: they keep the subscriber the subscription was taken
// for, so a request in the dialog can never show another mailbox.
//
// The body (text/plain lines, CRLF):
//     Messages-Waiting: yes
//     Message-Account: <the device's address of record>
//     Voice-Message: 2/1 (0/0)
// with the new/old counts summed over the mailboxes the subscriber may see.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/telephony/sip/sipdigest.h"
#include "platform/telephony/telephony.h"

struct sip_msg;
struct sipnot;

namespace platform::sip {

class stack;
struct stackdevice;

// The subscriber a SUBSCRIBE speaks for: the first sip:/sips: address of
// `asserted` (P-Asserted-Identity values, given only from a trusted
// source), else `from`.
std::string subscriberOf(std::string_view from, const std::vector<std::string>& asserted);

// Whether subscriber address `from` (a SIP URI) may see mailbox `b`: any
// subscriber, or one of its addresses with the same user and host (letter
// case of the host and scheme ignored, parameters and port ignored).
bool subscriberAllowed(const mailboxsummary& b, std::string_view from);

// The body for the mailboxes `from` may see (`seesAny` false when none);
// `from` empty: every mailbox (an unsolicited NOTIFY to a mailbox's own
// addresses gets that mailbox's counts through `only`).
std::string summaryBody(const std::vector<mailboxsummary>& boxes, std::string_view from,
                        std::string_view account, bool& seesAny,
                        const mailboxsummary* only = nullptr);

class mwinotifier {
public:
    explicit mwinotifier(stack& owner);
    ~mwinotifier();
    mwinotifier(const mwinotifier&) = delete;
    mwinotifier& operator=(const mwinotifier&) = delete;

    // A SUBSCRIBE outside a dialog came to `d`: true when it was answered.
    bool onSubscribe(stackdevice& d, const struct sip_msg* msg);
    // New counts: subscribers whose body changed are told, and the
    // unsolicited addresses whose counts changed.
    void update(std::vector<mailboxsummary> boxes);
    // `d` closes its transports: its subscriptions go first.
    void deviceClosing(const stackdevice& d);

    struct subscription {
        mwinotifier* owner = nullptr;
        const stackdevice* dev = nullptr;
        struct sipnot* notifier = nullptr;
        std::string from;     // the subscriber's address
        std::string lastBody; // what it was last told
        bool closed = false;  // the library ended it; freed at the next update
    };

private:
    void notify(subscription& s, bool always);
    // Whether the SUBSCRIBE proves the device's subscriber secret as
    // `user`; when not, it was answered (401 or 403).
    bool authenticated(stackdevice& d, const struct sip_msg* msg, const std::string& user);
    void refuse(const stackdevice& d, const struct sip_msg* msg, std::uint16_t code,
                const char* reason, const std::string& who, const std::string& why);
    void sendUnsolicited();
    void sweep();

    stack& st;
    std::vector<mailboxsummary> boxes;
    std::list<std::unique_ptr<subscription>> subs;
    std::vector<std::string> unsolicitedSent;         // "target\nbody" last sent
    std::map<const stackdevice*, digestguard> guards; // of devices with a secret
    std::set<std::string> refusalsLogged;             // "device source reason"
};

} // namespace platform::sip
