// Where a program finds the meter by its COM name: DIR/COM1, a symbolic
// link to the meter's pseudo-terminal, in the directory the station's
// DQTEST_COM_DIR names.
#pragma once

#include <filesystem>
#include <string>

namespace metersim {

inline constexpr const char* kMeterComName = "COM1";

class ComLink {
public:
    // Makes dir when it is missing and dir/COM1 a link to target, replacing
    // a link there (never anything else). Throws std::filesystem::filesystem_error.
    ComLink(const std::filesystem::path& dir, const std::string& target);
    // Removes the link, unless it points elsewhere by now.
    ~ComLink();
    ComLink(const ComLink&) = delete;
    ComLink& operator=(const ComLink&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::string target_;
};

// Removes dir/COM1 when it is a link into /dev/pts, as a meter left it, so
// that the port is missing. True when there was one.
bool removeMeterLink(const std::filesystem::path& dir);

}  // namespace metersim
