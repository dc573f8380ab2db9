// COM port names as the station writes them, shared by every platform's
// mapping of a name to its device: "COMn" with n from 1 to 999, without
// leading zeros, and one trailing colon allowed ("COM2:").
#pragma once

#include <optional>
#include <string_view>

namespace platform {

// n of "COMn" or "COMn:"; nullopt for any other name.
std::optional<unsigned> comPortNumber(std::wstring_view name);

}  // namespace platform
