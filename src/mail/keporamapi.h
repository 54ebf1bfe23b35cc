// keporamapi: the program's mail service. Stateless: every call reads the
// server settings afresh from mail.ini (platform/mail/smtpsettings.h), so a
// change made with `kepora-tool mail-setup` applies to the next mail.
//
//   isAvailable  true when mail.ini names a server and libcurl has SMTP. The
//                message list greys "Send &Email..." and the mailbox page
//                refuses the e-mail option while it is false.
//   send         one mail, blocking until the server has accepted or refused
//                it; true only when it accepted. For the command-line tool
//                and worker threads, never the loop thread.
//   sendAsync    the same on the mail worker's thread; `done` gets the
//                outcome on the loop thread. What the attendant uses.
//
// An empty or unusable recipient address fails without connecting. Failures
// are returned, not logged (callers log them; the error text never holds the
// password). isAvailable, send's settings read and sendAsync: loop thread
// (or the tool's only thread).
#pragma once

#include "platform/mail/mailworker.h"
#include "platform/mail/smtpsend.h"

#include <functional>
#include <string>
#include <string_view>

class keporamapi {
public:
    static bool isAvailable();

    // `attachment`: the full path of the file to attach, or empty for none.
    // `error`, when given, receives why a mail failed.
    static bool send(std::string_view to, std::string_view subject, std::string_view body,
                     std::string_view attachment, std::string* error = nullptr);

    // `fallbackSubject` and `fallbackBody`, when given, go instead (without
    // the attachment) if the attachment cannot be opened when the worker
    // sends the mail; without them that mail fails.
    static void sendAsync(platform::mailworker& worker, std::string_view to,
                          std::string_view subject, std::string_view body,
                          std::string_view attachment,
                          std::function<void(const platform::sendresult&)> done,
                          std::string_view fallbackSubject = {},
                          std::string_view fallbackBody = {});
};
