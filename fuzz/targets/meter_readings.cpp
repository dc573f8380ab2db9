// The station's bench meter driver (Meter): its identification read at
// Init, and the readings of a READ? that GetReadings collects and parses.
//
// Input: the identification reply and the calibration text (16-bit length
// each), the number of samples asked for (a byte, as a signed number), then
// the pieces the readings arrive in: a 16-bit delay in milliseconds and a
// 16-bit length each.
//
// Properties: the texts Init keeps are terminated within their buffers and
// Init finds the meter exactly when an identification of ten characters or
// more came; the polls end (done) by the request's time-out at the latest;
// a reading is the number its fifteen characters give, in its place; no
// value past the samples asked for is touched.
#include "byte_reader.h"
#include "fuzz_check.h"
#include "quiet_station.h"
#include "scripted_serial.h"

#include "meter/meter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t kValues = Meter::kMaxSamples + 8;
constexpr std::uint64_t kCanaryBits = 0x7FF4DEADBEEF0001ull;  // a NaN no parse gives

double canary() {
    double value;
    std::memcpy(&value, &kCanaryBits, sizeof value);
    return value;
}

bool isCanary(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits == kCanaryBits;
}

bool sameNumber(double a, double b) {
    return (a != a && b != b) || std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::ByteReader input(data, size);
    const std::string identification = input.textBlock();
    const std::string calibration = input.textBlock();
    const int samples = static_cast<std::int8_t>(input.u8());
    std::vector<fuzzing::ScriptedSerialPorts::Piece> readings;
    std::string sent;
    std::size_t early = 0;  // bytes there at once, which StartRead drains
    std::uint64_t delayMs = 0;
    while (!input.empty() && readings.size() < 64) {
        const std::uint32_t afterMs = input.u16();
        readings.push_back({afterMs, input.textBlock()});
        sent += readings.back().bytes;
        delayMs += afterMs;
        if (delayMs == 0) early = sent.size();
    }

    fuzzing::QuietStation station;
    fuzzing::ScriptedSerialPorts ports(station.clock);
    ports.answer("*IDN?", {{1, identification}});
    ports.answer("CAL:STR?", {{1, calibration}});
    ports.answer("READ?", readings);

    Meter meter;
    const std::int32_t found = meter.Init();
    FUZZ_CHECK(std::memchr(meter.idn, '\0', sizeof meter.idn) != nullptr, "identification not terminated");
    FUZZ_CHECK(std::memchr(meter.calString, '\0', sizeof meter.calString) != nullptr, "calibration not terminated");
    // Each of three attempts reads what arrived, up to 199 bytes, after
    // asking for the identification and again for the calibration text.
    bool identified = false;
    std::string waiting;
    for (int attempt = 0; attempt < 3 && !identified; ++attempt) {
        waiting += identification;
        const std::string idn = waiting.substr(0, Meter::kTextSize - 1);
        waiting.erase(0, idn.size());
        waiting += calibration;
        waiting.erase(0, Meter::kTextSize - 1);
        identified = std::strlen(idn.c_str()) >= 10;
    }
    FUZZ_CHECK((found == Meter::kFound) == identified, "Init gave %d", found);
    // What StartRead finds waiting (left over, or there at once) it drains.
    std::string stream = waiting + sent;
    stream.erase(0, std::min<std::size_t>(waiting.size() + early, Meter::kReplySize - 1));
    if (found != Meter::kFound) {
        meter.Release();
        return 0;
    }

    meter.Config(0);
    meter.SetNumSamples(samples);
    const int asked = samples > Meter::kMaxSamples ? Meter::kMaxSamples : samples;
    FUZZ_CHECK(meter.numSamples == asked, "%d samples kept of %d", meter.numSamples, samples);
    meter.StartRead();

    double values[kValues];
    for (double& v : values) v = canary();
    int done = 0;
    int polls = 0;
    const std::uint64_t startMs = station.clock.elapsedMs();
    for (; polls < 10000 && !done; ++polls) {
        meter.GetReadings(values, done);
        if (!done) station.clock.sleepMs(25);
    }
    FUZZ_CHECK(done, "still polling after %d polls", polls);
    FUZZ_CHECK(station.clock.elapsedMs() - startMs <= 1000 * (Meter::kRequestTimeoutSeconds + 2),
               "polled for %llu ms", static_cast<unsigned long long>(station.clock.elapsedMs() - startMs));
    FUZZ_CHECK(std::memchr(meter.reply, '\0', sizeof meter.reply) != nullptr, "reply not terminated");

    const int wanted = asked > 0 ? asked : 0;
    for (std::size_t i = static_cast<std::size_t>(wanted); i < kValues; ++i)
        FUZZ_CHECK(isCanary(values[i]), "value %zu written, %d asked for", i, asked);
    if (!meter.requestTimedOut() && wanted > 0) {
        // The readings are the first bytes that arrived after the request.
        for (int i = 0; i < wanted; ++i) {
            if (isCanary(values[i])) continue;  // not as many as asked for came
            char field[16] = {};
            if (stream.size() >= static_cast<std::size_t>(16 * i)) stream.copy(field, 15, 16 * static_cast<std::size_t>(i));
            FUZZ_CHECK(sameNumber(values[i], std::strtod(field, nullptr)), "reading %d is %g, its text %s", i, values[i],
                       field);
        }
    }
    meter.Release();
    return 0;
}
