// kepora-tool messages: the messages of the program directory without a
// window.
//   messages [--json]        one line per message: id, mailbox, date, caller,
//                            length (or a JSON array for scripts)
//   messages play ID [--device N]   plays its recording on the sound card
//                            and marks it played (no longer new)
//   messages export ID FILE  copies its recording to FILE
//   messages delete ID...    deletes records and recordings as the store does
//                            and tells a running attendant, so that its list
//                            and remote access follow at once
// The program directory is $KEPORA_PROGRAM_DIR, else the directory of
// kepora-tool when the attendant is installed beside it, else
// $XDG_DATA_HOME/kepora (~/.local/share/kepora).
#include "config/programdir.h"
#include "messages/infotext.h"
#include "messages/msgdetails.h"
#include "messages/store.h"
#include "platform/shell/singleinstance.h"
#include "toolcommand.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string programDirectory() {
    if (const char* d = std::getenv("KEPORA_PROGRAM_DIR"); d && *d)
        return d;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && fs::exists(self.parent_path() / "orukepora", ec))
        return self.parent_path().string();
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data)
        return std::string(data) + "/kepora";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share/kepora";
}

// One message as the list shows it.
struct shown {
    messages::icmentry entry;
    std::string id;               // what the commands take: the name between "icm" and ".txt"
    std::string text;             // the record's info text
    int mailbox = -1;             // -1 general, 0..9
    std::string date;             // "2013-02-05 15:34:51" (the id's wall-clock time)
    std::string caller;           // "Name <number>" from its details, else as the record names it
    messages::msgdetails details; // its details file (empty without one)
    double seconds = -1;          // the recording's length, -1 without one
};

// Seconds of a PCM WAV file from its header, or -1.
double wavSeconds(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    char h[12];
    if (!f.read(h, 12) || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0)
        return -1;
    std::uint32_t byteRate = 0;
    for (;;) {
        char c[8];
        if (!f.read(c, 8))
            return -1;
        std::uint32_t size = 0;
        std::memcpy(&size, c + 4, 4);
        if (std::memcmp(c, "fmt ", 4) == 0 && size >= 16) {
            char fmt[16];
            if (!f.read(fmt, 16))
                return -1;
            std::memcpy(&byteRate, fmt + 8, 4);
            f.seekg(size - 16 + (size & 1), std::ios::cur);
        } else if (std::memcmp(c, "data", 4) == 0) {
            return byteRate ? static_cast<double>(size) / byteRate : -1;
        } else {
            f.seekg(size + (size & 1), std::ios::cur);
        }
    }
}

// The caller piece of an info text: after the mailbox prefix and the date,
// before the notes and the length.
std::string callerOf(std::string text) {
    if (text.size() >= 3 && text[0] == '#')
        text.erase(0, 3);
    if (text.size() < 15)
        return {};
    text.erase(0, 15); // "YY-MM-DD hh:mm "
    for (const char* end : {" No Message"}) {
        std::size_t p = text.rfind(end);
        if (p != std::string::npos && p + std::strlen(end) == text.size())
            text.erase(p);
    }
    // " m:ss" at the end.
    std::size_t sp = text.rfind(' ');
    if (sp != std::string::npos && text.find(':', sp) != std::string::npos &&
        text.find_first_not_of("0123456789:", sp + 1) == std::string::npos)
        text.erase(sp);
    // The notes follow the caller: key actions, and the silent call's note.
    for (const char* note : {" play ", " TNF ", " no audio received"}) {
        std::size_t p = text.find(note);
        if (p != std::string::npos)
            text.erase(p);
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::vector<shown> listAll() {
    std::vector<shown> out;
    for (const messages::icmentry& e : messages::listMessages()) {
        shown s;
        s.entry = e;
        s.id = e.name.substr(3, e.name.size() - 7);
        s.text = messages::recordTextOrDefault(e);
        s.mailbox = messages::mailboxOfText(s.text);
        std::time_t t = static_cast<std::time_t>(e.id);
        std::tm tm{};
        char buf[32];
        if (gmtime_r(&t, &tm) && std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm))
            s.date = buf;
        s.details = messages::readDetails(e);
        s.caller = messages::callerDisplay(s.details);
        if (s.caller.empty())
            s.caller = callerOf(s.text);
        s.seconds = wavSeconds(messages::audioPathOf(e));
        out.push_back(std::move(s));
    }
    return out;
}

std::optional<shown> findMessage(const std::string& id) {
    for (shown& s : listAll())
        if (s.id == id)
            return s;
    return std::nullopt;
}

// Text fit for a terminal line: control characters (and NUL) as '?'.
std::string printable(std::string_view s) {
    std::string r;
    for (char c : s)
        r.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
    return r;
}

std::string jsonString(std::string_view s) {
    std::string r = "\"";
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            r += '\\';
            r += c;
        } else if (u < 0x20 || u == 0x7f) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", u);
            r += b;
        } else {
            r += c;
        }
    }
    return r + "\"";
}

int list(bool json) {
    std::vector<shown> all = listAll();
    if (json) {
        std::printf("[");
        for (std::size_t i = 0; i < all.size(); ++i) {
            const shown& s = all[i];
            std::printf("%s\n  {\"id\": %s, \"mailbox\": %s, \"date\": %s, \"caller\": %s, "
                        "\"name\": %s, \"number\": %s, \"uri\": %s, \"new\": %s, "
                        "\"seconds\": %s, \"text\": %s}",
                        i ? "," : "", jsonString(s.id).c_str(),
                        s.mailbox < 0 ? "null" : std::to_string(s.mailbox).c_str(),
                        jsonString(s.date).c_str(), jsonString(s.caller).c_str(),
                        jsonString(s.details.name).c_str(), jsonString(s.details.number).c_str(),
                        jsonString(s.details.uri).c_str(), s.details.played ? "false" : "true",
                        s.seconds < 0 ? "null" : std::to_string(s.seconds).c_str(),
                        jsonString(s.text).c_str());
        }
        std::printf("%s]\n", all.empty() ? "" : "\n");
        return 0;
    }
    if (all.empty()) {
        std::printf("no messages\n");
        return 0;
    }
    std::printf("%-10s %-8s %-19s %8s %-3s  %s\n", "ID", "MAILBOX", "DATE", "LENGTH", "NEW",
                "CALLER");
    for (const shown& s : all) {
        std::string box = s.mailbox < 0 ? "general" : std::to_string(s.mailbox);
        char length[16] = "-";
        if (s.seconds >= 0) {
            // Whole seconds, cut as the record's own length is, so that the
            // tool, the record, the window and the mails say the same.
            int secs = static_cast<int>(s.seconds);
            std::snprintf(length, sizeof length, "%d:%02d", secs / 60, secs % 60);
        }
        std::printf("%-10s %-8s %-19s %8s %-3s  %s\n", printable(s.id).c_str(), box.c_str(),
                    s.date.c_str(), length, s.details.played ? "" : "*",
                    printable(s.caller).c_str());
    }
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: kepora-tool messages [--json]\n"
                         "       kepora-tool messages play ID [--device N]\n"
                         "       kepora-tool messages export ID FILE\n"
                         "       kepora-tool messages delete ID...\n");
    return 2;
}

int runMessages(const std::vector<std::string>& args) {
    config::setProgramDirectory(programDirectory());
    if (args.empty() || (args.size() == 1 && args[0] == "--json"))
        return list(!args.empty());
    const std::string& what = args[0];
    if (what == "play" && args.size() >= 2) {
        std::optional<shown> m = findMessage(args[1]);
        if (!m) {
            std::fprintf(stderr, "kepora-tool: messages: no message %s\n", args[1].c_str());
            return 1;
        }
        // The play command does the rest, with the same device option.
        std::vector<std::string> playArgs = {messages::audioPathOf(m->entry)};
        playArgs.insert(playArgs.end(), args.begin() + 2, args.end());
        for (const toolcommand* c : toolcommands()) {
            if (std::strcmp(c->name, "play") != 0)
                continue;
            int rc = c->run(playArgs);
            if (rc != 0)
                return rc;
            if (!messages::markPlayed(m->entry)) {
                std::fprintf(stderr, "kepora-tool: messages: cannot mark %s played\n",
                             args[1].c_str());
                return 1;
            }
            // A running attendant reads the list again (bold, lamps).
            std::string reply, error;
            platform::singleinstance::ask("messages-deleted", reply, error);
            return 0;
        }
        return 1;
    }
    if (what == "export" && args.size() == 3) {
        std::optional<shown> m = findMessage(args[1]);
        if (!m) {
            std::fprintf(stderr, "kepora-tool: messages: no message %s\n", args[1].c_str());
            return 1;
        }
        std::error_code ec;
        fs::copy_file(messages::audioPathOf(m->entry), args[2],
                      fs::copy_options::overwrite_existing, ec);
        if (ec) {
            std::fprintf(stderr,
                         "kepora-tool: messages: cannot copy the recording of %s to %s: %s\n",
                         args[1].c_str(), args[2].c_str(), ec.message().c_str());
            return 1;
        }
        return 0;
    }
    if (what == "delete" && args.size() >= 2) {
        int rc = 0;
        int deleted = 0;
        for (std::size_t i = 1; i < args.size(); ++i) {
            std::optional<shown> m = findMessage(args[i]);
            if (!m) {
                std::fprintf(stderr, "kepora-tool: messages: no message %s\n", args[i].c_str());
                rc = 1;
                continue;
            }
            messages::deleteMessage(m->entry);
            ++deleted;
        }
        // A running attendant rebuilds its list (as after remote access).
        std::string reply, error;
        if (deleted && !platform::singleinstance::ask("messages-deleted", reply, error))
            std::fprintf(stderr, "kepora-tool: messages: %s; it reads the messages at its start\n",
                         error.c_str());
        return rc;
    }
    return usage();
}

const toolcommand messagesCommand("messages",
                                  "[--json] | play ID [--device N] | export ID FILE "
                                  "| delete ID...",
                                  runMessages);

} // namespace
