// The calibration image the device keeps in its flash: the 41 constants as
// single-precision floats, most significant byte first, in table order,
// then zeros to 512 bytes. Erased flash (first byte 0xFF) holds none.
#pragma once

#include "calibration/cal_table.h"
#include "device/flash.h"

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t kCalImageSize = 512;
constexpr std::size_t kCalImageWords = kCalImageSize / 4;

void putCalWord(std::uint8_t (&image)[kCalImageSize], std::size_t j, float value);
float calWord(const std::uint8_t (&image)[kCalImageSize], std::size_t j);
bool calImageBlank(const std::uint8_t (&image)[kCalImageSize]);
