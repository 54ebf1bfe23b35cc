// One SMTP transfer with libcurl.
//
// Two of libcurl's quiet behaviours must not reach the user: CURLUSESSL_TRY
// would send in clear when STARTTLS is not offered (we ask for CURLUSESSL_ALL,
// which fails instead), and a server that offers no AUTH gets the mail
// unauthenticated, without an error, although a user is set. For the second
// we watch the commands libcurl sends (its debug callback): when the body is
// first read, after the server has said 354, no AUTH has gone out, and the
// read is aborted, so the server never sees the end of the data and
// delivers nothing.
#include "platform/mail/smtpsend.h"

#include "platform/files/files.h"
#include "platform/mail/curllib.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Limits in seconds, typed long because curl_easy_setopt is variadic and reads its numeric options
// as long. The first two are handed over as they are; the last two are combined in smtpSend into a
// limit that grows with the attachment.
constexpr long connectTimeoutS = 20;
constexpr long replyTimeoutS = 60;
constexpr long baseTransferTimeoutS = 120;
constexpr long long attachmentBytesPerS = 10000;

// The name is pasted into the transfer's URL, so characters such as '/', '@' or ':' must be
// refused: they would move the point where libcurl sees the login, the port or the path begin. An
// empty name fails too.
bool isHostName(const std::string& host) {
    if (host.empty() || host.size() > 253)
        return false;
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// A colon is required, and isHostName refuses colons, so a text passes at most one of the two
// checks. '.' is let through for addresses written with a dotted IPv4 tail. Brackets are refused
// here because smtpSend adds them itself.
bool isIpv6Literal(const std::string& host) {
    if (host.find(':') == std::string::npos)
        return false;
    for (char c : host) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                  c == ':' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

// '\n', '\r' and "\r\n" all become "\r\n": SMTP wants CRLF, and the encoder
// turns a lone LF into "=0A".
std::string crlfText(const std::string& text) {
    std::string out;
    // A capacity hint only: room for about one added byte per 32 characters. Text with shorter
    // lines just makes the string grow.
    out.reserve(text.size() + text.size() / 32 + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            // A "\r\n" pair is taken as one break by stepping over its '\n'; otherwise "a\r\nb"
            // would gain an empty line.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Reads the length of each character from its lead byte, then checks that the bytes after it have
// the form 10xxxxxx. Lead bytes 0x80 to 0xc1 and those above 0xf4 never start a character. Empty
// text is valid.
bool isValidUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t follow = 0;
        if (c < 0x80)
            follow = 0;
        else if (c >= 0xc2 && c <= 0xdf)
            follow = 1;
        else if (c >= 0xe0 && c <= 0xef)
            follow = 2;
        else if (c >= 0xf0 && c <= 0xf4)
            follow = 3;
        else
            return false;
        // Catches a character cut off by the end of the text before the loop below reads past it:
        // a lone 0xc3 as the last byte has size - i = 1 and follow = 1, so it fails.
        if (s.size() - i <= follow)
            return false;
        for (std::size_t k = 1; k <= follow; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80)
                return false;
        }
        i += follow + 1;
    }
    return true;
}

std::string base64(std::string_view bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size, not i < size - 2, because the unsigned subtraction would wrap for
    // inputs shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                     static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    // One or two bytes are left over; the missing ones count as zero bits and '=' fills the group
    // to four digits. "Hi" is 0x48 0x69, so v = 0x486900, the digits are numbers 18, 6 and 36, and
    // the result is "SGk=".
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Sixteen random hex digits plus the time make the id differ between mails, even two sent within
// one second. smtpSend has already checked that `from` holds one '@' with text after it, so the
// domain is not empty.
std::string messageId(const std::string& from) {
    std::random_device rd;
    char rnd[17];
    std::snprintf(rnd, sizeof rnd, "%08x%08x", rd(), rd());
    std::string domain = from.substr(from.rfind('@') + 1);
    return "<" + std::string(rnd) + "." + std::to_string(std::time(nullptr)) + "@" + domain + ">";
}

// What the callbacks of one transfer share.
struct transfer {
    // May be null: the transfer then cannot be cancelled.
    const std::atomic<bool>* cancel = nullptr;
    bool loginRequired = false; // a user is set: the mail must go out logged in
    bool authSent = false;      // an AUTH command went out (and, the transfer going on, succeeded)
    bool refusedUnauthenticated = false;
    std::string lastReply; // the server's last reply line, for the error text
    std::string body;      // the text part, CRLF
    // How much of `body` has been handed out. readBody and seekBody keep it at or below
    // body.size(), so the subtraction in readBody cannot wrap.
    std::size_t bodyAt = 0;
};

// Sees the protocol traffic of the transfer and leaves behind two things: authSent, which readBody
// tests, and lastReply, which smtpSend puts in its error text. `data` is not null-terminated,
// hence the view with an explicit length and the size check before the comparison.
int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* arg) {
    auto* t = static_cast<transfer*>(arg);
    std::string_view text(data, size);
    if (type == CURLINFO_HEADER_OUT) {
        // Only the verb is looked at: the rest of an AUTH line is the login.
        if (text.size() >= 5 && strncasecmp(text.data(), "AUTH ", 5) == 0)
            t->authSent = true;
    } else if (type == CURLINFO_HEADER_IN) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.remove_suffix(1);
        // Each reply line overwrites the one before, so after a failure this holds the last thing
        // the server said. It is cut to 200 bytes to keep the log line short.
        t->lastReply.assign(text.substr(0, 200));
    }
    return 0;
}

size_t readBody(char* buffer, size_t size, size_t nitems, void* arg) {
    auto* t = static_cast<transfer*>(arg);
    // Tested before any byte is copied, so not even the first part of the text is handed over. The
    // flag lets smtpSend tell this abort from a cancel, which ends with the same libcurl code.
    if (t->loginRequired && !t->authSent) {
        t->refusedUnauthenticated = true;
        return CURL_READFUNC_ABORT;
    }
    // Once the whole body has been handed out n is 0, which libcurl takes as the end of the part.
    std::size_t n = std::min(size * nitems, t->body.size() - t->bodyAt);
    std::memcpy(buffer, t->body.data() + t->bodyAt, n);
    t->bodyAt += n;
    return n;
}

// Lets libcurl rewind the text when it has to read it again. An offset equal to the size is
// allowed and means the end. The negative test comes before the cast, which would turn a negative
// offset into a huge one.
int seekBody(void* arg, curl_off_t offset, int origin) {
    auto* t = static_cast<transfer*>(arg);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > t->body.size())
        return CURL_SEEKFUNC_CANTSEEK;
    t->bodyAt = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// The attachment, open for the whole transfer.
struct attachedfile {
    int fd = -1;
    curl_off_t size = 0;
    curl_off_t at = 0;
    attachedfile() = default;
    attachedfile(const attachedfile&) = delete;
    attachedfile& operator=(const attachedfile&) = delete;
    ~attachedfile() {
        if (fd >= 0)
            ::close(fd);
    }
    // False when `path` is not a regular file that can be read.
    bool open(const std::string& path) {
        // Never blocks in open (a FIFO planted under the name).
        fd = platform::openRegularForReading(path);
        struct stat st {};
        // When fstat fails the descriptor stays in `fd` and the destructor closes it. Asking the
        // descriptor and not the path gives the size of the very file that will be read, even if
        // the name now points to another.
        if (fd < 0 || ::fstat(fd, &st) != 0)
            return false;
        size = st.st_size;
        return true;
    }
};

size_t readAttachment(char* buffer, size_t size, size_t nitems, void* arg) {
    auto* f = static_cast<attachedfile*>(arg);
    // The size taken at opening is the limit: bytes appended to the file later are not sent, so
    // the part keeps the length announced to libcurl. At the end `want` is 0, pread returns 0, and
    // that 0 tells libcurl the part is complete.
    const curl_off_t left = f->size - f->at;
    const std::size_t want = std::min<std::size_t>(size * nitems, static_cast<std::size_t>(left));
    for (;;) {
        // pread takes the position as an argument, so `at` is the only read position and
        // seekAttachment can move it without touching the descriptor.
        ssize_t n = ::pread(f->fd, buffer, want, static_cast<off_t>(f->at));
        if (n < 0 && errno == EINTR)
            continue;
        // A file cut short under us would send a mail whose attachment is
        // not what its size says.
        if (n < 0 || (n == 0 && want > 0))
            return CURL_READFUNC_ABORT;
        f->at += n;
        return static_cast<size_t>(n);
    }
}

int seekAttachment(void* arg, curl_off_t offset, int origin) {
    auto* f = static_cast<attachedfile*>(arg);
    if (origin != SEEK_SET || offset < 0 || offset > f->size)
        return CURL_SEEKFUNC_CANTSEEK;
    f->at = offset;
    return CURL_SEEKFUNC_OK;
}

// libcurl calls this regularly during a transfer, also while nothing moves, about once a second. A
// nonzero result ends the transfer with CURLE_ABORTED_BY_CALLBACK.
int onProgress(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<transfer*>(arg);
    return t->cancel && t->cancel->load() ? 1 : 0;
}

sendresult failed(std::string why) {
    sendresult r;
    r.error = std::move(why);
    return r;
}

// RAII owners of libcurl objects.
struct easyhandle {
    // Must stay declared before `h`, whose initializer uses it: members are initialized in the
    // order they are declared.
    const curllib& lib;
    CURL* h = lib.easy_init();
    ~easyhandle() {
        if (h)
            lib.easy_cleanup(h);
    }
};
struct mimehandle {
    const curllib& lib;
    curl_mime* m;
    mimehandle(const curllib& l, CURL* easy) : lib(l), m(lib.mime_init(easy)) {}
    ~mimehandle() { lib.mime_free(m); }
};
struct slisthandle {
    const curllib& lib;
    curl_slist* l = nullptr;
    // libcurl accepts a null list here, so a list to which nothing was added needs no check.
    ~slisthandle() { lib.slist_free_all(l); }
    // slist_append copies the string, so temporaries may be passed, and returns the head of the
    // list, which is null before the first call.
    void add(const std::string& s) { l = lib.slist_append(l, s.c_str()); }
};

} // namespace

bool smtpSupported() {
    // The library is obtained at run time and may be absent; that counts as no SMTP support.
    const curllib* lib = curllib::get();
    if (!lib)
        return false;
    const curl_version_info_data* info = lib->version_info(CURLVERSION_NOW);
    if (!info || !info->protocols)
        return false;
    // The protocol list ends with a null pointer.
    for (const char* const* p = info->protocols; *p; ++p) {
        if (std::strcmp(*p, "smtp") == 0)
            return true;
    }
    return false;
}

bool isUsableHost(const std::string& host) {
    return isHostName(host) || isIpv6Literal(host);
}

// The address goes unescaped into "<...>" in the envelope and the headers, so whatever could end
// the brackets, the line or the address is refused.
bool isUsableAddress(const std::string& address) {
    std::size_t at = address.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == address.size() ||
        address.find('@', at + 1) != std::string::npos || address.size() > 254)
        return false;
    for (char c : address) {
        // Bytes from 0x80 up are refused whether char is signed or not: they are either negative,
        // and so below ' ', or above '~'.
        if (c <= ' ' || c > '~' || c == '<' || c == '>' || c == ',' || c == ';')
            return false;
    }
    return true;
}

std::string mailDate(long long unixSeconds) {
    // Own name tables, because strftime would take the names from the locale. They are indexed by
    // tm_wday, where 0 is Sunday, and tm_mon, where 0 is January. For unixSeconds 0, tm_wday is 4
    // and tm_year is 70, which gives "Thu, 01 Jan 1970 00:00:00 +0000".
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday],
                  tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

std::string encodeSubject(const std::string& subject) {
    std::string line = subject;
    bool plain = true;
    for (char& c : line) {
        // Done before anything else, so a line break in the subject cannot start a new header
        // whichever of the three ways out is taken.
        if (c == '\r' || c == '\n')
            c = ' ';
        if (c < ' ' || c > '~')
            plain = false;
    }
    if (plain)
        return line;
    if (!isValidUtf8(line)) {
        // Not UTF-8: keep what is printable ASCII, so the header stays honest.
        for (char& c : line) {
            if (c < ' ' || c > '~')
                c = '?';
        }
        return line;
    }
    // Words of at most 45 bytes (60 base64 characters) each, cut between
    // characters, never inside one.
    std::string out;
    std::size_t i = 0;
    while (i < line.size()) {
        // 45 bytes give 60 base64 digits, and with the 12 characters around them a word is 72
        // long, under RFC 2047's limit of 75.
        std::size_t n = std::min<std::size_t>(45, line.size() - i);
        // Steps back while the next word would begin inside a character. For 44 ASCII letters
        // followed by a two-byte character, n starts at 45, byte 45 is a continuation byte, and n
        // becomes 44; the character goes whole into the second word. As the text is valid UTF-8
        // this takes at most three steps, so n never reaches 0.
        while (i + n < line.size() && (static_cast<unsigned char>(line[i + n]) & 0xc0) == 0x80)
            --n;
        // Decoders drop the blank between two adjacent encoded words, so it does not show up in
        // the subject.
        if (!out.empty())
            out += " ";
        out += "=?utf-8?B?" + base64(std::string_view(line).substr(i, n)) + "?=";
        i += n;
    }
    return out;
}

// Checks settings and addresses first, then opens the attachment, then loads libcurl, so those
// failures return before any connection is made. After that it builds the mail from callbacks that
// share `t`, runs the transfer, and turns libcurl's result into a sendresult.
sendresult smtpSend(const smtpsettings& s, const mailmessage& m, const std::atomic<bool>* cancel) {
    if (!s.configured())
        return failed("mail is not set up (no server in " + std::string(mailSettingsFile) + ")");
    if (!s.problem.empty())
        return failed(s.problem);
    std::string host = s.server;
    // In a URL the brackets separate the colons of the address from the one before the port.
    if (isIpv6Literal(host))
        host = "[" + host + "]";
    else if (!isHostName(host))
        return failed("the server name '" + s.server + "' is not a host name");
    if (!isUsableAddress(s.from))
        return failed(s.from.empty() ? "no sender address set"
                                     : "the sender address '" + s.from + "' cannot be used");
    if (!isUsableAddress(m.to))
        return failed(m.to.empty() ? "no recipient address"
                                   : "the recipient address '" + m.to + "' cannot be used");
    // Opened here, on the thread that sends: a file deleted while the mail
    // waited is found gone now, and the fallback text goes in its place.
    attachedfile attachment;
    bool attach = !m.attachment.empty();
    // Pointers into `m`, so that switching to the fallback text below copies nothing.
    const std::string* subject = &m.subject;
    const std::string* body = &m.body;
    bool sentFallback = false;
    if (attach && !attachment.open(m.attachment)) {
        if (m.fallbackSubject.empty())
            return failed("cannot read the attachment " + m.attachment);
        attach = false;
        subject = &m.fallbackSubject;
        body = &m.fallbackBody;
        sentFallback = true;
    }
    const long long attachmentBytes = attach ? static_cast<long long>(attachment.size) : 0;

    std::string noCurl;
    const curllib* loaded = curllib::get(&noCurl);
    if (!loaded)
        return failed("cannot send mail: " + noCurl);
    const curllib& lib = *loaded;
    easyhandle curl{lib};
    if (!curl.h)
        return failed("cannot start a mail transfer");
    CURL* h = curl.h;
    transfer t;
    t.cancel = cancel;
    t.loginRequired = !s.user.empty();
    // Converted before the part is set up, because the size announced for it must be that of the
    // CRLF text: "a\nb" counts 4 bytes, not 3.
    t.body = crlfText(*body);

    // Only tls gets its own scheme. starttls and none both start on a plain smtp connection, and
    // CURLOPT_USE_SSL further down tells them apart.
    std::string url = std::string(s.security == smtpsecurity::tls ? "smtps://" : "smtp://") + host +
                      ":" + std::to_string(s.effectivePort());
    std::string mailFrom = "<" + s.from + ">";
    slisthandle rcpt{lib};
    rcpt.add("<" + m.to + ">");

    slisthandle headers{lib};
    // Given through CURLOPT_HTTPHEADER, these become the headers of the mail itself when the body
    // is a MIME structure. The envelope is set separately, from mailFrom and rcpt.
    headers.add("Date: " + mailDate(std::time(nullptr)));
    headers.add("From: <" + s.from + ">");
    headers.add("To: <" + m.to + ">");
    headers.add("Subject: " + encodeSubject(*subject));
    headers.add("Message-ID: " + messageId(s.from));

    mimehandle mime(lib, h);
    curl_mimepart* text = lib.mime_addpart(mime.m);
    // The part is not copied in but pulled during easy_perform through readBody, which is what
    // makes the AUTH check possible at that moment. `t` must therefore stay alive and in place
    // until the transfer ends.
    lib.mime_data_cb(text, static_cast<curl_off_t>(t.body.size()), readBody, seekBody, nullptr, &t);
    // Text that is not UTF-8 is labelled iso-8859-1, in which each byte stands for one character,
    // so a reader can still show it.
    lib.mime_type(text, isValidUtf8(t.body) ? "text/plain; charset=utf-8"
                                            : "text/plain; charset=iso-8859-1");
    lib.mime_encoder(text, "quoted-printable");
    if (attach) {
        curl_mimepart* file = lib.mime_addpart(mime.m);
        lib.mime_data_cb(file, attachment.size, readAttachment, seekAttachment, nullptr,
                         &attachment);
        // Without a '/' rfind gives npos, and npos + 1 is 0, so the whole string is the name.
        std::string name = m.attachment.substr(m.attachment.rfind('/') + 1);
        lib.mime_filename(file, name.c_str());
        lib.mime_type(file, "audio/wav");
        lib.mime_encoder(file, "base64");
    }

    char errbuf[CURL_ERROR_SIZE] = "";
    lib.easy_setopt(h, CURLOPT_URL, url.c_str());
    lib.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // The casts matter: an enum passed through the variadic call would arrive as an int where
    // libcurl reads a long.
    lib.easy_setopt(h, CURLOPT_USE_SSL,
                    s.security == smtpsecurity::none ? static_cast<long>(CURLUSESSL_NONE)
                                                     : static_cast<long>(CURLUSESSL_ALL));
    lib.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!s.cafile.empty())
        lib.easy_setopt(h, CURLOPT_CAINFO, s.cafile.c_str());
    if (t.loginRequired) {
        lib.easy_setopt(h, CURLOPT_USERNAME, s.user.c_str());
        lib.easy_setopt(h, CURLOPT_PASSWORD, s.password.c_str());
    }
    lib.easy_setopt(h, CURLOPT_MAIL_FROM, mailFrom.c_str());
    // libcurl keeps only the pointers to the two lists and the MIME structure, unlike the strings,
    // which it copies. They must not be freed or changed before easy_perform returns.
    lib.easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.l);
    lib.easy_setopt(h, CURLOPT_HTTPHEADER, headers.l);
    lib.easy_setopt(h, CURLOPT_MIMEPOST, mime.m);
    lib.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    // Keeps libcurl from using signals for its timeouts, which would not suit a process with
    // several threads.
    lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, connectTimeoutS);
    lib.easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, replyTimeoutS);
    // Whole seconds only: an attachment of 5,000,000 bytes adds 500 and gives 620 s, while one
    // under 10,000 bytes adds nothing.
    lib.easy_setopt(h, CURLOPT_TIMEOUT,
                    baseTransferTimeoutS +
                        static_cast<long>(attachmentBytes / attachmentBytesPerS));
    // Without this libcurl never calls onDebug, authSent stays false, and readBody would refuse
    // every mail that has a user set. As a debug function is set, nothing is printed to stderr.
    lib.easy_setopt(h, CURLOPT_VERBOSE, 1L);
    lib.easy_setopt(h, CURLOPT_DEBUGFUNCTION, onDebug);
    lib.easy_setopt(h, CURLOPT_DEBUGDATA, &t);
    // Progress calls are off by default; onProgress, and with it cancelling, works only when this
    // is 0.
    lib.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    lib.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    lib.easy_setopt(h, CURLOPT_XFERINFODATA, &t);

    CURLcode rc = lib.easy_perform(h);
    sendresult r;
    r.sentFallback = sentFallback;
    // Asked for before the result is looked at, so a refused mail carries the server's code too.
    lib.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.smtpCode);
    // Comes before the cancel test: a cancel that arrives once the server has taken the mail still
    // reports it as accepted.
    if (rc == CURLE_OK) {
        r.accepted = true;
        return r;
    }
    if (t.refusedUnauthenticated) {
        r.error = "the server " + s.server +
                  " offered no login (AUTH) although a user is set; the mail was not sent";
        return r;
    }
    // Any callback that aborts gives this code, readAttachment on a read error included, so the
    // flag is checked as well. Without it a broken attachment would be reported as cancelled.
    if (rc == CURLE_ABORTED_BY_CALLBACK && cancel && cancel->load()) {
        r.error = "cancelled";
        return r;
    }
    r.error = lib.easy_strerror(rc);
    if (rc == CURLE_USE_SSL_FAILED)
        r.error += " (the server does not offer STARTTLS; the mail was not sent in clear)";
    // The detail is added only when there is one and it says more than the general text already in
    // the error.
    if (errbuf[0] && std::strcmp(errbuf, lib.easy_strerror(rc)) != 0)
        r.error += std::string(": ") + errbuf;
    if (!t.lastReply.empty())
        r.error += " [server: " + t.lastReply + "]";
    return r;
}

} // namespace platform
