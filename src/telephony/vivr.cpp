// The default behaviour of call scripts.
#include "telephony/vivr.h"

#include "telephony/line.h"

namespace telephony {

vIVR::~vIVR() = default;

bool vIVR::answer(int rings, const char* callerId) {
    (void)rings;
    (void)callerId;
    return true;
}

void vIVR::start() {}

void vIVR::press(char key) {
    (void)key;
}

void vIVR::dialcomplete() {}

void vIVR::playcomplete() {}

void vIVR::timeout(int seconds) {
    // Both tests on every call: a script left idle restarts once at 10 and is
    // hung up from 26 on, every second until the call has ended.
    if (seconds == 10)
        start();
    if (seconds > 25 && callLine)
        callLine->hangUp();
}

void vIVR::recordtime(int seconds) {
    if (seconds > 60 && callLine) {
        callLine->idleSeconds = 0;
        start();
    }
}

void vIVR::busy() {
    if (callLine)
        callLine->hangUp();
}

void vIVR::recordfailed(int recordedSeconds) {
    (void)recordedSeconds;
    if (callLine)
        callLine->hangUp();
}

void vIVR::disconnect() {}

} // namespace telephony
