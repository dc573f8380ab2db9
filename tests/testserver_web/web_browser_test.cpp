// The page in a real browser: dqtest-server with --http on a generated
// factory, headless Chromium loading the page (which marks <body
// data-ready="1"> once every chart and table is drawn), the yield, Pareto
// and device-history content checked in the page it built, and a
// screenshot left in the test's output directory. Chromium may resolve no
// name and the page allows no source but its own server: nothing leaves
// the machine.
#include "expected_figures.h"
#include "device_records.h"
#include "factory_generator.h"
#include "sim_process.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>

namespace web_testing {
namespace {

constexpr std::int64_t kFirstDay = 1772409600;  // 2026-03-02 00:00 UTC
constexpr int kChromiumSeconds = 90;

// Chromium's output (the page as it stands, for --dump-dom), or what went wrong.
std::string chromium(const std::filesystem::path& profile, const std::string& what, const std::string& url) {
    const std::string command = "timeout " + std::to_string(kChromiumSeconds) + " " DQTEST_CHROMIUM
                                " --headless --no-sandbox --disable-gpu --no-first-run --disable-extensions"
                                " --disable-background-networking --disable-component-update --disable-sync"
                                " --disable-default-apps --host-resolver-rules='MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'"
                                " --user-data-dir='" + profile.string() + "' --window-size=1400,2800"
                                " --virtual-time-budget=20000 " + what + " '" + url + "' 2>/dev/null";
    std::string output;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
    if (!pipe) return "cannot run " DQTEST_CHROMIUM;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) output.append(buffer, n);
    return output;
}

std::string cells(const std::vector<std::string>& texts, const std::vector<bool>& numbers) {
    std::string row;
    for (std::size_t i = 0; i < texts.size(); ++i)
        row += (numbers[i] ? "<td class=\"number\">" : "<td>") + texts[i] + "</td>";
    return row;
}

TEST(WebBrowserTest, ThePageShowsYieldParetoAndADevicesHistory) {
    testing_support::TempDir dir("web-browser");
    const std::string database = (dir.path() / "line.db").string();
    GeneratorSettings settings;
    settings.firstDay = kFirstDay;
    settings.days = 3;
    GeneratedFactory factory;
    std::uint64_t device = 0;
    {
        auto store = testserver::openFactoryStore(database, {});
        factory = generateFactory(*store, settings);
        // A station's text that looks like markup must show as text.
        const testserver::Origin origin{0x1702, "127.0.0.1:1", kFirstDay + 2 * 86400 + 3600};
        device = *store->allocate(testserver::AllocationKind::Serial, {470010002, 480010000}, std::nullopt, origin);
        const std::vector<std::string> rows = {"Open Daqora : Passed : Daqora Z6 Found",
                                               "Vmux : Error : <img src=x onerror=\"document.title='x'\"> & <b>"};
        // Before it and before the span, more runs than the device call
        // gives the rows of.
        for (int i = 0; i < testserver::kDeviceRunsWithRows + 1; ++i) {
            const testserver::Origin before{0x1702, "127.0.0.1:1", kFirstDay - 86400 + i};
            store->recordRun("test", device, before, rows[0], {rows[0]});
            factory.runs.push_back({device, 0x1702, before.time, before.time, std::nullopt});
        }
        store->recordRun("test", device, origin, rows[0] + ";" + rows[1], rows);
        factory.runs.push_back({device, 0x1702, origin.time, origin.time,
                                FailureKind{"Vmux", "Error", "", "<img>"}});
    }

    e2e::SimProcess server(DQTEST_SERVER_PROGRAM, {"--port", "0", "--http", "0", "--db", database});
    const auto listening = server.waitForLine("dqtest-server: http listening 127.0.0.1:", 10000);
    ASSERT_TRUE(listening) << server.output();
    const std::string port = listening->substr(listening->rfind(':') + 1);
    const std::string url = "http://127.0.0.1:" + port + "/?from=2026-03-02&to=2026-03-04&serial=" +
                            std::to_string(device);

    const std::string page = chromium(dir.path() / "profile", "--dump-dom", url);
    ASSERT_NE(page.find("data-ready=\"1\""), std::string::npos) << "the page did not finish:\n" << page;

    const ExpectedFigures expected = expectedFigures(factory, {kFirstDay, kFirstDay + 3 * 86400, std::nullopt});
    for (const testserver::YieldDay& day : expected.yieldDays) {
        char date[16], yield[16];
        const std::time_t seconds = day.day;
        std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&seconds));
        std::snprintf(yield, sizeof yield, "%.1f %%", 100.0 * static_cast<double>(day.firstPass) /
                                                         static_cast<double>(day.devices));
        const std::string row = cells({date, std::to_string(day.devices), std::to_string(day.firstPass), yield},
                                      {false, true, true, false});
        EXPECT_NE(page.find(row), std::string::npos) << row;
    }
    std::string top;
    std::int64_t most = 0;
    for (const auto& [step, failures] : expected.failuresBySteps) {
        if (failures > most) std::tie(top, most) = std::tie(step, failures);
    }
    const std::string firstPareto = "<tbody><tr>" + cells({top, std::to_string(most)}, {false, true});
    EXPECT_NE(page.find(firstPareto), std::string::npos) << firstPareto;

    EXPECT_NE(page.find("Device " + std::to_string(device) + " ("), std::string::npos);
    EXPECT_NE(page.find("<td>Vmux</td><td>Error</td><td>&lt;img src=x onerror=\"document.title='x'\"&gt; &amp; "
                        "&lt;b&gt;</td>"),
              std::string::npos)
        << "station text is shown as text";
    EXPECT_EQ(page.find("<img"), std::string::npos) << "and never becomes markup";
    EXPECT_NE(page.find("1 row, passed (rows are shown for the newest runs)"), std::string::npos)
        << "the runs past those with rows are summed up";
    // Chart.js sized every canvas it drew on.
    for (const char* chart : {"yield-chart", "pareto-chart", "throughput-chart", "drift-chart"}) {
        const std::regex drawn(std::string("<canvas id=\"") + chart + "\"[^>]*height=\"[0-9]+\"");
        EXPECT_TRUE(std::regex_search(page, drawn)) << chart;
    }

    std::filesystem::create_directories(DQTEST_BROWSER_OUTPUT);
    const std::filesystem::path screenshot = std::filesystem::path(DQTEST_BROWSER_OUTPUT) / "web_view.png";
    std::filesystem::remove(screenshot);
    chromium(dir.path() / "profile", "--screenshot='" + screenshot.string() + "'", url);
    ASSERT_TRUE(std::filesystem::exists(screenshot));
    EXPECT_GT(std::filesystem::file_size(screenshot), 20000u) << "a page with charts, not a blank one";
    std::printf("screenshot: %s\n", screenshot.c_str());
}

}  // namespace
}  // namespace web_testing
