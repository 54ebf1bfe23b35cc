// Room for recordings in the message store (the program directory).
//
// A message is recorded only while the program directory's file system has
// at least lowSpaceBytes free: a few minutes of recording at the line's
// rate. Below that, calls are still answered and greeted but not recorded,
// and a line in the log (and statusText() for a window) says so; recording
// resumes by itself at the first call that finds the room back. A
// recording that runs out of room after all ends where its write failed
// (gen/wavfile.h).
//
// Usage:
//     if (!messages::roomToRecord()) goodbye();   // before the record tone
//     window.showStatus(messages::statusText());
//
// Loop thread only.
#pragma once

#include <functional>
#include <string>

namespace messages {

// Minutes of recording kept free, and the bytes they take at 8000 Hz mono
// 16-bit (16000 bytes a second).
inline constexpr long long lowSpaceMinutes = 5;
inline constexpr long long lowSpaceBytes = lowSpaceMinutes * 60 * 16000;

// Whether there is room to record a message now. Logs each change between
// room and no room once. Free space that cannot be found counts as room.
bool roomToRecord();

// For a window's status line: empty while there is room and recordings can
// be created, else a short text saying that calls are not recorded and why.
std::string statusText();

// A call found that its recording cannot be created (`why`: the system's
// reason, e.g. "Read-only file system", "Too many open files"): calls are
// then greeted and hung up without the tone, as when space is low. The
// change is logged once and told to the listener (the owner's mail);
// noteRecordingWorks() at the next call that can record ends it (logged
// once too).
void noteRecordFault(const std::string& why);
void noteRecordingWorks();
// The reason of the fault in force, empty while recordings can be created.
const std::string& recordFault();
// Called (loop thread) with the log's text each time a fault begins; one
// listener, replaced by the next; empty to remove it.
void setRecordFaultListener(std::function<void(const std::string& text)> listener);

// Whether the program directory can take new files; logs a clear line
// when it cannot (a read-only folder or file system). For the start.
bool checkStoreWritable();

} // namespace messages
