// Whole station runs in process, against scenario devices.
#include "support/station_run.h"

#include <gtest/gtest.h>

namespace {

using testing_support::runStation;

TEST(StationRun, DefaultRunOfAllStepsEndsWithTheResultReport) {
    for (const char* scenario : {"healthy-pro", "healthy"}) {
        const testing_support::StationRun run = runStation(scenario);
        // ASSERT ends this test here, because the checks below read rows by name and take the last
        // one, which would not hold for another row count.
        ASSERT_EQ(run.rows.size(), 32u) << scenario;
        EXPECT_EQ(run.row("DQtestZ6 Version").state, Passed);
        EXPECT_EQ(run.rows.back().name, "Report Test Results");
        EXPECT_EQ(run.rows.back().state, Passed) << run.rows.back().details;
        for (const testing_support::StationRow& row : run.rows)
            EXPECT_EQ(row.state, Passed) << scenario << ": " << row.name << ": " << row.details;
        // The overall result must be Passed both in the parsed run and in the console text, as the
        // station printed it.
        EXPECT_EQ(run.overallResult, "** Passed **") << scenario;
        EXPECT_NE(run.console.find("Overall Result:           ** Passed **"), std::string::npos);
    }
}

TEST(StationRun, AlternatePlanRunsItsFourRows) {
    // The alternate-plan flag cuts the run down to four rows, the last of which is the analog
    // test.
    const testing_support::StationRun run = runStation("healthy", {flags::kAlternatePlan, {}, {}});
    ASSERT_EQ(run.rows.size(), 4u);
    EXPECT_EQ(run.rows[3].name, "Analog Test");
}

}  // namespace
