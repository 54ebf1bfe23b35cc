// The observer through which the sound-card recorder (sndrec) reports its
// progress. Every operation has an empty default; an observer overrides what
// it shows. Called on the loop thread from inside the recorder's handlers; an
// observer may call sndrec::stop() from any of them.
#pragma once

#include "gen/gensnd.h"

class sndinntf {
public:
    virtual ~sndinntf() = default;

    // Sound has started: recording proper begins.
    virtual void sintf_rec() {}
    // Armed and waiting for sound.
    virtual void sintf_wait() {}
    // Stopped; the sink has been finished and destroyed.
    virtual void sintf_stop() {}
    // Progress: the recorded time (1/16384 s) and the peak levels of the last
    // buffer; (0, -127/-127) when the recorder arms and when it stops.
    virtual void sintf_time(sndtime time, levdbstereo levels) {
        (void)time;
        (void)levels;
    }
};
