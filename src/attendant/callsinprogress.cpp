#include "attendant/callsinprogress.h"

#include "attendant/attendant.h"
#include "telephony/line.h"
#include "telephony/lineapp.h"
#include "telephony/screen.h"
#include "telephony/vivrmain.h"

#include <charconv>

namespace attendant {

std::vector<callinprogress> callsInProgress(const attendant& att) {
    std::vector<callinprogress> calls;
    for (int j = 0; j < maxLines; ++j) {
        const telephony::line& ln = att.lineAt(j);
        if (att.lineDevice(j) < 0 || ln.hCall == 0)
            continue;
        callinprogress c;
        c.line = j;
        c.caller = ln.callerId[0] ? ln.callerId : "No Caller ID";
        // A call still ringing has no script yet and no time.
        if (ln.activeScript != nullptr)
            c.seconds = static_cast<int>((ln.App.loop.now() - ln.connectedAt).count() / 1000);
        c.recording = telephony::recordsMessage(ln);
        if (auto* main = dynamic_cast<const telephony::vIVRMain*>(ln.activeScript);
            main != nullptr && c.recording)
            c.message = main->msgTime();
        c.heard = att.screening().listened() == &ln;
        c.taken = att.screening().talkingOn() == &ln;
        calls.push_back(std::move(c));
    }
    return calls;
}

std::string callsReport(const attendant& att) {
    std::vector<callinprogress> calls = callsInProgress(att);
    if (calls.empty())
        return "calls in progress: none\n";
    std::string out;
    for (const callinprogress& c : calls) {
        out += "call on line " + std::to_string(c.line) + ": " + c.caller + ", " +
               std::to_string(c.seconds) + " s, " +
               (c.taken       ? "taken"
                : c.recording ? "recording"
                              : "not recording");
        if (c.heard)
            out += ", listened to";
        out += "\n";
    }
    return out;
}

namespace {

// The line number that makes up `request` from `from` to its end, or -1.
int lineArgument(const std::string& request, std::size_t from) {
    int n = -1;
    const char* b = request.data() + from;
    const char* e = request.data() + request.size();
    auto [p, ec] = std::from_chars(b, e, n);
    if (ec != std::errc() || p != e || b == e || n < 0 || n >= maxLines)
        return -1;
    return n;
}

} // namespace

std::string screenRequest(attendant& att, const std::string& request) {
    const std::string screenWord = "screen ";
    if (request.rfind(screenWord, 0) != 0)
        return {};
    std::string arg = request.substr(screenWord.size());
    telephony::screen& scr = att.screening();
    if (arg == "stop") {
        scr.stop();
        return "ok: not listening\n";
    }
    if (arg == "hangup") {
        // The caller may have hung up first: then there is nothing left to do.
        if (scr.talkingOn() == nullptr)
            return "ok: no call is taken\n";
        scr.hangUp();
        return "ok: hung up\n";
    }
    const std::string pickupWord = "pickup ";
    bool pickUp = arg.rfind(pickupWord, 0) == 0;
    std::size_t at = screenWord.size() + (pickUp ? pickupWord.size() : 0);
    int j = lineArgument(request, at);
    if (j < 0)
        return "error: no line '" + request.substr(at) + "' (0 to " + std::to_string(maxLines - 1) +
               ")\n";
    if (att.lineDevice(j) < 0)
        return "error: line " + std::to_string(j) + " is not open\n";
    std::string why;
    if (pickUp) {
        if (!scr.pickUp(att.lineAt(j), why))
            return "error: " + why + "\n";
        return "ok: picked up line " + std::to_string(j) + "\n";
    }
    if (!scr.listen(att.lineAt(j), why))
        return "error: " + why + "\n";
    return "ok: listening to line " + std::to_string(j) + "\n";
}

} // namespace attendant
