/*
 * Builds a COM name's Windows device path from the port number that comPortNumber reads out of the
 * name.
 */
#include "platform/win32/com_device_path.h"

#include "platform/com_port_name.h"

namespace platform {

std::optional<std::wstring> comDevicePath(std::wstring_view name) {
    const std::optional<unsigned> number = comPortNumber(name);
    if (!number) return std::nullopt;
    // A number of 12 gives \\.\COM12.
    return L"\\\\.\\COM" + std::to_wstring(*number);
}

}  // namespace platform
