// keporamapi over the SMTP transport.
#include "mail/keporamapi.h"

#include <utility>

namespace {

// Copies each view into an owned string, which lets a queued message outlive the caller's buffers.
platform::mailmessage makeMessage(std::string_view to, std::string_view subject,
                                  std::string_view body, std::string_view attachment) {
    platform::mailmessage m;
    m.to = std::string(to);
    m.subject = std::string(subject);
    m.body = std::string(body);
    m.attachment = std::string(attachment);
    return m;
}

} // namespace

bool keporamapi::isAvailable() {
    // A build with SMTP support still reports false until a server is configured, and the settings
    // are checked first.
    return platform::readSmtpSettings().configured() && platform::smtpSupported();
}

bool keporamapi::send(std::string_view to, std::string_view subject, std::string_view body,
                      std::string_view attachment, std::string* error) {
    platform::sendresult r = platform::smtpSend(platform::readSmtpSettings(),
                                                makeMessage(to, subject, body, attachment));
    // Written on success too, so a text left from an earlier call does not survive.
    if (error)
        *error = r.error;
    return r.accepted;
}

void keporamapi::sendAsync(platform::mailworker& worker, std::string_view to,
                           std::string_view subject, std::string_view body,
                           std::string_view attachment,
                           std::function<void(const platform::sendresult&)> done,
                           std::string_view fallbackSubject, std::string_view fallbackBody) {
    platform::mailmessage m = makeMessage(to, subject, body, attachment);
    m.fallbackSubject = std::string(fallbackSubject);
    m.fallbackBody = std::string(fallbackBody);
    // The settings are read here, on the calling thread, and travel with the message; changing
    // them later does not alter a mail already queued.
    worker.submit(platform::readSmtpSettings(), std::move(m), std::move(done));
}
