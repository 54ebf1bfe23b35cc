// The call log: one text file per month in the program directory,
// "log" + month (01-12) + two-digit year + ".txt" (February 2013:
// log0213.txt), lines ending in CR LF. Two kinds of line:
//   a new message:    the first 77 characters of its info text
//   an unanswered call (rang while answering was off):
//                     "YY-MM-DD hh:mm <caller> [Answer Mode Off]"
// The log only grows. A line that cannot be written is dropped (false).
//
// Usage:
//     messages::logMessage(id);                             // main window
//     messages::logUnansweredCall(clock, callerText);        // ring count 1
#pragma once

#include <string>
#include <string_view>

#include "messages/msgid.h"

namespace platform {
class clock;
}

namespace messages {

// "log%.2i%.2i.txt" of month and year % 100, and its path.
std::string logName(int year, int month);
std::string logPath(int year, int month);

// Appends `line` + CR LF to the log at `path`, creating it when needed.
bool appendLogLine(std::string_view path, std::string_view line);

// The message line of message `id`: the first 77 characters of its record,
// into the log of the id's month. False (no line) when the record cannot be
// read or the log cannot be written.
bool logMessage(msgid id);

// The unanswered-call line, into the log of the current month.
std::string unansweredLine(const platform::clock& clk, std::string_view callerText);
bool logUnansweredCall(const platform::clock& clk, std::string_view callerText);

} // namespace messages
