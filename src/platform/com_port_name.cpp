#include "platform/com_port_name.h"

namespace platform {

std::optional<unsigned> comPortNumber(std::wstring_view name) {
    if (!name.empty() && name.back() == L':') name.remove_suffix(1);
    constexpr std::wstring_view kPrefix = L"COM";
    if (name.size() <= kPrefix.size() || name.size() > kPrefix.size() + 3 || name.substr(0, 3) != kPrefix) {
        return std::nullopt;
    }
    unsigned number = 0;
    for (const wchar_t digit : name.substr(kPrefix.size())) {
        if (digit < L'0' || digit > L'9') return std::nullopt;
        number = number * 10 + static_cast<unsigned>(digit - L'0');
    }
    if (number == 0 || name[kPrefix.size()] == L'0') return std::nullopt;
    return number;
}

}  // namespace platform
