// On Windows: a directory is refused by its attributes before anything is
// opened; what the open reached must be a disk file (GetFileType), not a
// pipe or a character device such as CON, NUL or a COM port, which the
// names of the old devices reach in any directory. The path is ANSI text,
// as the C library's opens take it; the file is shared as theirs is.
#include "platform/regular_file.h"

#include "platform/win32/windows_api.h"

#include <fcntl.h>
#include <io.h>

namespace platform {

std::FILE* openRegularFile(const char* path) {
    const DWORD attributes = ::GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return nullptr;
    const HANDLE handle = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, "rb");
    if (file == nullptr) ::_close(fd);  // closes the handle too
    return file;
}

}  // namespace platform
