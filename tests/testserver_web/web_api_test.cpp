// The web view's API on both databases, against a generated factory whose
// every figure is known: first-pass yield by day, failures by step and by
// details, throughput and median run time per station, calibration drift
// with its limits, and one device's history by serial or MAC.
#include "backend_fixture.h"
#include "expected_figures.h"
#include "factory_generator.h"
#include "web_client.h"

#include "testserver/history.h"
#include "wire_text.h"

#include <ctime>

namespace web_testing {
namespace {

using testserver_testing::Backend;
using testserver_testing::BackendTest;

constexpr std::int64_t kFirstDay = 1772409600;  // 2026-03-02 00:00 UTC
constexpr std::int64_t kDay = 86400;

class WebApiTest : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        GeneratorSettings settings;
        settings.firstDay = kFirstDay;
        settings.days = 4;
        auto store = testserver::openFactoryStore(database_, {});
        factory_ = generateFactory(*store, settings);
    }

    GeneratedFactory factory_;
};

std::string query(const testserver::Span& span) {
    std::string text = "from=" + std::to_string(span.from) + "&to=" + std::to_string(span.to);
    if (span.station) text += "&station=" + std::to_string(*span.station);
    return text;
}

// Every figure of a few spans, against the generated factory's.
void expectTheGeneratedFigures(const std::string& database, const GeneratedFactory& factory) {
    WebClient web(database);
    struct Case {
        const char* what;
        testserver::Span span;
    };
    const Case cases[] = {
        {"all days", {kFirstDay, kFirstDay + 4 * kDay, std::nullopt}},
        // Day 0's last device failed at 23:50 and passed its retest on day 1:
        // the retest counts for throughput, not for day 1's yield.
        {"from day 1", {kFirstDay + kDay, kFirstDay + 4 * kDay, std::nullopt}},
        {"one station, days 1 and 2", {kFirstDay + kDay, kFirstDay + 3 * kDay, 0x1703}},
        {"half a day", {kFirstDay + kDay + 6 * 3600, kFirstDay + kDay + 18 * 3600, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ExpectedFigures expected = expectedFigures(factory, c.span);
        ASSERT_FALSE(expected.yieldDays.empty());
        ASSERT_GT(expected.failures, 0);

        const auto yield = web.ok("/api/yield?" + query(c.span));
        ASSERT_EQ(yield["days"].size(), expected.yieldDays.size()) << yield.dump();
        std::int64_t devices = 0;
        for (std::size_t i = 0; i < expected.yieldDays.size(); ++i) {
            const auto& day = yield["days"][i];
            const std::time_t seconds = expected.yieldDays[i].day;
            char date[16];
            std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&seconds));
            EXPECT_EQ(day["day"], date);
            EXPECT_EQ(day["devices"], expected.yieldDays[i].devices) << date;
            EXPECT_EQ(day["firstPass"], expected.yieldDays[i].firstPass) << date;
            devices += expected.yieldDays[i].devices;
        }
        EXPECT_EQ(yield["devices"], devices);

        const auto pareto = web.ok("/api/pareto?limit=200&" + query(c.span));
        EXPECT_EQ(pareto["failures"], expected.failures);
        std::map<std::string, std::int64_t> bySteps;
        std::int64_t previous = expected.failures;
        for (const auto& entry : pareto["bySteps"]) {
            bySteps[entry["step"]] = entry["failures"];
            EXPECT_LE(entry["failures"].get<std::int64_t>(), previous) << "most failures first";
            previous = entry["failures"];
        }
        EXPECT_EQ(bySteps, expected.failuresBySteps);
        std::map<std::tuple<std::string, std::string, std::string>, std::int64_t> byDetails;
        for (const auto& entry : pareto["byDetails"])
            byDetails[{entry["step"], entry["result"], entry["details"]}] = entry["failures"];
        EXPECT_EQ(byDetails, expected.failuresByDetails);

        const auto throughput = web.ok("/api/throughput?" + query(c.span));
        ASSERT_EQ(throughput["stations"].size(), expected.stations.size()) << throughput.dump();
        for (const auto& station : throughput["stations"]) {
            const ExpectedThroughput& want = expected.stations.at(station["station"]);
            EXPECT_EQ(station["runs"], want.runs);
            EXPECT_EQ(station["devices"], want.devices);
            EXPECT_EQ(station["activeHours"], want.activeHours);
            EXPECT_DOUBLE_EQ(station["devicesPerHour"].get<double>(),
                             static_cast<double>(want.devices) / static_cast<double>(want.activeHours));
            EXPECT_DOUBLE_EQ(station["medianRunSeconds"].get<double>(), want.medianRunSeconds);
            EXPECT_EQ(station["timedRuns"], want.runs);
        }

        const auto drift = web.ok("/api/drift?name=HS%2010.0V%20PSlope&limit=20000&" + query(c.span));
        std::vector<double> values;
        for (const auto& point : drift["points"]) values.push_back(point["value"]);
        EXPECT_EQ(values, expected.drift);
        EXPECT_FALSE(drift["truncated"].get<bool>());
    }
}

TEST_P(WebApiTest, EveryFigureEqualsTheGeneratedFactorys) { expectTheGeneratedFigures(database_, factory_); }

// A database of schema version 1 kept only the rows' text: the server's
// upgrade settles each stored run's failures, verdict and first run.
TEST_P(WebApiTest, AnOlderDatabaseIsUpgradedToTheSameFigures) {
    for (const char* sql : {"DROP INDEX runs_by_time", "DROP INDEX cal_points_by_name", "DROP INDEX calibrations_by_time",
                            "DROP INDEX logins_by_peer", "DROP TABLE run_failures", "ALTER TABLE runs DROP COLUMN passed",
                            "ALTER TABLE runs DROP COLUMN first_run", "ALTER TABLE runs DROP COLUMN run_seconds"})
        runSql(sql);
    runSql(GetParam() == Backend::Sqlite ? "PRAGMA user_version = 1" : "UPDATE dqtest_schema SET version = 1");
    try {
        testserver::WebView view({"127.0.0.1", 0, database_, {}});
        ADD_FAILURE() << "the view opened a database it cannot show";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("older dqtest-server"), std::string::npos) << e.what();
    }
    testserver::openFactoryStore(database_, {});
    EXPECT_GT(sqlInteger("SELECT count(*) FROM run_failures"), 0);
    expectTheGeneratedFigures(database_, factory_);
}

TEST_P(WebApiTest, DriftComesWithTheTableLimitsAndLeavesOutNaN) {
    WebClient web(database_);
    const std::string span = "from=2026-03-02&to=2026-03-05";
    const auto drift = web.ok("/api/drift?name=HS%2010.0V%20PSlope&" + span);
    EXPECT_DOUBLE_EQ(drift["limits"]["low"].get<double>(), 0.00031580578 * 0.95);
    EXPECT_DOUBLE_EQ(drift["limits"]["high"].get<double>(), 0.00031580578 * 1.05);
    // The generator sends "nan" for I Bias: nothing to draw.
    const auto bias = web.ok("/api/drift?name=I%20Bias&" + span);
    EXPECT_TRUE(bias["points"].empty()) << bias.dump();
    EXPECT_DOUBLE_EQ(bias["limits"]["low"].get<double>(), 1.5e-08 - 3.0 * 1.5e-08);
    // A DAC offset is held to its size only.
    const auto constants = web.ok("/api/drift");
    ASSERT_EQ(constants["constants"].size(), 41u);
    EXPECT_EQ(constants["constants"][33]["name"], "DAC0 Offset");
    EXPECT_DOUBLE_EQ(constants["constants"][33]["low"].get<double>(), -200.0);
    EXPECT_DOUBLE_EQ(constants["constants"][33]["high"].get<double>(), 200.0);
}

TEST_P(WebApiTest, LimitsCutTheListsButNotTheTotals) {
    WebClient web(database_);
    const std::string span = "from=2026-03-02&to=2026-03-05";
    const auto pareto = web.ok("/api/pareto?limit=1&" + span);
    ASSERT_EQ(pareto["bySteps"].size(), 1u);
    ASSERT_EQ(pareto["byDetails"].size(), 1u);
    const ExpectedFigures expected = expectedFigures(factory_, {kFirstDay, kFirstDay + 4 * kDay, std::nullopt});
    EXPECT_EQ(pareto["failures"], expected.failures);
    std::int64_t most = 0;
    for (const auto& [step, failures] : expected.failuresBySteps) most = std::max(most, failures);
    EXPECT_EQ(pareto["bySteps"][0]["failures"], most);

    const auto drift = web.ok("/api/drift?name=HS%2010.0V%20PSlope&limit=3&" + span);
    ASSERT_EQ(drift["points"].size(), 3u);
    EXPECT_TRUE(drift["truncated"].get<bool>());
    // The newest three, oldest first.
    const std::vector<double>& all = expected.drift;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(drift["points"][i]["value"], all[all.size() - 3 + i]);
}

TEST_P(WebApiTest, ADevicesHistoryBySerialOrMac) {
    WebClient web(database_);
    // A device that failed and was tested again: two runs, newest first.
    const GeneratedRun* failed = nullptr;
    for (const GeneratedRun& run : factory_.runs) {
        if (run.failure) {
            failed = &run;
            break;
        }
    }
    ASSERT_NE(failed, nullptr);
    std::uint64_t mac = 0;
    for (const auto& [device, value] : factory_.macs)
        if (device == failed->device) mac = value;
    char macText[16];
    std::snprintf(macText, sizeof macText, "%012llX", static_cast<unsigned long long>(mac));
    char serialHex[24];
    std::snprintf(serialHex, sizeof serialHex, "0x%llx", static_cast<unsigned long long>(failed->device));

    for (const std::string& path : {"/api/device/" + std::to_string(failed->device),
                                   std::string("/api/device?serial=") + serialHex,
                                   std::string("/api/device?mac=") + macText}) {
        SCOPED_TRACE(path);
        const auto device = web.ok(path);
        EXPECT_EQ(device["device"], failed->device);
        ASSERT_EQ(device["allocations"].size(), 2u);
        ASSERT_EQ(device["runs"].size(), 2u);
        ASSERT_EQ(device["calibrations"].size(), 2u);
        const auto& first = device["runs"][1];
        EXPECT_EQ(first["time"], failed->time);
        const std::string lastRow = first["rows"].back();
        EXPECT_EQ(lastRow, failed->failure->step + " : " + failed->failure->result + " : " + failed->failure->sent.substr(0, failed->failure->sent.find(';')))
            << first.dump();
        EXPECT_EQ(device["calibrations"][0]["points"][0]["name"], "HS 10.0V PSlope");
    }
    const auto unknown = web.get("/api/device/470009999");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(web.get("/api/device?mac=0E5D71FFFFFE").status, 404);
}

// A device with more of everything than one answer carries, and texts far
// longer than a station's: each list is cut in the database, and says how
// much it left out.
TEST_P(WebApiTest, EveryAnswerIsBoundedWhateverTheHistory) {
    constexpr std::int64_t kDevice = 470090000;
    const std::string device = std::to_string(kDevice);
    const std::string since = std::to_string(kFirstDay);
    const auto numbers = [](int first, int last) {
        return "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
               std::to_string(last) + ") ";
    };
    // 250 runs of 2 rows, the newest with 150; 230 calibrations of 2
    // points, the newest with 120; 210 MACs.
    runSql(numbers(0, 249) + "INSERT INTO runs (kind, device_id, station_id, peer, time, raw, passed)"
           " SELECT 'test', " + device + ", 5890, '127.0.0.1:1', " + since + " + i, '', i % 2 FROM n");
    runSql(numbers(0, 1) + "INSERT INTO run_rows (run_id, position, text)"
           " SELECT r.id, n.i, 'Step ' || n.i || ' : Passed : ok' FROM runs r CROSS JOIN n WHERE r.device_id = " + device);
    const std::string newestRun = "(SELECT id FROM runs WHERE device_id = " + device + " ORDER BY time DESC LIMIT 1)";
    runSql(numbers(2, 149) + "INSERT INTO run_rows (run_id, position, text)"
           " SELECT " + newestRun + ", i, 'Step ' || i || ' : Passed : ok' FROM n");
    runSql(numbers(0, 229) + "INSERT INTO calibrations (device_id, station_id, peer, time, raw)"
           " SELECT " + device + ", 5890, '127.0.0.1:1', " + since + " + i, '' FROM n");
    runSql(numbers(0, 1) + "INSERT INTO cal_points (calibration_id, position, name, has_value, value, text)"
           " SELECT c.id, n.i, 'Point ' || n.i, 1, 1.5, '1.5' FROM calibrations c CROSS JOIN n WHERE c.device_id = " + device);
    const std::string newestCalibration =
        "(SELECT id FROM calibrations WHERE device_id = " + device + " ORDER BY time DESC LIMIT 1)";
    runSql(numbers(2, 119) + "INSERT INTO cal_points (calibration_id, position, name, has_value, value, text)"
           " SELECT " + newestCalibration + ", i, 'Point ' || i, 1, 1.5, '1.5' FROM n");
    runSql(numbers(0, 209) + "INSERT INTO allocations (kind, value, device_id, station_id, peer, time)"
           " SELECT 'mac', 1000000 + i, " + device + ", 5890, '127.0.0.1:1', " + since + " + i FROM n");

    WebClient web(database_);
    const auto answer = web.ok("/api/device/" + device);
    ASSERT_EQ(answer["runs"].size(), 200u);
    EXPECT_EQ(answer["runsLeftOut"], 50);
    const auto& newest = answer["runs"][0];
    EXPECT_EQ(newest["time"], kFirstDay + 249);
    EXPECT_EQ(newest["rowCount"], 150);
    ASSERT_EQ(newest["rows"].size(), 100u) << "the first rows of a long run";
    EXPECT_EQ(newest["rows"][99], "Step 99 : Passed : ok");
    EXPECT_EQ(answer["runs"][19]["rows"].size(), 2u) << "the newest 20 runs come with their rows";
    EXPECT_TRUE(answer["runs"][20]["rows"].empty()) << "older ones with their summary";
    EXPECT_EQ(answer["runs"][20]["rowCount"], 2);
    EXPECT_EQ(answer["runs"][20]["passed"], (249 - 20) % 2 == 1);
    EXPECT_EQ(answer["runs"][199]["time"], kFirstDay + 50);

    ASSERT_EQ(answer["calibrations"].size(), 200u);
    EXPECT_EQ(answer["calibrationsLeftOut"], 30);
    EXPECT_EQ(answer["calibrations"][0]["pointCount"], 120);
    ASSERT_EQ(answer["calibrations"][0]["points"].size(), 100u);
    EXPECT_EQ(answer["calibrations"][0]["points"][99]["name"], "Point 99");
    EXPECT_EQ(answer["calibrations"][19]["points"].size(), 2u);
    EXPECT_TRUE(answer["calibrations"][20]["points"].empty());
    EXPECT_EQ(answer["calibrations"][20]["pointCount"], 2);

    ASSERT_EQ(answer["allocations"].size(), 200u);
    EXPECT_EQ(answer["allocationsLeftOut"], 10);
    EXPECT_EQ(answer["allocations"][0]["time"], kFirstDay + 209) << "the newest";

    // Pareto texts are cut to kParetoTextBytes bytes, whatever a database
    // takes for a character: here 0xC0 and then 0x80s, one UTF-8 character
    // to SQLite if counted as such.
    const std::string longDetails = "\xC0" + std::string(2999, '\x80');
    std::string hex = "C0";
    for (std::size_t i = 1; i < longDetails.size(); ++i) hex += "80";
    const std::string bytes = GetParam() == Backend::Postgres ? "convert_from(decode('" + hex + "', 'hex'), 'LATIN1')"
                                                              : "CAST(x'" + hex + "' AS TEXT)";
    runSql("INSERT INTO runs (kind, device_id, station_id, peer, time, raw, passed)"
           " VALUES ('test', 470090001, 5890, '127.0.0.1:1', " + since + " + 3600, '', 0)");
    runSql("INSERT INTO run_failures (run_id, position, step, result, details)"
           " SELECT id, 0, 'Long', 'Error', " + bytes + " FROM runs WHERE device_id = 470090001");
    const auto pareto = web.ok("/api/pareto?limit=200&from=2026-03-02&to=2026-03-05");
    bool found = false;
    for (const auto& entry : pareto["byDetails"]) {
        if (entry["step"] != "Long") continue;
        found = true;
        EXPECT_EQ(entry["details"], testserver::latin1ToUtf8(longDetails.substr(0, testserver::kParetoTextBytes)));
    }
    EXPECT_TRUE(found) << pareto.dump();

    // A drift value's text too long to carry comes from the stored number.
    runSql(numbers(0, 0) + "INSERT INTO cal_points (calibration_id, position, name, has_value, value, text)"
           " SELECT " + newestCalibration + ", 200, 'HS 10.0V PSlope', 1, 0.25, '0.25" + std::string(100, '0') +
           "' FROM n");
    const auto drift = web.ok("/api/drift?name=HS%2010.0V%20PSlope&limit=20000&from=2026-03-02&to=2026-03-05");
    found = false;
    for (const auto& point : drift["points"]) found = found || (point["device"] == kDevice && point["value"] == 0.25);
    EXPECT_TRUE(found) << drift.dump();
}

INSTANTIATE_TEST_SUITE_P(Backends, WebApiTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return testserver_testing::backendName(info.param); });

// Bad requests are answered 400 with what is wrong, before the database is asked.
TEST(WebApiRequests, BadParametersAreRefusedSayingWhy) {
    testing_support::TempDir dir("web");
    const std::string database = (dir.path() / "line.db").string();
    testserver::openFactoryStore(database, {});
    WebClient web(database);
    const std::pair<const char*, const char*> cases[] = {
        {"/api/yield?form=2026-03-01", "unknown parameter \"form\""},
        {"/api/yield?from=yesterday", "from: \"yesterday\" is neither a date"},
        {"/api/yield?from=2026-02-30", "from: \"2026-02-30\""},
        {"/api/yield?from=2026-03-05&to=2026-03-01", "from must lie before to"},
        {"/api/yield?from=2020-01-01&to=2026-01-01", "longer than 400 days"},
        {"/api/yield?station=12x", "station: \"12x\""},
        {"/api/yield?station=0x100000000", "station:"},
        {"/api/yield?station=1&station=2", "more than once"},
        {"/api/pareto?limit=0", "limit: \"0\""},
        {"/api/pareto?limit=201", "from 1 to 200"},
        {"/api/drift?name=I%20Bias&limit=-1", "limit:"},
        {"/api/throughput?limit=5", "unknown parameter \"limit\""},
        {"/api/device/abc", "not a serial number"},
        {"/api/device/0", "not a serial number"},
        {"/api/device?mac=0E5D7110000", "not a MAC address"},
        {"/api/device?mac=0E5D7110000G", "not a MAC address"},
        {"/api/device?serial=1&mac=0E5D71100000", "not both"},
        {"/api/device", "give serial=N or mac=HEX"},
    };
    for (const auto& [path, message] : cases) {
        const ApiReply reply = web.get(path);
        EXPECT_EQ(reply.status, 400) << path;
        EXPECT_NE(reply.body.value("error", "").find(message), std::string::npos) << path << ": " << reply.body.dump();
    }
    EXPECT_EQ(web.get("/api/nothing").status, 404);
    EXPECT_EQ(web.ok("/api/yield?from=2026-03-01&to=2026-03-01")["days"].size(), 0u) << "to is the whole day";
}

TEST(WebApiRequests, OnlyLoopbackAndOnlyTheServersDatabase) {
    testing_support::TempDir dir("web");
    const std::string database = (dir.path() / "line.db").string();
    EXPECT_THROW(testserver::WebView({"127.0.0.1", 0, database, {}}), std::runtime_error) << "no such database";
    testserver::openFactoryStore(database, {});
    EXPECT_THROW(testserver::WebView({"0.0.0.0", 0, database, {}}), std::invalid_argument);
    EXPECT_THROW(testserver::WebView({"192.168.1.1", 0, database, {}}), std::invalid_argument);
    testserver::WebView view({"127.0.0.2", 0, database, {}});
    EXPECT_GT(view.start(), 0);
    EXPECT_THROW(view.start(), std::logic_error);
}

}  // namespace
}  // namespace web_testing
