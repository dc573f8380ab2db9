#include "steps/network/station_config.h"

#include "sequencer/text.h"
#include "steps/network/text_file_lines.h"

#include <cstdlib>
#include <cstring>

ConfigEntry configTable[kConfigEntries] = {};

namespace {

// A decimal integer at the start of text, 0 when there is none; out-of-range
// values saturate instead of overflowing.
long leadingInteger(const char* text) { return std::strtol(text, nullptr, 10); }

// a.b.c.d as a·2^24 + b·2^16 + c·2^8 + d; each part is ORed in after a shift
// of 8 bits, so a part beyond 255 spills into the part before it.
double dottedAddress(const char* text) {
    std::uint32_t number = 0;
    for (const char* part = text;; ++part) {
        number = number << 8 | static_cast<std::uint32_t>(leadingInteger(part));
        part = std::strchr(part, '.');
        if (part == nullptr) break;
    }
    return number;
}

std::size_t dotsIn(const char* text) {
    std::size_t dots = 0;
    for (const char* c = text; *c != '\0'; ++c)
        if (*c == '.') ++dots;
    return dots;
}

// Hexadecimal values ("0x1F") have no number; three dots make an IPv4
// address; anything else is the leading floating-point number, 0 if none.
double valueOf(const char* text) {
    if (text[0] != '\0' && text[1] == 'x') return 0.0;
    if (dotsIn(text) == 3) return dottedAddress(text);
    return std::strtod(text, nullptr);
}

void store(ConfigEntry& entry, const char* line) {
    entry = {};
    const char* colon = std::strchr(line, ':');
    if (colon == nullptr) {  // the whole line is its key; it matches no required one
        text::copy(entry.key, line);
        return;
    }
    const std::size_t keyLength = static_cast<std::size_t>(colon - line);
    std::memcpy(entry.key, line, keyLength);  // shorter than the line buffer, so it fits
    entry.key[keyLength] = '\0';
    text::copy(entry.text, colon + 1);
    entry.value = valueOf(entry.text);
}

const ConfigEntry* find(const char* key) {
    for (const ConfigEntry& entry : configTable)
        if (std::strcmp(entry.key, key) == 0) return &entry;
    return nullptr;
}

}  // namespace

std::int32_t loadConfig(std::int32_t& linesStored) {
    linesStored = 0;
    for (ConfigEntry& entry : configTable) entry = {};
    TextFileLines file(kStationConfigFile);
    if (!file.opened()) return 1;
    for (ConfigEntry& entry : configTable) {
        char line[kConfigTextSize];
        bool endReached = false;
        file.readLine(line, sizeof line, endReached);
        // A last line without its line feed is not stored.
        if (endReached) break;
        store(entry, line);
        ++linesStored;
    }
    return 0;
}

std::int32_t lookUpConfigText(const char* key, char (&text)[kConfigTextSize]) {
    const ConfigEntry* entry = find(key);
    if (entry == nullptr) return 1;
    text::copy(text, entry->text);
    return 0;
}

std::int32_t lookUpConfigNumber(const char* key, double& value) {
    const ConfigEntry* entry = find(key);
    if (entry == nullptr) return 1;
    value = entry->value;
    return 0;
}
