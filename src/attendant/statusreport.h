// The answer to "orukepora --status": what a running attendant is doing, in
// lines of text for a person or a script.
//
//     answer mode: on
//     line 0: Office line: registered at pbx.example.org
//     line 1: kepora@192.0.2.10:5062: listens on 192.0.2.10:5062 (udp)
//     trouble: Line 1 (201@pbx.example.org): registration refused: wrong user
//       name or password (401)          (one line)
//     call on line 0: 5551234, 12 s, recording
//     messages: 3 (new since they were last listened to: yes)
//
// Loop thread (reads the settings and the store).
#pragma once

#include <functional>
#include <string>

namespace attendant {

class attendant;

// A "trouble:" line follows for each line that cannot take calls
// (attendant::lineTroubles), the text the window and the tray show.
// `lineState` tells one line device's name and state ("name: state").
std::string statusReport(const attendant& att, const std::function<std::string(int)>& lineState);

} // namespace attendant
