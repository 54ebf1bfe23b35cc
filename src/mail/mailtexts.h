// The texts of the mail sent for a message: two subjects, two bodies and the
// footer they share. Line breaks are single '\n' characters (the transport
// sends CRLF). Pure functions; no files.
//
//   with the recording attached
//     "Kepora Incoming Message Received"
//     "The following message was received:\n\nDetails: " + record text
//     + "\n\nTo listen to the message, open the attached file." + footer
//   without attachment
//     "Kepora Incoming Message Notification"
//     "This is a notification that a message has been received:\n\nDetails: "
//     + record text + footer
//   for a record that holds no message (" No Message"), either way
//     "Kepora Missed Call: No Message"
//     "This is a notification that a call was received without a message:\n\n"
//     "Details: " + record text + footer
//   with the caller's name known (kept beside the record)
//     "New message from Anna Lee (+49 30 1234567), 0:23" in place of the
//     subject, and a line "Caller: Anna Lee <+49 30 1234567> (sip:...)"
//     after the details
#pragma once

#include <string>
#include <string_view>

namespace mail {

inline constexpr const char* subjectAttached = "Kepora Incoming Message Received";
inline constexpr const char* subjectNotification = "Kepora Incoming Message Notification";
inline constexpr const char* subjectNoMessage = "Kepora Missed Call: No Message";

// "\n\n", 39 underscores, then four lines each ending in '\n': the two
// product lines, the maker and the maker's web address.
std::string footer();

struct icmmail {
    std::string subject;
    std::string body;
};

// The mail for a message whose record reads `recordText`, with or without
// its recording attached (a record without a message gets its own subject
// and body; its caller usually left no recording to attach).
icmmail composeICMMail(std::string_view recordText, bool attached);

// The caller of a message as its details file names it.
struct mailcaller {
    std::string name;   // display name, may be empty
    std::string number; // number or user part, may be empty
    std::string uri;    // SIP or tel address, may be empty
};
// The same, naming the caller when `caller` has a display name (else exactly
// the mail above: a number alone is in the record already).
icmmail composeICMMail(std::string_view recordText, bool attached, const mailcaller& caller);

} // namespace mail
