#include "platform/posix/com_port_path.h"

#include "platform/com_port_name.h"

#include <cstdlib>

namespace platform {

std::optional<std::string> comPortPath(std::wstring_view name, const std::string& comDir) {
    const std::optional<unsigned> number = comPortNumber(name);
    if (!number) return std::nullopt;
    if (!comDir.empty()) return comDir + "/COM" + std::to_string(*number);
    return "/dev/ttyS" + std::to_string(*number - 1);
}

std::optional<std::string> comPortPath(std::wstring_view name) {
    const char* dir = std::getenv(kComDirVariable);
    return comPortPath(name, dir != nullptr ? dir : "");
}

}  // namespace platform
