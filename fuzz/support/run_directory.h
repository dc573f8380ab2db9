// A directory on a memory file system for the files one fuzzing run reads
// and writes: made on first use, removed with its files when the run exits.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace fuzzing {

// /dev/shm/dqtest-fuzz-NAME-XXXXXX; the first call's name holds.
inline const std::filesystem::path& runDirectory(const char* name) {
    static std::filesystem::path directory;
    // The path is made before the removal is registered, so it still
    // stands when the removal runs at exit.
    static const bool made = [name] {
        std::string pattern = std::string("/dev/shm/dqtest-fuzz-") + name + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        directory = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(directory, ignored);
        });
        return true;
    }();
    static_cast<void>(made);
    return directory;
}

}  // namespace fuzzing
