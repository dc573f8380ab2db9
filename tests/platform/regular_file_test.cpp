// Opening only regular files: what else a name may lead to is refused
// without an open that waits.
#include "platform/regular_file.h"
#include "support/blocking_fifo.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using testing_support::TempDir;

// What a name reads as through openRegularFile; nullopt when not opened.
std::optional<std::string> readThrough(const std::string& path) {
    // Null means no file was opened; otherwise the caller owns the FILE and closes it below.
    std::FILE* file = platform::openRegularFile(path.c_str());
    if (file == nullptr) return std::nullopt;
    std::string text;
    char buffer[64];
    // Reads 64 bytes at a time until fread returns 0, at end of file or on an error.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    return text;
}

TEST(RegularFile, OnlyARegularFileOpensAndNothingWaits) {
    TempDir dir("regular-file");
    dir.write("file.cfg", "SSID:x\n");
    std::filesystem::create_directory(dir.path() / "directory.cfg");
    struct Case {
        const char* what;
        std::string path;
        std::optional<std::string> read;
    };
    // The directory has the same .cfg ending as the file, so only the file's type, not its name,
    // can tell them apart.
    std::vector<Case> cases = {
        {"a regular file", (dir.path() / "file.cfg").string(), "SSID:x\n"},
        {"a missing name", (dir.path() / "missing.cfg").string(), std::nullopt},
        {"a directory", (dir.path() / "directory.cfg").string(), std::nullopt},
#ifdef _WIN32
        {"a device", "NUL", std::nullopt},
#else
        {"a device", "/dev/null", std::nullopt},
        {"a link to a regular file", (dir.path() / "link.cfg").string(), "SSID:x\n"},
        {"a FIFO", (dir.path() / "fifo.cfg").string(), std::nullopt},
#endif
    };
#ifndef _WIN32
    // The link to the regular file is expected to open and read the target's text.
    std::filesystem::create_symlink(dir.path() / "file.cfg", dir.path() / "link.cfg");
    const testing_support::BlockingFifo fifo(dir.path() / "fifo.cfg");
#endif
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(readThrough(c.path), c.read) << c.what;
        // Each case must finish within a second; under POSIX, opening a FIFO for reading with no
        // writer blocks, so an open that does not check the type first would stall here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.what;
    }
#ifndef _WIN32
    EXPECT_FALSE(fifo.rescued()) << "a reader opened the FIFO and waited";
#endif
}

}  // namespace
