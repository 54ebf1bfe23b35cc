// Playing sound files to a caller. Every sound a script plays passes through
// the telephone-band high-pass filter (cut-off 350 Hz) before the line
// converts it to its 8000 Hz mono 16-bit format; line::play itself does not
// filter. The line operations of the call audio are declared in line.h.
#pragma once

namespace telephony {

class line;

// The cut-off frequency of the telephone filter, in Hz.
inline constexpr int telephoneFilterHz = 350;

// Plays the WAV file at `path` on `ln` through the telephone filter. A file
// that cannot be opened completes at once (playcomplete). Nothing when `ln`
// is null. For greetings and other sounds that many calls play: the line form
// is kept in the lines' sound cache (soundcache.h) while the file is unchanged.
void playPath(line* ln, const char* path);

// Plays the prompt `name` from the program directory (szCurrentDirectory +
// "/" + name) the same way.
void playFile(line* ln, const char* name);

// Plays a message file at `path` as playPath does, but without keeping its
// line form: a message is played once or twice and would only take the
// greetings' place in the cache.
void playMessage(line* ln, const char* path);

} // namespace telephony
