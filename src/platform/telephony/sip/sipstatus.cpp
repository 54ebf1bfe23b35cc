#include "platform/telephony/sip/sipstatus.h"

#include "platform/telephony/sip/sipaddress.h"

namespace platform::sip {

std::string describeDevice(const sipprovider& provider, std::uint32_t device) {
    const sipdevice* d = provider.deviceSettings(device);
    if (!d)
        return "no such device";
    devicestatus st = provider.deviceStatus(device);
    std::string name = d->name;
    if (name.empty())
        name = d->user + "@" + (d->registrar.empty() ? st.address : settingHost(d->registrar));
    if (!st.listening)
        return name + ": not available: " + st.problem;
    std::string state;
    // What REGISTER goes over: the line's transport unless the URI says otherwise.
    const std::string over =
        " over " + uriTransport(settingUri(d->registrar, transportName(d->transport)));
    switch (st.registration) {
    case devicestatus::reg::none:
        state = "no registrar";
        break;
    case devicestatus::reg::registering:
        state = "registering at " + d->registrar + over;
        break;
    case devicestatus::reg::registered:
        state = "registered at " + d->registrar + over;
        break;
    case devicestatus::reg::failed:
        state = "not registered at " + d->registrar + over + ": " + st.problem;
        break;
    }
    std::string where = st.address;
    if (d->bind.host == "0.0.0.0" || d->bind.host == "::")
        where = "every interface, port " + where.substr(where.rfind(':') + 1);
    return name + ": " + state + " (listens on " + where + ", " + transportName(d->transport) + ")";
}

} // namespace platform::sip
