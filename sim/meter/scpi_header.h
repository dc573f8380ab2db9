// Header patterns of the meter's command tree, written as the manual writes
// them with one change: each optional keyword is bracketed on its own
// between the colons, "[SENSe]:VOLTage:[DC]:NPLCycles". A keyword is given
// in its long form or its short form (its upper-case part: NPLC), in any
// case; common commands ("*IDN") match as they are spelt, in any case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace metersim {

// Whether given (one keyword as sent) names the pattern's keyword.
bool keywordMatches(std::string_view given, std::string_view pattern);

// Whether the keywords of a command name the header pattern.
bool headerMatches(const std::vector<std::string>& keywords, std::string_view pattern);

}  // namespace metersim
