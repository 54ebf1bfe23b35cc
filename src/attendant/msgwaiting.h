// What the owner's phones show on their message-waiting lamps: for each
// mailbox that has subscribers or addresses to tell (its `mwi` and
// `mwinotify` keys), its new and old message counts. The telephony
// providers tell the phones (telephonyservice::setMessageSummary).
//
// `mwi`: SIP addresses separated by commas or spaces, "any-subscriber" or
// "none"; empty is "any-subscriber" for the general mailbox, "none" for the
// numbered ones. `mwinotify`: SIP addresses told without subscribing.
//
// Loop thread only.
#pragma once

#include <vector>

#include "platform/telephony/telephony.h"

namespace attendant {

// The mailboxes' summaries now, from the settings and the store.
std::vector<platform::mailboxsummary> messageSummary();

} // namespace attendant
