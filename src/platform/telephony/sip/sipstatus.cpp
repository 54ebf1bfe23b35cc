#include "platform/telephony/sip/sipstatus.h"

#include "platform/telephony/sip/sipaddress.h"

#include <cctype>
#include <string_view>

namespace platform::sip {

std::string deviceLabel(const sipprovider& provider, std::uint32_t device) {
    const sipdevice* d = provider.deviceSettings(device);
    if (!d)
        return "device " + std::to_string(device);
    if (!d->name.empty())
        return d->name;
    devicestatus st = provider.deviceStatus(device);
    return d->user + "@" + (d->registrar.empty() ? st.address : settingHost(d->registrar));
}

std::string registrationTrouble(const std::string& problem) {
    constexpr std::string_view failed = "registration failed: ";
    std::string_view p = problem;
    if (p.substr(0, failed.size()) != failed)
        return problem.empty() ? std::string("not registered") : problem;
    std::string_view rest = p.substr(failed.size());
    // A SIP answer: "NNN Reason"; anything else is a transport error.
    if (rest.size() < 3 || !std::isdigit(static_cast<unsigned char>(rest[0])) ||
        !std::isdigit(static_cast<unsigned char>(rest[1])) ||
        !std::isdigit(static_cast<unsigned char>(rest[2])))
        return problem;
    int code = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
    std::string reason(rest.size() > 4 ? rest.substr(4) : std::string_view());
    const std::string tail = " (" + std::to_string(code) + ")";
    switch (code) {
    case 401:
    case 407:
        return "registration refused: wrong user name or password" + tail;
    case 403:
        return "registration refused: the registrar does not allow this user" + tail;
    case 404:
        return "registration refused: the registrar does not know this user" + tail;
    case 408:
    case 480:
    case 503:
    case 504:
        return "registration failed: the registrar is not reachable now" + tail;
    default:
        break;
    }
    if (reason.empty())
        reason = "the registrar said no";
    return "registration refused: " + reason + tail;
}

std::string deviceTrouble(const sipprovider& provider, std::uint32_t device) {
    const sipdevice* d = provider.deviceSettings(device);
    if (!d)
        return "cannot take calls: the line device does not exist";
    devicestatus st = provider.deviceStatus(device);
    if (!st.listening)
        return "cannot take calls: " +
               (st.problem.empty() ? std::string("not set up") : st.problem);
    if (st.registration == devicestatus::reg::failed)
        return registrationTrouble(st.problem);
    return {};
}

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
        state = "not registered at " + d->registrar + over + ": " + registrationTrouble(st.problem);
        break;
    }
    std::string where = st.address;
    if (d->bind.host == "0.0.0.0" || d->bind.host == "::")
        where = "every interface, port " + where.substr(where.rfind(':') + 1);
    return name + ": " + state + " (listens on " + where + ", " + transportName(d->transport) + ")";
}

} // namespace platform::sip
