// The file backend: wave devices for tests and for machines without sound.
//
// The output device plays into a WAV file, the input device records from one,
// both in real time as the loop tells it: a timer of the loop moves the
// audio every 10 ms by the time that has passed (eventloop::now()), so under
// the virtual-time loop they run in virtual time and tests are exact.
//
// Output: each open creates (truncates) the file as PCM in the opened format
// and appends the audio as it is played; the header's sizes are written when
// the handle closes and every second meanwhile. Only audio is written: time
// spent paused or with nothing queued leaves no silence in the file.
// Input: each open reads the file from its start (PCM 8 or 16 bits, one or two
// channels, converted to the opened format: channels mixed or copied, bits
// widened or narrowed, rate by nearest frame); after its end, silence. A file
// that cannot be read gives silence, with one log line.
//
// One handle at a time per device (a second open gives allocated).
#pragma once

#include "platform/eventloop/eventloop.h"
#include "platform/wave/wavedevice.h"

#include <memory>
#include <string>

namespace platform {

// Period of the backend's timer.
inline constexpr unsigned fileDeviceTickMs = 10;

std::shared_ptr<wavedevice> makeFileOutputDevice(eventloop& loop, std::string path);
std::shared_ptr<wavedevice> makeFileInputDevice(eventloop& loop, std::string path);

} // namespace platform
