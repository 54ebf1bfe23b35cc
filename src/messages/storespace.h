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

#include <string>

namespace messages {

// Minutes of recording kept free, and the bytes they take at 8000 Hz mono
// 16-bit (16000 bytes a second).
inline constexpr long long lowSpaceMinutes = 5;
inline constexpr long long lowSpaceBytes = lowSpaceMinutes * 60 * 16000;

// Whether there is room to record a message now. Logs each change between
// room and no room once. Free space that cannot be found counts as room.
bool roomToRecord();

// For a window's status line: empty while there is room, else a short
// text saying that calls are not recorded for lack of disk space.
std::string statusText();

// Whether the program directory can take new files; logs a clear line
// when it cannot (a read-only folder or file system). For the start.
bool checkStoreWritable();

} // namespace messages
