/*
 * Packs the calibration constants into and out of the flash image as big-endian float words, one
 * word per table index.
 */
#include "calibration/cal_image.h"

#include <bit>

void putCalWord(std::uint8_t (&image)[kCalImageSize], std::size_t j, float value) {
    if (j >= kCalImageWords) return;
    const auto bits = std::bit_cast<std::uint32_t>(value);
    // Byte b takes the bits from 24-8b upward, so 1.0f (0x3F800000) becomes the bytes 3F 80 00 00.
    for (std::size_t b = 0; b < 4; ++b) image[4 * j + b] = static_cast<std::uint8_t>(bits >> (24 - 8 * b));
}

float calWord(const std::uint8_t (&image)[kCalImageSize], std::size_t j) {
    if (j >= kCalImageWords) return 0.0f;
    std::uint32_t bits = 0;
    for (std::size_t b = 0; b < 4; ++b) bits = bits << 8 | image[4 * j + b];
    return std::bit_cast<float>(bits);
}

bool calImageBlank(const std::uint8_t (&image)[kCalImageSize]) { return image[0] == 0xFF; }
