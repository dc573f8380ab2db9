// A simulated Z6's flash as z6sim saved it in its state directory (the
// 4 MB image, z6/state_store.h), read region by region after the device
// has gone, and the text records the station keeps there.
#pragma once

#include "z6/state_store.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

inline std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SavedFlash {
public:
    static constexpr std::size_t kSize = 4u * 1024 * 1024;

    explicit SavedFlash(const std::filesystem::path& stateDir)
        : bytes_(readFileBytes(stateDir / z6::kFlashImageFile)), saved_(bytes_.size() == kSize) {
        bytes_.resize(kSize, 0xFF);  // what is not there reads erased, never past the end
    }
    // Whether z6sim saved a whole image there.
    bool saved() const { return saved_; }
    std::vector<std::uint8_t> at(std::uint32_t address, std::size_t length) const {
        return std::vector<std::uint8_t>(bytes_.begin() + address, bytes_.begin() + address + length);
    }
    bool erased(std::uint32_t address, std::size_t length) const {
        return std::all_of(bytes_.begin() + address, bytes_.begin() + address + length,
                           [](std::uint8_t b) { return b == 0xFF; });
    }

private:
    std::vector<std::uint8_t> bytes_;
    bool saved_;
};

// The text of a record (ASCII, NUL-terminated) that starts at bytes;
// nullopt when erased flash (0xFF) comes before its end: a record cut short.
inline std::optional<std::string> recordText(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) {
        if (b == 0) return text;
        if (b == 0xFF) return std::nullopt;
        text += static_cast<char>(b);
    }
    return std::nullopt;
}

}  // namespace e2e
