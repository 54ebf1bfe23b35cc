// The telephony service's configuration hook for the sip provider: a line
// device's "Configure" and the provider's "Setup" open sipline_dlg, the
// first for that device's section, the second for a new device after the
// last one in telephony.ini. Other providers have no dialog
// (errOperationUnavail). What OK wrote reaches the provider at once
// (sipprovider::reload): a new line is a device when the hook returns.
//
// GUI thread, which is the loop thread.
#pragma once

#include "platform/telephony/telephony.h"

#include <string>

namespace ui {

class prompter;

// `file` is telephony.ini as the provider reads it (a bare name is in the
// configuration folder). `boxes` must outlive the hook.
platform::confighook sipConfigHook(std::string file, prompter& boxes);

} // namespace ui
