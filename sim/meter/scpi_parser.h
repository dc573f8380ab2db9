// SCPI commands as the meter reads them from one line. The line splits at
// ";" into commands, each a header and its parameters split at ",". A
// header's keywords are separated by ":"; a leading ":" starts at the root,
// and a header without one continues at the level where the line's
// previous command ended ("SYST:LOC;REM" is SYST:LOC and SYST:REM). Common
// commands ("*IDN?") leave the level as it is. Quoted strings are kept
// whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace metersim {

struct ScpiCommand {
    std::vector<std::string> keywords;  // from the root, as given; a common command's one: "*IDN"
    bool common = false;
    bool query = false;                   // the header ended in "?"
    std::vector<std::string> parameters;  // without the blanks around them
    bool malformed = false;               // an empty keyword, or a character no header holds
};

// The commands of one line, without its line end. Empty commands (";;", a
// final ";") are left out.
std::vector<ScpiCommand> parseLine(std::string_view line);

}  // namespace metersim
