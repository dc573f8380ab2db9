#include "meter/com_link.h"

#include <unistd.h>

#include <system_error>

namespace metersim {

namespace fs = std::filesystem;

namespace {

bool linksTo(const fs::path& link, const std::string& target) {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(link, error)) && fs::read_symlink(link, error).string() == target &&
           !error;
}

}  // namespace

ComLink::ComLink(const fs::path& dir, const std::string& target) : path_(dir / kMeterComName), target_(target) {
    fs::create_directories(dir);
    const fs::file_status there = fs::symlink_status(path_);
    if (fs::exists(there) && !fs::is_symlink(there)) {
        throw fs::filesystem_error("not a link, left alone", path_, std::make_error_code(std::errc::file_exists));
    }
    // Made beside it and renamed over it, so that the name is never missing
    // while another meter's link is replaced.
    const fs::path fresh = dir / ("." + std::string(kMeterComName) + "." + std::to_string(::getpid()));
    std::error_code ignored;
    fs::remove(fresh, ignored);
    fs::create_symlink(target_, fresh);
    try {
        fs::rename(fresh, path_);
    } catch (const fs::filesystem_error&) {
        fs::remove(fresh, ignored);
        throw;
    }
}

ComLink::~ComLink() {
    std::error_code ignored;
    if (linksTo(path_, target_)) fs::remove(path_, ignored);
}

bool removeMeterLink(const fs::path& dir) {
    const fs::path link = dir / kMeterComName;
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(link, error))) return false;
    const std::string target = fs::read_symlink(link, error).string();
    if (error || target.rfind("/dev/pts/", 0) != 0) return false;
    return fs::remove(link, error);
}

}  // namespace metersim
