/*
 * Writes a made-up factory history into a FactoryStore and returns plain records of the same
 * history. Each day, devicesPerDay devices are dealt to the stations in turn. Each device gets a
 * login, a serial and a MAC, then a calibration report and, one second later, a test run. A failed
 * run is followed by a new login and a passing retest ten minutes after it ends. Sequence decides
 * which devices fail and how long runs take, so the same settings give the same records as long as
 * the order of its calls stays the same.
 */
#include "factory_generator.h"

#include "cal_limits.h"
#include "report_line.h"

#include <cstdio>

namespace web_testing {

namespace {

constexpr const char* kSteps[] = {
    "DQtestZ6 Version", "Open Daqora",      "Firmware Version",   "Hardware Version",   "Read Config File",
    "Connect to DQTest Server", "Read Test Jig Info", "Self Diagnostic", "Check SD Card", "Load Recovery Image",
    "Recovery Version", "Serial Number",    "Ethernet MAC",       "Check Calibration",  "Vs and Current",
    "Vmux",             "Startup DAQ Settings", "Device Name",    "Temperature Sensor", "DIO Jig Test",
    "DAC Test",         "WiFi Test",        "Ethernet Test",      "Noise Test",         "Calibrate",
    "AIn Accuracy",     "Manufacturing Info", "Report Calibraion", "Update Calibration Log", "Soft Reset",
};
// 30 names; steps beyond that wrap around to the first.
constexpr int kStepCount = static_cast<int>(sizeof kSteps / sizeof kSteps[0]);

// A small deterministic generator: the same settings give the same factory.
class Sequence {
public:
    // seed * 2654435761u is 32-bit arithmetic and wraps before widening; the + 1 keeps seed 0 from
    // starting at state 0.
    explicit Sequence(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
    // A 64-bit linear congruential step. The result is bits 33 to 63 taken modulo below, so below
    // must not be 0.
    std::uint32_t next(std::uint32_t below) {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>((state_ >> 33) % below);
    }

private:
    std::uint64_t state_;
};

// Fills raw with the body as sent, rows joined by ';', and returns the rows the server is expected
// to keep. The first row holds a ';', so every run has an extra " Pro only" row. The failing
// step's passing row is left out, and its failure row goes last.
std::vector<std::string> rowsOf(int steps, const std::optional<FailureKind>& failure, std::string& raw) {
    std::vector<std::string> rows;
    raw.clear();
    auto add = [&](const std::string& row) {
        raw += (raw.empty() ? "" : ";") + row;
        // The server splits the body at every ';', texts included.
        std::size_t start = 0;
        // A row with no ';' skips the loop and is pushed whole by the line after it.
        for (std::size_t at = row.find(';'); at != std::string::npos; at = row.find(';', start)) {
            rows.push_back(row.substr(start, at - start));
            start = at + 1;
        }
        rows.push_back(row.substr(start));
    };
    add("System Time : Passed : RTC not present; Pro only");
    for (int i = 0; i < steps; ++i) {
        const std::string step = kSteps[i % kStepCount];
        // With steps above 30 a step name repeats.
        if (!failure || failure->step != step) add(step + " : Passed : ok " + std::to_string(i));
    }
    // The Vmux kind's sent text holds a ';' and so makes two rows, the first equal to its details.
    if (failure) add(failure->step + " : " + failure->result + " : " + failure->sent);
    return rows;
}

}  // namespace

const std::vector<FailureKind>& failureKinds() {
    static const std::vector<FailureKind> kinds = {
        {"DAC Test", "Fatal", "DAC0 0x2000 Error: 0.000, ", "DAC0 0x2000 Error: 0.000, "},
        {"DAC Test", "Fatal", "DAC1 0x2000 Error: 0.500, ", "DAC1 0x2000 Error: 0.500, "},
        {"Vmux", "Error", "Vm+: 11.900V; below 12.0V", "Vm+: 11.900V"},
        {"Open Daqora", "Warning", "Daqora Z6 Found : slow", "Daqora Z6 Found : slow"},
    };
    return kinds;
}

GeneratedFactory generateFactory(testserver::FactoryStore& store, const GeneratorSettings& settings) {
    using testserver::AllocationKind;
    Sequence random(settings.seed);
    GeneratedFactory factory;
    const testserver::ValueRange serials{470010002, 480010000};
    const testserver::ValueRange macs{0x0E5D71100000, 0x0E5D71FFFFFF};
    int connection = 0;
    int deviceIndex = 0;
    const std::int64_t workingDay = 18 * 3600;  // devices start from 06:00 on

    auto login = [&](std::uint32_t station, std::int64_t time) {
        // One peer port per login, running from 20000 to 59999 and then wrapping.
        testserver::Origin origin{station, "127.0.0.1:" + std::to_string(20000 + connection++ % 40000), time};
        testserver::LoginRecord record;
        record.peer = origin.peer;
        record.time = time;
        record.stationId = station;
        record.program = "DQTestZ6";
        record.version = "0.65";
        record.accepted = true;
        record.status = 200;
        record.line = "ID DQTestZ6 0.65 DQTJ:0000" + std::to_string(station) + " PW:********";
        store.recordLogin(record);
        return origin;
    };
    auto run = [&](std::uint64_t device, testserver::Origin origin, std::int64_t seconds,
                   const std::optional<FailureKind>& failure) {
        const std::int64_t loginTime = origin.time;
        origin.time += seconds;
        // The calibration report comes just before the results.
        const testserver::CalLimit& drifting = *testserver::findCalLimit(kDriftingConstant);
        // deviceIndex is captured by reference, so a device's first run and its retest share one
        // value; for device 5 it is nominal × 1.0005.
        const double value = drifting.nominal * (1.0 + 0.0001 * deviceIndex);
        std::vector<testserver::CalPoint> points;
        std::string raw;
        for (const testserver::CalLimit& limit : testserver::kCalLimits) {
            // Without allCalConstants, only the drifting constant and I Bias are sent.
            if (!settings.allCalConstants && limit.name != drifting.name && limit.name != "I Bias") continue;
            const bool isDrifting = limit.name == drifting.name;
            const double v = isDrifting ? value : limit.nominal;
            char text[64];
            // %.17g prints enough digits for the text to parse back to the same double.
            std::snprintf(text, sizeof text, "%.17g", v);
            const std::string name(limit.name);
            // A NaN never reaches a chart.
            const std::string sent = name == "I Bias" ? "nan" : text;
            points.push_back({name, testserver::parseCalValue(sent), sent});
            raw += (raw.empty() ? "" : ";") + name + ":" + sent;
        }
        points.push_back({"Meter Name", std::nullopt, " 34401"});
        testserver::Origin calOrigin = origin;
        // The calibration is dated one second before the run, and that is the time the record
        // keeps.
        calOrigin.time -= 1;
        store.recordCalibration(device, calOrigin, raw, points);
        factory.calibrations.push_back({device, origin.stationId, calOrigin.time, std::string(drifting.name), value});

        std::string body;
        const std::vector<std::string> rows = rowsOf(settings.steps, failure, body);
        store.recordRun("test", device, origin, body, rows);
        factory.runs.push_back({device, origin.stationId, loginTime, origin.time, failure});
        return origin.time;
    };

    for (int day = 0; day < settings.days; ++day) {
        for (int i = 0; i < settings.devicesPerDay; ++i, ++deviceIndex) {
            const std::uint32_t station = settings.stations[static_cast<std::size_t>(deviceIndex) % settings.stations.size()];
            // The day's last device starts at 23:50 and fails: its retest falls on the next day.
            const bool last = i == settings.devicesPerDay - 1;
            // With 12 devices a day the gap is 18 h / 12 = 5400 s, so device 0 starts at 06:00 and
            // device 10 at 21:00. The last device starts at 85800 s, which is 23:50.
            const std::int64_t start = settings.firstDay + day * 86400 +
                                       (last ? 86400 - 600 : 6 * 3600 + i * (workingDay / settings.devicesPerDay));
            testserver::Origin origin = login(station, start);
            // The allocations are dated five seconds after the login, and the run is timed from
            // start again below.
            origin.time += 5;
            // The serial belongs to no device and the MAC is tied to that serial. Both results are
            // dereferenced, so the ranges must not run out.
            const auto serial = store.allocate(AllocationKind::Serial, serials, std::nullopt, origin);
            const auto mac = store.allocate(AllocationKind::Mac, macs, serial, origin);
            factory.macs.emplace_back(*serial, *mac);
            origin.time = start;
            // About one device in three fails its first run; day by day a different share.
            std::optional<FailureKind> failure;
            // For the last device, || skips the draw, which shifts every later draw. For the
            // others, next(12) below 3, 4 or 5 (by day % 3) gives a 3/12, 4/12 or 5/12 chance of
            // failing.
            if (last || random.next(12) < static_cast<std::uint32_t>(3 + day % 3))
                failure = failureKinds()[random.next(static_cast<std::uint32_t>(failureKinds().size()))];
            // First runs take 120 to 419 seconds, and retests 30 seconds more.
            const std::int64_t seconds = 120 + random.next(300);
            const std::int64_t end = run(*serial, origin, seconds, failure);
            if (failure) {
                // For the 23:50 device the retest logs in no earlier than 85800 + 120 + 600 =
                // 86520, past midnight.
                const testserver::Origin again = login(station, end + 600);
                run(*serial, again, seconds + 30, std::nullopt);
            }
        }
    }
    return factory;
}

}  // namespace web_testing
