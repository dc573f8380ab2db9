// The station configuration file and "Read Config File": the line and value
// rules, the required keys, and files no one should have written.
#include "support/blocking_fifo.h"
#include "support/temp_dir.h"

#include "sequencer/steps.h"
#include "steps/network/station_config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using testing_support::ScopedWorkingDirectory;
using testing_support::TempDir;

// Checks the station configuration loader and the "Read Config File" step by writing a file into a
// temporary directory and calling them from inside it. ConfigDir creates the directory, writes the
// file unless given null, and keeps the process inside the directory for its lifetime. runStep
// bundles that with one call of readConfigFileStep and returns the state, details and return
// value. The other tests call loadConfig directly and then look keys up as numbers or text, or
// read configTable itself, to pin down the line, key and length rules.
const std::string kGoodFile =
    "SSID:dqtest-lab\n"
    "PASS:lab-pass-1\n"
    "Wireless_IP:192.168.1.207\n"
    "Wireless_SubNet:255.255.255.0\n"
    "Wireless_Gateway:192.168.1.1\n"
    "Wireless_DHCP:0\n"
    "Ethernet_IP:192.168.1.32\n"
    "Ethernet_DHCP:1\n";

struct ConfigDir {
    // content is written as DQTestZ6.cfg unless it is null.
    explicit ConfigDir(const std::string* content) {
        if (content != nullptr) dir.write(kStationConfigFile, *content);
    }
    // dir is declared before inside, so the directory exists before the working directory switches
    // to it.
    TempDir dir{"config"};
    ScopedWorkingDirectory inside{dir.path()};
};

struct StepOutcome {
    ResultState state;
    std::string details;
    std::int32_t returned;
};

StepOutcome runStep(const std::string* content) {
    // The directory is left only when runStep returns, after the step has read the file.
    ConfigDir dir(content);
    TestContext context;
    const std::int32_t returned = readConfigFileStep(&context);
    return {context.resultState, context.details, returned};
}

std::string withoutLastLineFeed(std::string text) {
    // The text must not be empty, because pop_back on an empty string is undefined.
    text.pop_back();
    return text;
}

std::string filler(int lines) {
    std::string text;
    // The numbered keys never match a required key, so they only take up table entries.
    for (int i = 0; i < lines; ++i) text += "Other" + std::to_string(i) + ":1\n";
    return text;
}

TEST(ReadConfigFile, TheRequiredKeysOrTheFirstOneMissing) {
    const std::string noLastLineFeed = withoutLastLineFeed(kGoodFile);
    // Keys are compared case-sensitively, so "ssid" leaves SSID missing.
    const std::string lowerCase = "ssid" + kGoodFile.substr(4);
    // 25 other lines and 7 required ones fill the table; Ethernet_DHCP is line 33.
    const std::string thirtyThird = filler(25) + kGoodFile;
    const std::string crLf = [] {
        std::string text;
        for (char c : kGoodFile) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return text;
    }();
    // A missing file returns 0 with Fatal, while a missing key returns 1; the details name the
    // first required key not found.
    struct Case {
        const char* what;
        const std::string* content;
        ResultState state;
        const char* details;
        std::int32_t returned;
    } const cases[] = {
        {"all eight", &kGoodFile, Passed, "Entries Found: 8, 0", 0},
        {"CR LF line ends", &crLf, Passed, "Entries Found: 8, 0", 0},
        {"no file", nullptr, Fatal, "Could not read ConfigFile", 0},
        {"last line without its line feed", &noLastLineFeed, Fatal, "Config field Ethernet_DHCP not found.", 1},
        {"a key in other case", &lowerCase, Fatal, "Config field SSID not found.", 1},
        {"a key on line 33", &thirtyThird, Fatal, "Config field Ethernet_DHCP not found.", 1},
    };
    for (const Case& c : cases) {
        const StepOutcome outcome = runStep(c.content);
        EXPECT_EQ(outcome.state, c.state) << c.what;
        EXPECT_EQ(outcome.details, c.details) << c.what;
        EXPECT_EQ(outcome.returned, c.returned) << c.what;
    }
}

// A configuration "file" that is no regular file is not read: a FIFO would
// block the step until someone wrote to it. It fails as a missing file does.
TEST(ReadConfigFile, ANameThatIsNoRegularFileFailsAsAMissingFileAtOnce) {
    const char* const kinds[] = {
        "directory",
#ifndef _WIN32
        "FIFO",
#endif
    };
    for (const std::string kind : kinds) {
        ConfigDir dir(nullptr);
#ifndef _WIN32
        std::optional<testing_support::BlockingFifo> fifo;
        // The FIFO takes the configuration file's name, in place of a regular file.
        if (kind == "FIFO") fifo.emplace(dir.dir.path() / kStationConfigFile);
#endif
        if (kind == "directory") std::filesystem::create_directory(dir.dir.path() / kStationConfigFile);
        TestContext context;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(readConfigFileStep(&context), 0) << kind;
        // This is real time on steady_clock, so a step that blocked on the FIFO would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << kind;
        EXPECT_EQ(context.resultState, Fatal) << kind;
        EXPECT_STREQ(context.details, "Could not read ConfigFile") << kind;
    }
}

TEST(StationConfig, ValuesTextsAndTheFirstKeyWins) {
    const std::string content = kGoodFile +
                                "Hex:0x1F\n"
                                "Almost:1.02\n"
                                "SSID:second-network\n"
                                "NoColonHere\n"
                                "Spill:1.2.2.256\n";
    ConfigDir dir(&content);
    std::int32_t lines = 0;
    ASSERT_EQ(loadConfig(lines), 0);
    // The eight required lines plus the five added ones; a line without a colon still counts.
    EXPECT_EQ(lines, 13);

    struct Value {
        const char* key;
        double value;
    } const values[] = {
        {"Wireless_IP", 3232235983.0}, {"Wireless_SubNet", 4294967040.0},
        {"Wireless_DHCP", 0.0},         {"Ethernet_DHCP", 1.0},
        {"Hex", 0.0},                   {"Almost", 1.02},
        {"Spill", 0x01020300},  // a part beyond 255 spills into the one before: 1.2.3.0
    };
    for (const Value& v : values) {
        double value = -1.0;
        EXPECT_EQ(lookUpConfigNumber(v.key, value), 0) << v.key;
        EXPECT_EQ(value, v.value) << v.key;
    }
    char text[kConfigTextSize];
    ASSERT_EQ(lookUpConfigText("Wireless_IP", text), 0);
    // Text values keep their line feed.
    EXPECT_STREQ(text, "192.168.1.207\n");
    ASSERT_EQ(lookUpConfigText("SSID", text), 0);
    EXPECT_STREQ(text, "dqtest-lab\n") << "the first line with a key wins";
    double value = 0.0;
    EXPECT_EQ(lookUpConfigNumber("NoColonHere", value), 1) << "its key keeps the line feed";
    EXPECT_EQ(lookUpConfigNumber("Missing", value), 1);
}

TEST(StationConfig, ALongLineIsReadAsSeveralAndAReloadForgetsTheLastFile) {
    const std::string longLine = "Long:" + std::string(200, '7') + "\n";
    const std::string content = longLine + "After:5\n";
    ConfigDir dir(&content);
    std::int32_t lines = 0;
    ASSERT_EQ(loadConfig(lines), 0);
    // The 206-character line is split: "Long:" and 122 sevens make the first 127-character piece,
    // and the remaining 78 sevens with the line feed become an entry of their own. With "After"
    // that makes three.
    EXPECT_EQ(lines, 3);
    EXPECT_STREQ(configTable[0].key, "Long");
    EXPECT_EQ(std::string(configTable[0].text), std::string(122, '7'));
    EXPECT_EQ(std::string(configTable[1].key), std::string(78, '7') + "\n") << "the rest of the line";
    EXPECT_STREQ(configTable[2].key, "After");

    // A reload replaces the whole table, so keys from the earlier file can no longer be found.
    dir.dir.write(kStationConfigFile, "Only:1\n");
    ASSERT_EQ(loadConfig(lines), 0);
    EXPECT_EQ(lines, 1);
    double value = 0.0;
    EXPECT_EQ(lookUpConfigNumber("After", value), 1);
}

TEST(StationConfig, FilesNoOneShouldHaveWrittenStayInsideTheTable) {
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>(i * 37 % 256);
    std::string nuls = "SSID:";
    nuls += std::string(3, '\0') + "x\n:\0:\n";
    const std::string thousands = filler(5000);
    const std::string colonsOnly(1000, ':');
    // 100000 bytes without a line feed exercise the splitting of long lines over and over.
    const std::string noLineFeeds(100000, 'A');
    for (const std::string* content :
         std::initializer_list<const std::string*>{&binary, &nuls, &thousands, &colonsOnly, &noLineFeeds}) {
        ConfigDir dir(content);
        std::int32_t lines = -1;
        ASSERT_EQ(loadConfig(lines), 0);
        EXPECT_GE(lines, 0);
        // Whatever the file holds, the count stays within the table and every key and text ends
        // inside its buffer.
        EXPECT_LE(lines, static_cast<std::int32_t>(kConfigEntries));
        for (const ConfigEntry& entry : configTable) {
            EXPECT_LT(std::char_traits<char>::length(entry.key), kConfigTextSize);
            EXPECT_LT(std::char_traits<char>::length(entry.text), kConfigTextSize);
        }
        TestContext context;
        readConfigFileStep(&context);
        // None of these files supplies all the required keys, so the step fails.
        EXPECT_EQ(context.resultState, Fatal);
    }
}

}  // namespace
