// Directory search on Windows with FindFirstFileW, FindNextFileW and
// FindClose. Paths are 8-bit text in the ANSI code page, the one the C
// library's file opens take, so that a name found here opens there; they
// are converted to and from the wide names of the search.
//
// Entries come sorted by name, as on POSIX, so that a listing (and the file
// a prefix search picks) does not depend on the file system: NTFS returns
// names nearly so, FAT and others in the order they were made. An entry
// with the directory attribute is a directory, also when it is a link or a
// junction. A search's identity is its directory's volume and file index,
// which lets a listing pass over a directory reached again through a link.
#include "platform/directory.h"
#include "platform/listed_directory.h"

#include "platform/win32/windows_api.h"

#include <algorithm>
#include <string>

namespace platform {
namespace {

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

std::string narrow(const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string result(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.resize(static_cast<std::size_t>(size) - 1);  // without the terminating NUL
    return result;
}

bool isDirectory(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string identityOf(const std::wstring& directory) {
    // No access asked: only the file's information is read.
    const HANDLE handle = ::CreateFileW(directory.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = ::GetFileInformationByHandle(handle, &information) != 0;
    ::CloseHandle(handle);
    if (!known) return {};
    const unsigned long long index =
        static_cast<unsigned long long>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
    return std::to_string(information.dwVolumeSerialNumber) + ':' + std::to_string(index);
}

}  // namespace

char pathSeparator() { return '\\'; }

std::unique_ptr<DirectorySearch> searchDirectory(const std::string& directory, const std::string& mask) {
    const std::wstring wideDirectory = wide(directory);
    const std::wstring pattern = wideDirectory + L'\\' + wide(mask);
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    std::vector<DirectoryEntry> entries;
    bool readFailed = false;
    if (search == INVALID_HANDLE_VALUE) {
        // Nothing matches the mask: a directory without such entries, when
        // it is one (a drive's root has no "." to match "*").
        if (::GetLastError() != ERROR_FILE_NOT_FOUND || !isDirectory(wideDirectory)) return nullptr;
    } else {
        do {
            entries.push_back({narrow(found.cFileName), (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
        } while (::FindNextFileW(search, &found));
        readFailed = ::GetLastError() != ERROR_NO_MORE_FILES;
        ::FindClose(search);
    }
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    return std::make_unique<ListedDirectorySearch>(std::move(entries), readFailed, identityOf(wideDirectory));
}

}  // namespace platform
