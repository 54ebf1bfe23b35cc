// noticetext: the texts of the desktop notifications, from a message's info
// text ("#2 13-02-05 15:34 Ann Smith <201>  1:05", see messages/infotext.h)
// and from the core's notices. Pure functions.
#pragma once

#include "attendant/callsinprogress.h"

#include <QString>
#include <QStringList>

#include <string_view>

namespace ui {

struct noticetext {
    QString title;
    QString body; // lines separated by "\n"
};

// True for a hang-up that left nothing (" No Message" at the end).
bool isNoMessage(std::string_view infoText);

// "New message", then the caller, the mailbox, the length and the time:
//     From: Ann Smith <201>
//     Mailbox: 2
//     Length: 1:05
//     Received: 13-02-05 15:34
// `waiting` (> 1) adds how many new messages wait in all. `caller`, when not
// empty, names the caller in place of the record's caller piece (the
// message's details: "Anna Lee <+49 30 1234567>").
noticetext messageNotice(std::string_view infoText, int waiting, std::string_view caller = {});

// The notice of a call whose message is being recorded:
//     Recording a message
//     From: Ann Smith <201>
//     Line 0: recording          (", you are listening" while heard)
// and its actions: Listen (Stop listening while heard), Pick up, Show.
noticetext callNotice(const attendant::callinprogress& c);
QStringList callActions(bool heard);

// When notifications for new messages are shown ([settings] "notify"):
// "on" (the default) for messages, "all" also for hang-ups that left no
// message, "off" never.
enum class notifywhen { never, messages, all };
notifywhen notifySetting();

} // namespace ui
