// One attendant per user. The first copy claims a lock file and listens on a
// local socket, both in the per-user runtime folder ($XDG_RUNTIME_DIR/kepora,
// mode 0700; without the variable $XDG_CACHE_HOME/kepora-run, by default
// ~/.cache/kepora-run, a folder of the user's own); a later copy finds
// it there, sends it a one-line request (for example "wake") and ends.
// The folder is created 0700 and then checked without following links: one
// that is a link, not a directory, another user's or open to others (made
// first by someone else in /tmp) is refused with a clear error(). Request
// lines reach onRequest without control characters, at most 200 long.
// A request may also be answered ("status"): the running copy writes its
// reply and closes the connection.
// Each XDG_RUNTIME_DIR is its own world, so tests run side by side.
// Loop thread (Qt objects); needs a QCoreApplication.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

class singleinstance {
public:
    // `onRequest` receives each request line a later copy sends.
    explicit singleinstance(std::function<void(const std::string&)> onRequest);
    ~singleinstance();

    // Tries to become the running copy. Returns true when this process is now
    // the running copy; false when another copy runs (then `request` was sent
    // to it) or the runtime folder cannot be used (`error()` says why).
    bool claim(const std::string& request);

    // Sends `request` to the running copy without ever becoming the running
    // copy (the installer's and uninstaller's way to ask the attendant to
    // end). False when no copy answers.
    static bool send(const std::string& request);

    // Why claim() failed without another copy running; empty otherwise.
    const std::string& error() const;

    // Requests the running copy answers: `replier` returns the reply text
    // for a request (empty: none, the request goes to onRequest). Null: none.
    void setReplier(std::function<std::string(const std::string&)> replier);

    // Asks the running copy `request` and waits up to 3 s for its whole
    // reply (as a later copy, without claiming anything). False when no copy
    // runs or none answers (`error` says which).
    static bool ask(const std::string& request, std::string& reply, std::string& error);

    // The runtime folder used, without a trailing '/'.
    // Takes the first whole line (up to '\n') out of `pending` into `line`,
    // trimmed, without control characters, at most 200 long. False (both
    // as they were) when `pending` holds no line end.
    static bool takeRequestLine(std::string& pending, std::string& line);
    static std::string runtimeDir();

private:
    struct state;
    std::unique_ptr<state> s;
};

} // namespace platform
