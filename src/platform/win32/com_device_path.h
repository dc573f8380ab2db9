// Where a COM name leads on Windows: COMn is the device \\.\COMn, a form
// that also reaches ports above COM9. A name that is no COM name leads
// nowhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// "COM1" or "COM1:" (one trailing colon is allowed); nullopt for any other name.
std::optional<std::wstring> comDevicePath(std::wstring_view name);

}  // namespace platform
