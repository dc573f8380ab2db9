// The calibration constants table: the limit check at its edges, which
// entries a device without the Pro option has, the calibration points of
// the four gains and the image's byte order.

#include "calibration/cal_image.h"
#include "calibration/cal_table.h"
#include "platform/console.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <limits>

namespace {

// What the station prints goes to standard error, where a death test sees it.
class StderrConsole : public platform::Console {
public:
    StderrConsole() { previous_ = platform::installConsole(this); }
    ~StderrConsole() override { platform::installConsole(previous_); }
    StderrConsole(const StderrConsole&) = delete;
    StderrConsole& operator=(const StderrConsole&) = delete;
    void write(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stderr); }
    int readChar() override { return -1; }
    void placeWindow(int, int, int, int) override {}

private:
    platform::Console* previous_;
};

TEST(CalTable, TheLimitCheckAtItsEdges) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        std::size_t j;
        float value;
        bool within;
    } cases[] = {
        {cal::kDac0Slope, 13860.0f, true},   // 5 % above, exactly the tolerance
        {cal::kDac0Slope, 12540.0f, true},   // 5 % below
        {cal::kDac0Slope, 13861.0f, false},
        {cal::kDac0Offset, -150.0f, true},   // a DAC offset only by its size: 150 / 100
        {cal::kDac0Offset, -200.0f, true},   // 2.0, the tolerance
        {cal::kDac1Offset, 250.0f, false},
        {cal::kDac1Offset, 0.0f, true},
        {0, 0.0f, false},                     // a PSlope of 0 is 100 % off
        {2, 33523.0f, true},
        {2, nan, false},
        {cal::kInputBias, -2.9e-08f, true},  // "I Bias" from -3e-08 to 6e-08 A
        {cal::kInputBias, 6.1e-08f, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(calEntryWithinTolerance(c.j, c.value), c.within) << calTable[c.j].name << " " << c.value;
    }
}

TEST(CalTable, HighResolutionEntriesExistOnlyOnAProDevice) {
    for (std::size_t j = 0; j < kCalConstants; ++j) {
        const bool highResolution = j >= 16 && j <= 31;
        EXPECT_TRUE(calEntryChecked(j, true)) << j;
        EXPECT_EQ(calEntryChecked(j, false), !highResolution) << j;
        EXPECT_EQ(std::string(calTable[j].name).rfind("HR ", 0) == 0, highResolution) << j;
    }
    EXPECT_FALSE(calEntryChecked(kCalConstants, true));
}

TEST(CalTable, EachGainHasItsMeterConfigurationRangeAndSpan) {
    const struct {
        int meterConfig;
        std::uint16_t range;
        double span;
    } expected[] = {{0, 0, 20.6}, {1, 1, 2.06}, {2, 2, 0.206}, {3, 3, 0.0206}};
    for (int gain = 0; gain < 4; ++gain) {
        int meterConfig = -1;
        std::uint16_t range = 99;
        double span = 0.0;
        GetCALPoint(gain, meterConfig, range, span);
        EXPECT_EQ(meterConfig, expected[gain].meterConfig);
        EXPECT_EQ(range, expected[gain].range);
        EXPECT_EQ(span, expected[gain].span);
    }
    EXPECT_EXIT(
        {
            StderrConsole console;
            int meterConfig = 0;
            std::uint16_t range = 0;
            double span = 0.0;
            GetCALPoint(4, meterConfig, range, span);
        },
        ::testing::ExitedWithCode(1), "^From GetCALPoint: invalid range$");
}

TEST(CalImage, WordsAreBigEndianFloatsAndAnErasedFirstByteMeansBlank) {
    std::uint8_t image[kCalImageSize] = {};
    putCalWord(image, 0, 1.0f);
    putCalWord(image, 40, -2.5f);
    EXPECT_EQ(image[0], 0x3F);
    EXPECT_EQ(image[1], 0x80);
    EXPECT_EQ(image[160], 0xC0);
    EXPECT_EQ(image[161], 0x20);
    EXPECT_EQ(calWord(image, 0), 1.0f);
    EXPECT_EQ(calWord(image, 40), -2.5f);
    EXPECT_FALSE(calImageBlank(image));
    image[0] = 0xFF;
    EXPECT_TRUE(calImageBlank(image));
}

}  // namespace
