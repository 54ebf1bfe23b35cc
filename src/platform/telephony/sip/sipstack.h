// The inside of the sip provider: the SIP stack thread and what lives on it.
// Only the provider's own sources include this header (it carries the SIP
// library's types).
//
// One thread runs the library's loop. It owns every SIP object: one stack
// per line device (its transports, session and event sockets, its
// registration), the calls with their SDP sessions and RTP sockets (read and
// written through one rtpio), and one media tick that paces every call's
// audio at 20 ms. Work from the loop
// thread arrives as `command`s through the library's message queue (the one
// thread-safe entry); results leave through the providersink, from this
// thread. What the loop thread must read (device status, caller identity,
// the call's audio ports) sits in `shared`, under its mutex.
#pragma once

#include "platform/telephony/provider.h"
#include "platform/telephony/sip/callaudio.h"
#include "platform/telephony/sip/dtmf.h"
#include "platform/telephony/sip/playout.h"
#include "platform/telephony/sip/rtpio.h"
#include "platform/telephony/sip/rtpreceive.h"
#include "platform/telephony/sip/sipaddress.h"
#include "platform/telephony/sip/sipconfig.h"
#include "platform/telephony/sip/sipconfigcheck.h"
#include "platform/telephony/sip/sipguard.h"
#include "platform/telephony/sip/sipoffer.h"
#include "platform/telephony/sip/sipprovider.h"
#include "platform/telephony/sip/sipsession.h"
#include "platform/telephony/sip/siptime.h"
#include "platform/telephony/sip/srtpsession.h"
#include "platform/telephony/sip/ticktimer.h"
#include "platform/telephony/sip/tonedetect.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <re.h>
#include <rem.h>
#pragma GCC diagnostic pop

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace platform::sip {

// What a format of our offer is, kept in its `data` (the library renumbers
// payload types to the peer's, so the number alone does not say).
struct codectag {
    const char* name;
    mediacodec codec;
};
extern const codectag tagPcmu, tagPcma, tagEvent;

// "192.0.2.1:5060" ("[::1]:5060"), without the port when it is 0.
std::string addressText(const struct sa& a);
// The source address the routes choose toward `toward` (port 0).
bool routeSource(const struct sa& toward, struct sa& out);
// The addresses of the interfaces that are up, of family `af` (port 0;
// IPv6 link-local ones left out).
std::vector<struct sa> interfaceAddresses(int af);
// The address of a registrar or proxy setting (a name is resolved now).
bool settingAddress(std::string_view setting, struct sa& out);
// Where a device bound to `bind` listens: that address, or for the
// any-address every interface's, the one the routes choose toward `toward`
// (the registrar; null: the default route) first, since Contacts are built
// from the first. All with bind's port.
std::vector<struct sa> listenAddresses(const struct sa& bind, const struct sa* toward);

// What the loop thread reads about a call.
struct sharedcall {
    std::uint32_t device = 0;
    calleridentity caller;
    std::string destination; // a call we placed: as the application gave it
    bool outbound = false;
    std::uint32_t mediaMode = mediaAutomatedVoice;
    std::shared_ptr<callaudio> audio;
    sipprovider::audiocounters counters;
    bool connected = false; // the call was established
    bool heard = false;     // a packet of the far end was taken
};

// State both threads see. Sized once for as many devices as there can ever
// be (`capacity`), so that devices added while running need no resizing.
struct shared {
    mutable std::mutex mtx;
    std::vector<devicestatus> status;    // per device
    std::vector<std::atomic<bool>> open; // per device: a line has it open
    std::map<callhandle, sharedcall> calls;

    explicit shared(std::size_t capacity) : status(capacity), open(capacity) {}
    std::size_t capacity() const { return open.size(); }
};

// One device's new settings, or its removal (the loop thread works out which
// devices changed; the stack thread applies them).
struct devicechange {
    std::uint32_t index = 0;
    bool remove = false;
    bool rebind = false; // the same settings, bound again (the network changed)
    sipdevice cfg;       // the new settings (not with remove)
};

// Work for the stack thread.
struct command {
    enum class kind {
        answer,
        drop,
        makeCall,
        transfer,
        consult, // transfer by a call of our own to `text`
        digits,
        stopDigits,
        monitorMedia,
        forget,         // deallocated: remove every trace
        reconfigure,    // `changes` applied, then `done` set
        messageSummary, // the mailboxes' lamps (`summary`)
        quit,
    };
    kind what = kind::quit;
    callhandle call = 0;
    std::uint32_t request = 0;
    std::uint32_t device = 0;
    std::string text;        // destination URI, or the digits
    std::uint32_t value = 0; // digits: duration in ms; monitorMedia: the modes
    std::shared_ptr<callaudio> audio;
    std::vector<devicechange> changes;
    std::shared_ptr<std::promise<void>> done;
    std::vector<mailboxsummary> summary;
};

class stack;
class mwinotifier;
struct stackdevice;

// Whom the digest credentials of a request may go to. A session (and a
// transfer in it) holds one: a library memory object without destructor,
// so that it outlives the call while a last BYE may still be challenged.
struct authscope {
    stackdevice* dev = nullptr;
    bool toServer = false; // its next hop is the registrar or outbound proxy
    char hop[96];          // that next hop as written, for the log
};

// One line device's SIP side.
struct stackdevice {
    stack* owner = nullptr;
    std::uint32_t index = 0;
    sipdevice cfg;
    struct sa laddr {};               // bound address (the Contact's)
    std::vector<struct sa> listening; // every address it listens on
    struct sa toward {};              // the registrar's address, resolved when bound
    bool haveToward = false;
    std::uint16_t rebindPort = 0; // bound again after a network change: its port
    std::string contactHost;      // host:port as the AOR of a device without registrar
    std::string aor;              // our address of record
    std::string routeUri;         // outbound proxy as a loose route, or empty
    struct sip* sip = nullptr;
    struct sipsess_sock* sock = nullptr;
    struct sipevent_sock* evsock = nullptr;
    struct sip_lsnr* gate = nullptr; // screens requests before any handler
    struct sip_lsnr* lsnr = nullptr;
    struct sipreg* reg = nullptr;
    struct tls* tls = nullptr;
    callhandle current = 0; // the call in progress (one at a time)
    bool closed = false;    // shut-down: its stack has finished
    devicestatus::reg lastReg = devicestatus::reg::none;
    int lastRegCode = -1;
    callpolicy policy; // whom it takes calls from and believes
    // The UDP sockets whose datagrams pass the BYE cap (the library owns
    // them and the helpers), and the calls under it: Call-ID, BYEs sent,
    // and when the cap was set (monotonic ms).
    std::set<void*> cappedSockets;
    struct byecap {
        std::string callId;
        unsigned sent = 0;
        std::uint64_t sinceMs = 0;
    };
    std::deque<byecap> byeCaps;
    // The realms the registrar challenged our REGISTER with: the only ones
    // other requests to it (or the proxy) answer a challenge for.
    std::set<std::string> realms;
    std::set<std::string> refusedLogged; // challenges refused, logged once each
    std::string tlsProblem;              // why the last server certificate was refused
    // A change that needs new transports, waiting for the device's calls
    // to end (a call is never dropped by a change of settings).
    std::unique_ptr<devicechange> pending;
    std::set<std::string> registerSources; // clients told once that we take no REGISTER
};

// Watches the life of an incoming call's SIP session: the session holds it
// (as its authentication argument) and lets go of it when it is freed. A
// session released while its answer still waits for the ACK is kept by the
// library until the ACK comes (or 32 s), and may outlive the stack.
struct sessionwatch {
    stack* owner = nullptr;
    stackdevice* dev = nullptr;
    struct sipsess* released = nullptr; // set once we let go of the session
    authscope* scope = nullptr;         // a reference of its own
};

// One call on the stack thread.
struct stackcall {
    stack* owner = nullptr;
    stackdevice* dev = nullptr;
    callhandle handle = 0;
    bool outbound = false;

    // SIP
    struct sipsess* sess = nullptr;
    sessionwatch* watch = nullptr; // incoming calls: alive while `sess` is
    authscope* scope = nullptr;    // a reference of its own; null until set up
    struct sdp_session* sdp = nullptr;
    struct sdp_media* sdpm = nullptr;
    struct sipsub* refer = nullptr;
    bool haveRemoteSdp = false;
    // An incoming call on a direct line: its INVITE (or latest re-INVITE),
    // held for its Contact and source (sipdialog.cpp); null otherwise.
    const struct sip_msg* invite = nullptr;
    bool atSource = false;     // its dialog's requests go to the INVITE's source
    struct tmr targetTimer {}; // re-aims the dialog after a re-INVITE
    ipaddr signalPeer;         // where its SIP messages come from
    bool hasSignalPeer = false;
    bool answered = false;    // answer sent (incoming)
    bool established = false; // connected
    bool sessionOver = false; // the SIP session has ended
    std::uint32_t state = 0;  // the last state reported
    std::uint32_t answerRequest = 0;
    std::uint32_t transferRequest = 0;
    bool transferDone = false;
    unsigned rings = 0;
    struct tmr ringTimer {};
    struct tmr noAnswerTimer {};
    struct tmr transferTimer {};
    sessiontimer timer;       // the session interval settled, and who refreshes
    struct tmr sessionTmr {}; // our next refresh, or the end of the peer's interval

    // media
    int rtpFd = -1;
    std::uint16_t rtpPort = 0;
    bool mediaOn = false;
    bool connected = false; // the socket is connected to the latched source
    int txPt = -1;
    bool txAlaw = false;
    int txEventPt = -1; // the peer's telephone-event payload type, -1: none offered
    std::uint32_t ssrc = 0;
    std::uint16_t seq = 0;
    std::uint32_t ts = 0;
    std::uint32_t eventTs = 0;
    bool marker = true;
    std::uint64_t lastRxMs = 0;
    std::uint64_t establishedMs = 0; // monotonic, when the call was established
    bool learning = false;           // the latch may learn a source by its run
    rtpreceiver rtp;                 // the latch, the playout buffer and the received keys
    digitsender sender;
    bool sendingDigits = false;
    struct dtmf_dec* inband = nullptr; // runs on every call: keys may come as tones anyway
    keymerger keys;                    // one report per press, whichever path it took
    cngdetector cng;
    bool watchFax = false;
    std::shared_ptr<callaudio> audio;
    std::uint64_t sentPackets = 0;
    std::uint64_t frames = 0; // frames handled since the media started
    // SRTP (sipkeys.cpp): the running keys (null: media in the clear), and
    // the keys a call we place offered, one per suite.
    std::unique_ptr<srtpsession> srtp;
    std::vector<cryptoline> offeredKeys;

    // A transfer by a call of our own (sipconsult.cpp): the caller's call
    // and the call we placed for it name each other by handle. The placed
    // one is `consult`: the service never hears of it. Once it answered,
    // both are `relaying`: each sends what the other last received.
    callhandle partner = 0;
    bool consult = false;
    bool relaying = false;
    std::int16_t lastHeard[callaudio::frameSamples] = {}; // the last frame taken from playout
    std::uint32_t ringbackFrames = 0; // ringing tone sent to the caller while the call rings

    explicit stackcall(unsigned playoutDelay) : rtp(playoutDelay) {}
};

class stack {
public:
    stack(std::vector<sipdevice> devices, const provideroptions& options, shared& state);
    ~stack();

    // Starts the thread and binds every device; returns when they are bound
    // (or failed). False when the stack itself could not start.
    bool start(providersink& sink);
    // Ends every call silently, unregisters, joins the thread.
    void stop();
    // Hands a command to the stack thread. False (the command dropped) when
    // the stack is not running.
    bool push(std::unique_ptr<command> c);

    // --- stack thread ---
    void onCommand(command* c); // sipcall.cpp
    void beginQuit();
    void onStackClosed(stackdevice& d);
    void onIncoming(stackdevice& d, const struct sip_msg* msg);
    void onRegistration(stackdevice& d, int err, const struct sip_msg* msg);
    stackcall* find(callhandle h);
    void report(stackcall& c, std::uint32_t state, std::uint32_t detail = 0);
    void complete(std::uint32_t request, telresult result);
    // The SIP session is over (remote end, failure, or ours); reports it.
    void sessionClosed(stackcall& c, int err, const struct sip_msg* msg);
    void endSession(stackcall& c);
    void destroy(stackcall& c);
    void startMedia(stackcall& c);
    void stopMedia(stackcall& c);
    int setupSdp(stackcall& c);
    // Opens the call's RTP socket on `laddr` at a free even port of the range.
    int bindRtp(stackcall& c, const struct sa& laddr);
    // Why an offer that was decoded into the call cannot be answered (empty:
    // it can); moves the RTP socket where the offer's media can be reached.
    std::string offerRefusal(stackcall& c, const struct sip_msg* msg);
    bool placeMedia(stackcall& c, const struct sa& arrivedAt, std::string& why);
    // sipkeys.cpp: SRTP keys. offerKeys() adds ours to an offer the call
    // makes (as the line's mediaenc asks); keyOffer() answers the keys of a
    // decoded offer (the refusal's reason, or empty); keyAnswer() takes the
    // keys of the answer to our offer (non-zero: the call cannot go on);
    // noAudioReason() says why an offer had no audio stream we can take.
    int offerKeys(stackcall& c);
    std::string keyOffer(stackcall& c);
    int keyAnswer(stackcall& c);
    std::string noAudioReason(stackcall& c);
    // Tells the call's receiver what each payload type carries (ours by
    // their tag, the offer's by what they stand for).
    void learnPayloadTypes(stackcall& c);
    int applyRemoteSdp(stackcall& c);
    void tick();
    void frame(stackcall& c, std::uint64_t nowMs);
    void rtpPacket(stackcall& c, const rtpdatagram& d);
    void unlatch(stackcall& c);
    void sendRtp(stackcall& c, int pt, bool marker, std::uint32_t ts, const std::uint8_t* payload,
                 std::size_t size);
    void digit(stackcall& c, char key);
    // Sets up and sends the INVITE of a call we place to `uri` (sipcall.cpp).
    int placeCall(stackcall& c, const std::string& uri);
    // sipconsult.cpp: a transfer by a call of our own.
    void startConsult(stackcall* c, const command& cmd);
    void consultState(stackcall& k, std::uint32_t state, std::uint32_t detail);
    // The caller's call ended: so does the call placed for it.
    void partnerGone(stackcall& c);
    // Ends a placed call and frees it from a timer.
    void endConsult(stackcall& k);
    // sipdialog.cpp: where an incoming call's in-dialog requests go.
    static bool directDialog(const stackdevice& d, const struct sip_msg* invite);
    void aimAtSource(stackcall& c, bool logIt);
    void aimAtContact(stackcall& c);
    void dialogAcked(stackcall& c);
    void targetRefreshed(stackcall& c, const struct sip_msg* msg);
    // Caps (on) the transmissions of the BYE the library sends when the
    // call's answer is never ACKed, or lifts the cap (off: the ACK came).
    void capUnackedBye(stackcall& c, bool on);
    void updateStatus(stackdevice& d);
    // sipgate.cpp: true when the request is dealt with (dropped or refused).
    bool screenRequest(stackdevice& d, const struct sip_msg* msg);
    void learnServers(stackdevice& d);
    void startConnectionWatch();
    void scanConnections();
    // Refuses an offered call statelessly and logs why (sipcall.cpp).
    void refuseCall(stackdevice& d, const struct sip_msg* msg, std::uint16_t code,
                    const char* reason, const std::string& why);
    void publishCounters(stackcall& c);

    // sipreload.cpp: live changes of the devices.
    void applyChanges(std::vector<devicechange>& changes);
    // A call of `d` was forgotten: a change waiting for its calls may go now.
    void callGone(stackdevice& d);

    const provideroptions opts;
    shared& sh;
    providersink* sink = nullptr;
    std::deque<stackdevice> devs; // grows while running; elements never move
    std::map<callhandle, std::unique_ptr<stackcall>> calls;
    bool quitting = false;
    ticktimer mediaTimer; // the one media tick of all calls
    std::uint64_t nextTickUs = 0;
    std::vector<stackcall*> media; // calls with media on
    std::unique_ptr<rtpio> io;     // the calls' RTP sockets (set while the thread runs)
    std::uint64_t tickMs = 0;      // the monotonic time of the tick under way
    unsigned ticksHeld = 0;        // ticks whose posts have not yet woken the loop
    // The loop's answer to the keys a tick received (sipmedia.cpp): shared
    // with the answer queued on the loop, which may run after the stack ends.
    struct keyanswer {
        std::mutex mtx;
        std::condition_variable cv;
        std::uint64_t answered = 0; // the last tick whose keys were answered
    };
    std::shared_ptr<keyanswer> keysAnswer = std::make_shared<keyanswer>();
    std::uint64_t keysAsked = 0; // ticks that waited for an answer
    bool keyReceived = false;    // a key came in the tick's received packets
    void awaitKeyAnswer();
    floodgate flood;                 // requests answered per source
    std::set<sessionwatch*> watches; // sessions of incoming calls still alive
    struct tmr connTimer {};         // looks over the TCP connections
    // sipnetwatch.cpp: the any-address devices follow address and route
    // changes.
    struct tmr netTimer {};
    int netlinkFd = -1;
    void startNetworkWatch();
    void stopNetworkWatch();
    void networkChanged();
    bool backlogRaised = false; // the TCP listening sockets take a longer queue
    // sipmwi.cpp: message-waiting subscriptions of every device.
    std::unique_ptr<mwinotifier> mwi;

private:
    void run();
    bool bindDevice(stackdevice& d, std::uint16_t port, std::string& why);
    // Binds the device and starts its registration, publishing its status.
    void setupDevice(stackdevice& d);
    // Addresses of record, routes and whom calls are taken from, from cfg.
    void deriveAddresses(stackdevice& d);
    void startRegistration(stackdevice& d);
    // Closes the device's transports and registration (it must have no
    // call); its settings stay.
    void stopDevice(stackdevice& d);
    // New settings that keep its transports: the registration starts again.
    void reregister(stackdevice& d, sipdevice cfg);
    void applyChange(stackdevice& d, devicechange change);
    // Binds it again on the port it has, its addresses as the routes now
    // choose them, and registers again.
    void rebindDevice(stackdevice& d);
    bool hasCalls(const stackdevice& d) const;
    void shutdownAll();
    // Lets go of sessions still waiting for an ACK (of `only`'s device, or
    // of every device).
    void releaseLingering(const stackdevice* only = nullptr);

    std::thread thread;
    std::mutex queueMtx;
    struct mqueue* queue = nullptr; // set while commands are taken
    std::mutex startMtx;
    std::condition_variable startCv;
    bool started = false;
    bool startOk = false;
    struct tmr quitTimer {};
    unsigned closing = 0;          // device stacks still finishing at shut-down
    std::uint16_t nextPort = 5061; // where a device without a port tries first
    struct dnsc* dnsc = nullptr;
};

// Digest credentials (sipauth.cpp). They go only to the device's registrar
// and outbound proxy: for REGISTER (`arg` is its stackdevice) in any realm
// the registrar names (or only the `realm` key's), which it learns; for
// other requests (`arg` an authscope) only when their next hop is one of
// those servers and the realm is one learned (or the key's). Anything else
// ends the request with the challenge, logged once.
// Makes the TLS connections `d` opens check the server's certificate
// (siptls.cpp). False (with why) when the `tlsca` file cannot be used.
bool setupTlsChecks(stackdevice& d, std::string& why);

int registerAuth(char** user, char** pass, const char* realm, void* arg);
int scopeAuth(char** user, char** pass, const char* realm, void* arg);
// A new scope of `d` (null when out of memory): toward `hop`, a SIP URI or
// host; an empty hop is the outbound proxy's (every request of a device
// with one goes there first).
authscope* newAuthScope(stackdevice& d, std::string_view hop);
// Where a dialog's requests go, from the message that set it up: its
// Record-Route (the first for a request we took, the last for the answer to
// ours), else its Contact.
void scopeFromDialog(authscope& s, const struct sip_msg* msg, bool weCalled);
// The in-band key detector of a call (sipcall.cpp).
int allocInband(stackcall& c);
// Takes an UPDATE of one of the device's calls (a session refresh or a new
// offer); false for any other request (sipsessiontimer.cpp).
bool takeUpdate(stackdevice& d, const struct sip_msg* msg);
// (Re)starts the call's session timer from its `timer` (sipsessiontimer.cpp).
void startSessionTimer(stackcall& c);

// How a call's log lines begin: its device ("device 0: ") (sipcall.cpp).
std::string about(const stackcall& c);
// Why a request or a session ended, for the log: the answer's status code
// and reason, else the error, else "ended".
std::string reasonOf(int err, const struct sip_msg* msg);
// Tokens for the handlers of requests that may answer after their call is
// gone (a REFER subscription, a session refresh): a number that stands for
// (stack `s`, call `h`), passed as the handler's argument and looked up,
// never a pointer. callOfToken gives the call, or null once it is gone;
// dropToken forgets a token. Thread-safe.
std::uintptr_t newToken(stack* s, callhandle h);
stackcall* callOfToken(void* token);
void dropToken(void* token);

// Where a request came from.
ipaddr sourceOf(const struct sip_msg* msg);

// Whether the Contact of `msg` names a private, link-local or loopback
// address other than the one `msg` came from (`contact`: that address as
// text, when given).
bool contactUnreachable(const struct sip_msg* msg, std::string* contact);

// Keeps one descriptor in reserve for the SIP library's accept(2) (see
// sipgate.cpp); idempotent.
void reserveDescriptor();

} // namespace platform::sip
