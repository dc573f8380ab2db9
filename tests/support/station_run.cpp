#include "support/station_run.h"

#include "support/bench_meter_port.h"
#include "support/recording_console.h"
#include "support/redirected_sockets.h"
#include "support/scoped_clock.h"
#include "support/station_files.h"
#include "support/temp_dir.h"

#include "calibration/cal_table.h"
#include "inprocess_bus.h"
#include "steps/network/station_config.h"
#include "sequencer/test_suite.h"
#include "testserver/server.h"
#include "z6/scenario.h"
#include "z6/z6_model.h"

#include "DaqoraM.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

namespace testing_support {

const StationRow& StationRun::row(const std::string& name) const {
    for (const StationRow& r : rows)
        if (r.name == name) return r;
    ADD_FAILURE() << "no row named " << name;
    static const StationRow missing{"", NotYetRun, ""};
    return missing;
}

bool StationRun::has(const std::string& name) const {
    for (const StationRow& r : rows)
        if (r.name == name) return true;
    return false;
}

namespace {

void startAsAFreshProgram() {
    std::fill(std::begin(calValues), std::end(calValues), 0.0f);
    meterName[0] = meterCalString[0] = '\0';
    calResultText[0] = accResultText[0] = '\0';
    for (ConfigEntry& entry : configTable) entry = {};
}

}  // namespace

StationRun runStation(const std::string& scenario, const StationOptions& options) {
    startAsAFreshProgram();
    ScopedClock<> clock;
    RecordingConsole console;
    z6::Scenario loaded = z6::loadScenario(scenario);
    if (options.adjustScenario) options.adjustScenario(loaded);
    z6::Z6Model model(loaded, clock.clock);
    if (!options.deviceState.empty()) model.loadState(options.deviceState);
    if (options.prepare) options.prepare(model);

    std::optional<TempDir> freshDatabase;
    if (options.database.empty()) freshDatabase.emplace("database");
    testserver::Config config;
    config.port = 0;
    config.database = options.database.empty() ? freshDatabase->path() / "dqtest-server.db" : options.database;
    config.log = [](std::string_view) {};
    testserver::Server server(config);
    RedirectedSockets sockets(server.start());

    z6::InProcessBus bus;
    bus.plugUsb(model);
    BenchMeterPort meterPort(loaded.meter, model);
    std::optional<TempDir> freshDirectory;
    if (options.workingDirectory.empty()) {
        freshDirectory.emplace("station");
        writeStationFiles(freshDirectory->path());
    }
    ScopedWorkingDirectory inside(options.workingDirectory.empty() ? freshDirectory->path()
                                                                    : options.workingDirectory);

    auto suite = std::make_unique<TestSuite>();
    suite->init(options.stationFlags);
    // Each request is counted for the step running when it came in.
    std::array<std::array<std::uint64_t, z6::kInterfaceCount>, kMaxTestRecords> requests{};
    bus.observe([&](const std::uint8_t*, std::size_t, z6::Interface from) {
        for (int i = 0; i < suite->context.testCount; ++i)
            if (suite->records[i].state == Running) ++requests[i][z6::interfaceIndex(from)];
    });
    suite->run();
    bus.observe(nullptr);

    StationRun run;
    for (int i = 0; i < suite->context.testCount; ++i) {
        const TestRecord& record = suite->records[i];
        run.rows.push_back({record.name, record.state, record.details, requests[i]});
    }
    run.overallResult = suite->overallResult;
    run.console = console.output();
    run.virtualMs = clock.clock.elapsedMs();
    run.transactions = bus.exchanges();

    // The final step closes what it opened; a run that ended early may not
    // have, and its handles must not outlive this device.
    DQM_Close(suite->context.usbHandle);
    DQM_Close(suite->context.ethHandle);
    DQM_Close(suite->context.wifiHandle);
    if (options.inspect) options.inspect(model);
    if (!options.deviceState.empty()) model.saveState(options.deviceState);
    return run;
}

}  // namespace testing_support
