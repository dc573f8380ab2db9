// The station's configuration file loader (loadConfig), on any bytes in
// DQTestZ6.cfg, and the lookups and conversions the network steps make of
// what it loaded.
//
// Properties: at most 32 entries, one per line of at most 127 characters (a
// CR before the line feed dropped); a last line without its line feed is
// not stored; each entry's key is its line up to the first ':' and its text
// the rest, both terminated within their buffers; a dotted address of four
// parts up to 255 is its 32-bit number, a plain number its value, a
// hexadecimal one 0; a lookup finds the first entry with its key.
#include "fuzz_check.h"
#include "run_directory.h"

#include "device/mbfb.h"
#include "steps/network/station_config.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The lines as the loader reads them.
std::vector<std::string> linesOf(const std::string& file) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    const auto next = [&]() -> int {
        if (at >= file.size()) return EOF;
        const char c = file[at++];
        if (c == '\r' && at < file.size() && file[at] == '\n') return file[at++];
        return static_cast<unsigned char>(c);
    };
    while (lines.size() < kConfigEntries) {
        std::string line;
        bool end = false;
        while (line.size() + 1 < kConfigTextSize) {
            const int c = next();
            if (c == EOF) {
                end = true;
                break;
            }
            line += static_cast<char>(c);
            if (c == '\n') break;
        }
        if (end) break;
        lines.push_back(line);
    }
    return lines;
}

// a.b.c.d with each part 0 to 255 in decimal digits, then a line feed.
bool dottedQuad(const char* text, std::uint32_t& address) {
    unsigned parts[4];
    char end[3] = {};
    int consumed = 0;
    if (std::sscanf(text, "%3u.%3u.%3u.%3u%n", &parts[0], &parts[1], &parts[2], &parts[3], &consumed) != 4) return false;
    for (const char* c = text; c < text + consumed; ++c)
        if (!(*c >= '0' && *c <= '9') && *c != '.') return false;
    std::strncpy(end, text + consumed, 2);
    if (std::strcmp(end, "\n") != 0) return false;
    address = 0;
    for (unsigned part : parts) {
        if (part > 255) return false;
        address = address << 8 | part;
    }
    return true;
}

// The loader reads its file from the working directory.
void enterRunDirectory() {
    static const bool entered = ::chdir(fuzzing::runDirectory("config").c_str()) == 0;
    if (!entered) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    enterRunDirectory();
    const std::string file(reinterpret_cast<const char*>(data), size);
    {
        std::FILE* out = std::fopen(kStationConfigFile, "wb");
        FUZZ_CHECK(out != nullptr, "cannot write the configuration file");
        std::fwrite(data, 1, size, out);
        std::fclose(out);
    }
    std::int32_t stored = -1;
    FUZZ_CHECK(loadConfig(stored) == 0, "the file was not read");
    const std::vector<std::string> lines = linesOf(file);
    FUZZ_CHECK(stored == static_cast<std::int32_t>(lines.size()), "%d entries stored, %zu lines", stored, lines.size());

    for (std::size_t i = 0; i < kConfigEntries; ++i) {
        const ConfigEntry& entry = configTable[i];
        FUZZ_CHECK(std::memchr(entry.key, '\0', kConfigTextSize) && std::memchr(entry.text, '\0', kConfigTextSize),
                   "entry %zu not terminated", i);
        if (i >= lines.size()) {
            FUZZ_CHECK(entry.key[0] == '\0' && entry.text[0] == '\0' && entry.value == 0.0, "entry %zu past the lines", i);
            continue;
        }
        const std::string line = lines[i].c_str();  // up to a NUL, as the loader sees it
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            FUZZ_CHECK(line == entry.key && entry.text[0] == '\0', "line %zu without ':' kept wrongly", i);
            continue;
        }
        FUZZ_CHECK(line.substr(0, colon) == entry.key, "line %zu: key \"%s\"", i, entry.key);
        FUZZ_CHECK(line.substr(colon + 1) == entry.text, "line %zu: text \"%s\"", i, entry.text);
        std::uint32_t address = 0;
        if (entry.text[0] != '\0' && entry.text[1] == 'x') {
            FUZZ_CHECK(entry.value == 0.0, "line %zu: a hexadecimal value is %g", i, entry.value);
        } else if (dottedQuad(entry.text, address)) {
            FUZZ_CHECK(entry.value == address, "line %zu: address %u is %.0f", i, address, entry.value);
        }
        // What the WiFi and Ethernet steps make of a value.
        truncateToU32(entry.value);
        static_cast<void>(static_cast<std::uint16_t>(truncateToU32(entry.value)));

        double value = -1.0;
        char text[kConfigTextSize];
        FUZZ_CHECK(lookUpConfigNumber(entry.key, value) == 0 && lookUpConfigText(entry.key, text) == 0,
                   "key of line %zu not found", i);
        for (std::size_t j = 0; j < i; ++j) {
            if (std::strcmp(configTable[j].key, entry.key) == 0) {
                FUZZ_CHECK(std::strcmp(text, configTable[j].text) == 0, "line %zu: not the first entry found", i);
                break;
            }
        }
    }
    return 0;
}
