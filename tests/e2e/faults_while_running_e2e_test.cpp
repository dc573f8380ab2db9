// The real programs broken in the middle of a station run: z6sim ended
// while the station programs its flash, streams over Ethernet or waits for
// the bench meter; the meter's line closed; dqtest-server killed while the
// station waits for its answer, then started again. Each broken run must
// end by itself within a bound, with its results table, the failed row
// saying what went wrong, the rows after it skipped and the final steps run
// or failed with their codes. The same device then passes a whole run, and
// its flash regions are checked: nothing a broken run left half-written
// survives that run.
//
// Where the fault strikes is chosen exactly: a tap on the USB bus holds
// back one flash-programming request and ends z6sim before the device sees
// it; a tap on the meter's line acts on one "READ?" of the station's; the
// server's own log tells when it holds back an answer. Only the Ethernet
// stream is struck by time, a few seconds into its five.
//
// z6sim keeps its flash in its state directory; SIGTERM makes it save the
// flash as it is at that moment (a device unplugged keeps what it had
// programmed), SIGKILL loses what changed since its last idle save.
#include "bus_tap.h"
#include "harness.h"
#include "meter_line_tap.h"
#include "saved_flash.h"

#include "support/feedback_traffic.h"
#include "support/station_files.h"
#include "support/temp_dir.h"

#include "calibration/cal_image.h"
#include "device/flash.h"
#include "testserver/history.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing_support::TempDir;

// Only bounds a run gone wrong; the bounds that matter are per fault.
constexpr std::chrono::seconds kRunTimeout{240};
constexpr std::size_t kRows = 32;
constexpr std::size_t kFinalStep = 30;  // "Update Calibration Log", where a Fatal result skips to
constexpr const char* kRecoveryImageFile = "Z6recovery_9600.bin";
constexpr std::size_t kImageHeaderBytes = 128;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// When the fault struck, marked by whichever thread strikes it.
class FaultMoment {
public:
    void mark() {
        Clock::rep expected = 0;
        at_.compare_exchange_strong(expected, Clock::now().time_since_epoch().count());
    }
    bool struck() const { return at_.load() != 0; }
    Clock::time_point at() const { return Clock::time_point(Clock::duration(at_.load())); }

private:
    std::atomic<Clock::rep> at_{0};
};

// Does action once, delay after arm() was first called; never when it was
// not armed by the time the object goes.
class DelayedAction {
public:
    DelayedAction(std::chrono::milliseconds delay, std::function<void()> action)
        : delay_(delay), action_(std::move(action)), thread_([this] { run(); }) {}
    ~DelayedAction() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void arm() {
        {
            std::lock_guard lock(mutex_);
            if (!due_) due_ = Clock::now() + delay_;
        }
        wake_.notify_all();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || due_.has_value(); });
        if (stop_) return;
        if (wake_.wait_until(lock, *due_, [this] { return stop_; })) return;  // stopped before it was due
        lock.unlock();
        action_();
    }

    std::chrono::milliseconds delay_;
    std::function<void()> action_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Clock::time_point> due_;
    bool stop_ = false;
    std::thread thread_;
};

// dqtest-server on the station's port with its database in dir. The port
// may be held for a while by another station run on this machine: then it
// is tried again for up to two minutes.
std::unique_ptr<e2e::TestServerProcess> startServer(const fs::path& dir, const std::vector<std::string>& faults = {}) {
    std::vector<std::string> extra;
    for (const std::string& fault : faults) extra.insert(extra.end(), {"--fault", fault});
    const auto giveUp = Clock::now() + std::chrono::minutes(2);
    bool waited = false;
    for (;;) {
        auto server = std::make_unique<e2e::TestServerProcess>(dir, 5001, extra);
        if (server->ready() || server->output().find("in use") == std::string::npos || Clock::now() > giveUp)
            return server;
        server.reset();
        if (!waited) std::printf("port 5001 is taken; trying again every 2 s for up to two minutes\n");
        waited = true;
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
}

// One device under test, across the runs of a test: its state, its bus,
// the station's directory, and the test server's database.
struct Bench {
    TempDir state{"state"}, bus{"bus"}, tapBus{"tap-bus"}, station{"station"}, meterCom{"meter-com"},
        serverDir{"server"};
    Bench() { testing_support::writeStationFiles(station.path()); }
    fs::path stationCom() const { return station.path() / "com"; }
    // z6sim on the bus, its meter the station's COM1.
    std::unique_ptr<e2e::Z6Sim> startSim() const {
        return std::make_unique<e2e::Z6Sim>(bus.path(), state.path(),
                                            std::vector<std::string>{"--com-dir", stationCom().string()});
    }
    // z6sim with its meter's port for a meter tap to carry on.
    std::unique_ptr<e2e::Z6Sim> startSimForMeterTap() const {
        return std::make_unique<e2e::Z6Sim>(bus.path(), state.path(),
                                            std::vector<std::string>{"--com-dir", meterCom.path().string()});
    }
    fs::path meterPort() const { return meterCom.path() / "COM1"; }
};

struct TimedRun {
    e2e::StationResult result;
    Clock::time_point started, ended;
};

TimedRun runStation(const Bench& bench, const fs::path& busDir, std::uint16_t tcpPort, const e2e::LineWatcher& watch = {}) {
    TimedRun run;
    run.started = Clock::now();
    run.result = e2e::runStation(bench.station.path(), busDir, tcpPort, kRunTimeout, watch);
    run.ended = Clock::now();
    return run;
}

// Arms action when the station's results table shows step running.
e2e::LineWatcher whenRunning(const std::string& step, DelayedAction& action) {
    return [step, &action](const std::string& line) {
        const std::string head = " " + step;
        if (line.rfind(head, 0) == 0 && line.size() > 29 && line.compare(29, 7, "Running") == 0) action.arm();
    };
}

std::string describe(const e2e::Row& row) {
    static const char* const names[] = {"-", "Running", "Passed", "Warning", "Error", "Fatal", "Skipped"};
    const int state = static_cast<int>(row.state);
    return row.name + ": " + (state >= 0 && state <= 6 ? names[state] : "?") + " \"" + row.details + "\"";
}

bool startsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

// What a broken run must end with.
struct BrokenRunEnd {
    const char* fault;  // for the figures
    const char* failedStep;
    std::string failedDetails;  // its beginning
    ResultState logState;       // "Update Calibration Log"
    std::string logDetails;
    ResultState reportState;  // "Report Test Results"; Passed: "Sent N results." of the rows up to the failed one
    std::string reportDetails;
    double boundSeconds;  // from the fault to the station's exit
};

void checkBrokenRun(const TimedRun& run, const FaultMoment& fault, const BrokenRunEnd& end) {
    SCOPED_TRACE(end.fault);
    const e2e::StationResult& result = run.result;
    ASSERT_TRUE(fault.struck()) << "the fault never struck\n" << result.console.substr(0, 3000);
    const double faultAt = secondsBetween(run.started, fault.at());
    const double afterFault = secondsBetween(fault.at(), run.ended);
    std::printf("[%s] fault %.2f s into the run; the station ended %.2f s later (bound %.0f s), exit %d\n", end.fault,
                faultAt, afterFault, end.boundSeconds, result.exitStatus);
    ASSERT_EQ(result.exitStatus, 0) << "the station did not end by itself\n" << result.console.substr(0, 3000);
    EXPECT_LE(afterFault, end.boundSeconds);
    ASSERT_EQ(result.rows.size(), kRows) << result.console.substr(0, 3000);
    EXPECT_EQ(result.overallResult, "** Failed **");

    std::size_t failed = kRows;
    for (std::size_t i = 0; i < kRows; ++i)
        if (result.rows[i].name == end.failedStep) failed = i;
    ASSERT_LT(failed, kFinalStep) << end.failedStep;
    for (std::size_t i = 0; i < failed; ++i)
        EXPECT_TRUE(result.rows[i].state == Passed) << describe(result.rows[i]);
    const e2e::Row& failedRow = result.rows[failed];
    EXPECT_EQ(failedRow.state, Fatal) << describe(failedRow);
    EXPECT_TRUE(startsWith(failedRow.details, end.failedDetails)) << describe(failedRow);
    for (std::size_t i = failed + 1; i < kFinalStep; ++i) {
        EXPECT_EQ(result.rows[i].state, Skipped) << describe(result.rows[i]);
        EXPECT_EQ(result.rows[i].details, "Skipped");
    }
    const e2e::Row& log = result.rows[kFinalStep];
    const e2e::Row& report = result.rows[kFinalStep + 1];
    EXPECT_EQ(log.state, end.logState) << describe(log);
    EXPECT_TRUE(startsWith(log.details, end.logDetails)) << describe(log);
    EXPECT_EQ(report.state, end.reportState) << describe(report);
    const std::string reportDetails =
        end.reportState == Passed ? "Sent " + std::to_string(failed + 1) + " results." : end.reportDetails;
    EXPECT_TRUE(startsWith(report.details, reportDetails)) << describe(report);
    std::printf("[%s] %zu rows, %zu passed, %zu skipped; %s; %s; %s; %s\n", end.fault, result.rows.size(), failed,
                kFinalStep - failed - 1, describe(failedRow).c_str(), describe(log).c_str(),
                describe(report).c_str(), result.overallResult.c_str());
}

// A run that must pass, all of it.
void checkPassingRun(const TimedRun& run, const char* what) {
    SCOPED_TRACE(what);
    const e2e::StationResult& result = run.result;
    ASSERT_EQ(result.exitStatus, 0) << result.console.substr(0, 3000);
    ASSERT_EQ(result.rows.size(), kRows) << result.console.substr(0, 3000);
    for (const e2e::Row& row : result.rows) EXPECT_EQ(row.state, Passed) << describe(row);
    EXPECT_EQ(result.overallResult, "** Passed **");
    std::printf("[%s] %zu rows passed in %.1f s; %s; %s; %s\n", what, result.rows.size(),
                secondsBetween(run.started, run.ended), describe(*result.row("Serial Number")).c_str(),
                describe(*result.row("Ethernet MAC")).c_str(), describe(*result.row("Save Manufacturing Info")).c_str());
}

// ---- the device's flash, as z6sim saved it -------------------------------------

struct RecoveryImage {
    std::vector<std::uint8_t> header, payload;
};
RecoveryImage recoveryImage(const Bench& bench) {
    const std::vector<std::uint8_t> file = e2e::readFileBytes(bench.station.path() / kRecoveryImageFile);
    if (file.size() <= kImageHeaderBytes) return {};
    return {{file.begin(), file.begin() + kImageHeaderBytes}, {file.begin() + kImageHeaderBytes, file.end()}};
}

std::uint32_t littleEndian32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The flash regions of a device that has just passed a whole run: every
// one whole and as the run left it. logCalResults: the calibration log's
// records, newest first, by their "Cal Result" (empty: calibration failed).
void checkFlashAfterPassingRun(const Bench& bench, std::uint32_t serial, const std::string& macDisplay,
                               const std::vector<std::string>& logCalResults) {
    const e2e::SavedFlash flash(bench.state.path());
    ASSERT_TRUE(flash.saved());
    const RecoveryImage image = recoveryImage(bench);
    ASSERT_FALSE(image.payload.empty());
    EXPECT_EQ(flash.at(flash::kRecoveryHeader.start, kImageHeaderBytes), image.header) << "recovery image header";
    EXPECT_EQ(flash.at(flash::kRecoveryImage.start, image.payload.size()), image.payload) << "recovery image";

    const std::vector<std::uint8_t> provisioning = flash.at(flash::kProvisioning.start, 32);
    EXPECT_EQ(littleEndian32(provisioning, 0), 0x7DE1BE08u) << "provisioning marker";
    EXPECT_EQ(littleEndian32(provisioning, 8), serial) << "serial number";
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02X.%02X.%02X.%02X.%02X.%02X", provisioning[22], provisioning[23], provisioning[24],
                  provisioning[25], provisioning[26], provisioning[27]);
    EXPECT_EQ(mac, macDisplay) << "MAC address";

    std::uint8_t cal[kCalImageSize];
    const std::vector<std::uint8_t> calBytes = flash.at(flash::kCalibration.start, kCalImageSize);
    std::copy(calBytes.begin(), calBytes.end(), cal);
    ASSERT_FALSE(calImageBlank(cal)) << "calibration";
    std::size_t checked = 0;
    for (std::size_t j = 0; j < kCalConstants; ++j) {
        if (!calEntryChecked(j, true)) continue;
        ++checked;
        EXPECT_TRUE(calEntryWithinTolerance(j, calWord(cal, j))) << calTable[j].name << " " << calWord(cal, j);
    }

    const std::optional<std::string> manufacturing = e2e::recordText(flash.at(flash::kManufacturing.start, 1024));
    ASSERT_TRUE(manufacturing.has_value()) << "the manufacturing record is cut short";
    EXPECT_TRUE(startsWith(*manufacturing, "Z6 Manufacturing Info:\r\n")) << *manufacturing;
    EXPECT_NE(manufacturing->find("  Jig type: 6\r\n"), std::string::npos) << *manufacturing;

    std::vector<std::string> calResults;
    for (std::uint32_t slot = 0; slot < 8; ++slot) {
        const std::optional<std::string> record = e2e::recordText(flash.at(flash::kCalibrationLog.start + 512 * slot, 512));
        if (!record || record->empty()) break;
        EXPECT_TRUE(startsWith(*record, "Z6 Calibration Info:\r\n")) << "log slot " << slot << ": " << *record;
        const std::string label = "  Cal Result: ";
        const std::size_t at = record->find(label);
        calResults.push_back(at == std::string::npos ? "?"
                                                     : record->substr(at + label.size(),
                                                                      record->find('\r', at) - at - label.size()));
    }
    EXPECT_EQ(calResults, logCalResults) << "calibration log";

    std::printf("flash after the passing run: recovery image and header as the file (%zu bytes); serial %u, MAC %s; "
                "calibration %zu constants within tolerance; manufacturing record %zu characters; calibration log "
                "%zu records:",
                image.payload.size(), serial, mac, checked, manufacturing->size(), calResults.size());
    for (const std::string& r : calResults) std::printf(" \"%s\"", r.c_str());
    std::printf("\n");
}

// ---- the device and its meter -------------------------------------------------

// The recovery image is 32 KB: 1024 chunks of 32 bytes. The device goes
// away before this one reaches it.
constexpr std::uint32_t kCutBeforeChunk = 500;

// Whether request programs a chunk of the recovery image.
bool programsRecoveryImage(const std::uint8_t* request, std::size_t length) {
    testing_support::FeedbackTraffic traffic;
    traffic.record(request, length, 0);
    for (const testing_support::FlashAccess& access : traffic.programs())
        if (access.key == flash::kRecoveryImage.key) return true;
    return false;
}

TEST(FaultsWhileRunning, TheDeviceAndItsMeterGoAwayMidRun) {
    Bench bench;
    auto server = startServer(bench.serverDir.path());
    ASSERT_TRUE(server->ready()) << server->output();

    // 1. z6sim ends while the station programs the recovery image: the tap
    // holds back a chunk half-way and z6sim saves its flash and exits.
    {
        FaultMoment fault;
        auto sim = bench.startSim();
        ASSERT_TRUE(sim->ready()) << sim->output();
        std::uint32_t chunks = 0;
        e2e::BusTap tap(bench.tapBus.path(), sim->usbPath(), [&](const std::uint8_t* request, std::size_t length) {
            if (!programsRecoveryImage(request, length) || ++chunks < kCutBeforeChunk) return true;
            fault.mark();
            sim->process().signalAndWait(SIGTERM, 10000);
            return false;
        });
        ASSERT_TRUE(tap.ready());
        const TimedRun run = runStation(bench, bench.tapBus.path(), sim->port());
        checkBrokenRun(run, fault,
                       {"z6sim ended while the recovery image is programmed", "Load Recovery Image", "Comm Error: (",
                        Fatal, "Comm Error: (", Passed, "", 45});
        EXPECT_TRUE(tap.pulled());
        const e2e::SavedFlash flash(bench.state.path());
        ASSERT_TRUE(flash.saved());
        const RecoveryImage image = recoveryImage(bench);
        const std::size_t programmed = (kCutBeforeChunk - 1) * 32;
        ASSERT_GT(image.payload.size(), programmed);
        EXPECT_EQ(flash.at(flash::kRecoveryImage.start, programmed),
                  std::vector<std::uint8_t>(image.payload.begin(), image.payload.begin() + programmed));
        EXPECT_TRUE(flash.erased(flash::kRecoveryImage.start + programmed, image.payload.size() - programmed));
        EXPECT_TRUE(flash.erased(flash::kRecoveryHeader.start, kImageHeaderBytes));
        std::printf("flash after the cut (request %llu of the run): recovery image %u of %zu chunks programmed, the "
                    "rest and its header erased\n",
                    static_cast<unsigned long long>(tap.requests()), kCutBeforeChunk - 1, image.payload.size() / 32);
    }

    // 2. z6sim killed in the middle of the Ethernet test's 5 s stream. This
    // run programs the recovery image again, whole.
    {
        FaultMoment fault;
        auto sim = bench.startSim();
        ASSERT_TRUE(sim->ready()) << sim->output();
        DelayedAction kill(std::chrono::milliseconds(2500), [&] {
            fault.mark();
            sim->process().signalAndWait(SIGKILL, 5000);
        });
        const TimedRun run = runStation(bench, bench.bus.path(), sim->port(), whenRunning("Ethernet test", kill));
        // A stream read that fails says "Comm Error: <code> ", without brackets.
        checkBrokenRun(run, fault,
                       {"z6sim killed during the Ethernet stream", "Ethernet test", "Comm Error: ", Fatal,
                        "Comm Error: (", Passed, "", 45});
        const e2e::Row* ethernet = run.result.row("Ethernet test");
        ASSERT_NE(ethernet, nullptr);
        EXPECT_FALSE(startsWith(ethernet->details, "Comm Error: (")) << "not in the stream: " << ethernet->details;
        EXPECT_TRUE(startsWith(run.result.row("Load Recovery Image")->details, "Recovery Image 0.9600 Loaded"));
        EXPECT_EQ(run.result.row("Recovery Version")->details, "0.9600");
    }

    // 3. The meter's line closed while the station waits for a reading in
    // Calibrate; the device stays.
    {
        FaultMoment fault;
        auto sim = bench.startSimForMeterTap();
        ASSERT_TRUE(sim->ready()) << sim->output();
        int reads = 0;
        e2e::MeterLineTap tap(bench.stationCom(), bench.meterPort(), [&](const std::string& command) {
            if (command != "READ?" || ++reads < 2) return true;
            fault.mark();
            return false;
        });
        ASSERT_TRUE(tap.ready());
        const TimedRun run = runStation(bench, bench.bus.path(), sim->port());
        checkBrokenRun(run, fault,
                       {"the meter's line closed during a reading", "Calibrate", "HP Timed Out, Gain 0", Passed,
                        "Data written", Passed, "", 40});
        EXPECT_TRUE(tap.hungUp());
    }

    // 4. z6sim killed while the station waits for a reading in Calibrate:
    // the meter goes with it.
    {
        FaultMoment fault;
        auto sim = bench.startSimForMeterTap();
        ASSERT_TRUE(sim->ready()) << sim->output();
        int reads = 0;
        e2e::MeterLineTap tap(bench.stationCom(), bench.meterPort(), [&](const std::string& command) {
            if (command != "READ?" || ++reads != 5) return true;
            fault.mark();
            sim->process().signalAndWait(SIGKILL, 5000);
            return true;  // the meter's end goes, and the tap hangs up after it
        });
        ASSERT_TRUE(tap.ready());
        const TimedRun run = runStation(bench, bench.bus.path(), sim->port());
        checkBrokenRun(run, fault,
                       {"z6sim killed during a meter reading", "Calibrate", "HP Timed Out, Gain ", Fatal,
                        "Comm Error: (", Passed, "", 60});
        EXPECT_TRUE(tap.hungUp());
    }

    // 5. The same device, started again on its state, passes a whole run;
    // then every flash region is whole.
    std::string serial, mac;
    {
        auto sim = bench.startSim();
        ASSERT_TRUE(sim->ready()) << sim->output();
        const TimedRun run = runStation(bench, bench.bus.path(), sim->port());
        checkPassingRun(run, "the device again");
        ASSERT_FALSE(HasFatalFailure());
        serial = run.result.row("Serial Number")->details;
        mac = run.result.row("Ethernet MAC")->details;
    }
    ASSERT_TRUE(startsWith(serial, "Serial Number: ") || startsWith(serial, "New Serial: ")) << serial;
    const std::uint32_t number = static_cast<std::uint32_t>(std::stoul(serial.substr(serial.find(": ") + 2)));
    ASSERT_GE(mac.size(), 17u);
    // Runs 3 and 5 reached the log with the device there; only 5 calibrated.
    checkFlashAfterPassingRun(bench, number, mac.substr(mac.size() - 17), {"Cal Constants Written", ""});
    const testserver::History history = testserver::readHistory(server->database(), number);
    std::set<std::uint64_t> serials;
    for (const testserver::Allocation& a : history.allocations)
        if (a.kind == "serial") serials.insert(a.value);
    EXPECT_EQ(serials, std::set<std::uint64_t>{number});
    std::printf("server: %zu allocations and %zu reports for serial %u\n", history.allocations.size(),
                history.runs.size(), number);
}

// ---- the test server ------------------------------------------------------------

// Waits in its own thread until the server in use holds back an answer
// ("fault: not answering" in its log), then kills it and starts the next
// one on the same database, with its faults.
class ServerKiller {
public:
    ServerKiller(std::unique_ptr<e2e::TestServerProcess>& server, const fs::path& dir,
                 std::vector<std::string> nextFaults, FaultMoment& fault)
        : thread_([this, &server, dir, nextFaults, &fault] {
              while (!stop_) {
                  if (!server->process().waitForLine("fault: not answering", 200)) continue;
                  fault.mark();
                  server->process().signalAndWait(SIGKILL, 5000);
                  next_ = startServer(dir, nextFaults);
                  return;
              }
          }) {}
    // The server that took over, once the run has ended (null: none did).
    std::unique_ptr<e2e::TestServerProcess> finish() {
        stop_ = true;
        thread_.join();
        return std::move(next_);
    }
    ~ServerKiller() {
        if (thread_.joinable()) finish();
    }

private:
    std::atomic<bool> stop_{false};
    std::unique_ptr<e2e::TestServerProcess> next_;
    std::thread thread_;
};

TEST(FaultsWhileRunning, TheServerIsKilledBeforeItsAnswerAndStartedAgain) {
    Bench bench;
    const fs::path dir = bench.serverDir.path();

    // 1. Killed while the station waits for its serial number (the server
    // has handed one out), and started again at once. The station's
    // connection is gone for the rest of the run, so the final report
    // fails with "not connected".
    auto server = startServer(dir, {"silent=serial,times=1"});
    ASSERT_TRUE(server->ready()) << server->output();
    {
        FaultMoment fault;
        // The next server fails the MAC (so that the run after this one
        // ends early) and holds back its answer to the final report.
        ServerKiller killer(server, dir, {"status=mac:503,times=1", "silent=test,times=1"}, fault);
        auto sim = bench.startSim();
        ASSERT_TRUE(sim->ready()) << sim->output();
        const TimedRun run = runStation(bench, bench.bus.path(), sim->port());
        server = killer.finish();
        ASSERT_TRUE(server && server->ready()) << "the server was not started again";
        checkBrokenRun(run, fault,
                       {"the server killed before its serial number's answer", "Serial Number",
                        "SN System Failure: 0", Passed, "Data written", Fatal, "Comm Error: (3)", 20});
    }
    // The number it handed out is lost, not given twice; the device holds none.
    EXPECT_EQ(testserver::readHistory(server->database(), 470010002).allocations.size(), 1u);
    {
        const e2e::SavedFlash flash(bench.state.path());
        ASSERT_TRUE(flash.saved());
        EXPECT_TRUE(flash.erased(flash::kProvisioning.start, 32)) << "the provisioning record was written";
    }

    // 2. Killed while the station waits for the answer to its final report
    // (which the server has stored), and started again.
    {
        FaultMoment fault;
        ServerKiller killer(server, dir, {}, fault);
        auto sim = bench.startSim();
        ASSERT_TRUE(sim->ready()) << sim->output();
        const TimedRun run = runStation(bench, bench.bus.path(), sim->port());
        server = killer.finish();
        ASSERT_TRUE(server && server->ready()) << "the server was not started again";
        checkBrokenRun(run, fault,
                       {"the server killed before its final report's answer", "Ethernet MAC",
                        "Failed to get MAC from DQTS", Passed, "Data written", Fatal, "Comm Error: (4)", 20});
        EXPECT_EQ(run.result.row("Serial Number")->details, "New Serial: 470010003");
    }

    // 3. The device passes a whole run against the server started again.
    {
        auto sim = bench.startSim();
        ASSERT_TRUE(sim->ready()) << sim->output();
        const TimedRun run = runStation(bench, bench.bus.path(), sim->port());
        checkPassingRun(run, "the device again");
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(run.result.row("Serial Number")->details, "Serial Number: 470010003");
    }
    const std::string mac = "0E.5D.71.10.00.00";
    // Every run reached the log with the device there.
    checkFlashAfterPassingRun(bench, 470010003, mac, {"Cal Constants Written", "", ""});

    // Each number once; the reports of runs 2 (stored, though never
    // answered) and 3 are there, that of run 1 never left the station.
    const testserver::History lost = testserver::readHistory(server->database(), 470010002);
    const testserver::History kept = testserver::readHistory(server->database(), 470010003);
    std::multiset<std::uint64_t> serials;
    for (const auto* history : {&lost, &kept})
        for (const testserver::Allocation& a : history->allocations)
            if (a.kind == "serial") serials.insert(a.value);
    EXPECT_EQ(serials, (std::multiset<std::uint64_t>{470010002, 470010003}));
    EXPECT_EQ(kept.runs.size(), 2u);
    EXPECT_EQ(kept.calibrations.size(), 1u);
    std::printf("server: serials handed out %zu (470010002 lost with its answer), reports for 470010003: %zu test, "
                "%zu cal\n",
                serials.size(), kept.runs.size(), kept.calibrations.size());
}

}  // namespace
