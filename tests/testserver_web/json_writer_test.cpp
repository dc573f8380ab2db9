// The web view's JSON text: valid JSON whatever bytes a text holds (what is
// not UTF-8 becomes U+FFFD, control bytes are escaped), and numbers that
// read back exactly.
#include "json_writer.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace web_testing {
namespace {

using testserver::JsonWriter;

// Tests JsonWriter directly. Each text is written by a fresh writer, compared with the exact
// expected output and parsed with nlohmann::json to confirm it is valid. Numbers, nulls and a
// boolean go into one array and are read back through nlohmann to compare values. A last test
// checks the commas and brackets of nested objects and arrays. kControls holds an embedded NUL, so
// its string is built with an explicit length that drops only the terminating one.
constexpr char kControls[] = "nul\0 esc\x1b tab\t lf\n cr\r del\x7f";

std::string written(std::string_view text) {
    JsonWriter json;
    json.string(text);
    return json.take();
}

TEST(JsonWriterTest, EveryTextBecomesValidJson) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"\"quoted\" \\ back", R"("\"quoted\" \\ back")"},
        {std::string(kControls, sizeof kControls - 1), R"("nul\u0000 esc\u001b tab\t lf\n cr\r del)" "\x7f\""},
        {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},  // 2, 3 and 4 bytes
        {"\x80", R"("\ufffd")"},                                      // a continuation alone
        {"\xC3", R"("\ufffd")"},                                      // cut short
        {"\xC0\xAF", R"("\ufffd\ufffd")"},                            // overlong
        {"\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},                  // overlong
        {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},                  // a surrogate
        {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},        // past U+10FFFF
        {"a\xFF" "b", R"("a\ufffdb")"},
    };
    for (const auto& [text, json] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(written(text), json);
        // With exceptions off, a parse error returns a discarded value, so is_discarded means
        // invalid JSON.
        EXPECT_FALSE(nlohmann::json::parse(written(text), nullptr, false).is_discarded());
    }
}

TEST(JsonWriterTest, NumbersReadBackExactly) {
    JsonWriter json;
    json.openArray()
        .value(0.1)
        .value(2.0)
        .value(-1.5e-300)
        .value(std::numeric_limits<double>::max())
        .value(std::nan(""))
        .value(std::numeric_limits<std::int64_t>::min())
        .value(std::numeric_limits<std::uint64_t>::max())
        .value(std::optional<double>())
        .value(true)
        .closeArray();
    const std::string text = json.take();
    // 0.1 is written in its shortest form, and 2.0 keeps its ".0" so it reads back as a
    // floating-point number rather than an integer.
    EXPECT_EQ(text.substr(0, 9), "[0.1,2.0,");
    const nlohmann::json read = nlohmann::json::parse(text);
    EXPECT_EQ(read[0].get<double>(), 0.1);
    EXPECT_TRUE(read[1].is_number_float()) << "a real stays one";
    EXPECT_EQ(read[2].get<double>(), -1.5e-300);
    EXPECT_EQ(read[3].get<double>(), std::numeric_limits<double>::max());
    // NaN has no JSON form and is written as null, as an empty optional is.
    EXPECT_TRUE(read[4].is_null()) << "NaN";
    // The int64 minimum and the uint64 maximum come back exactly, not rounded through a double.
    EXPECT_EQ(read[5].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(read[6].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(read[7].is_null());
    EXPECT_EQ(read[8], true);
}

TEST(JsonWriterTest, ObjectsAndArraysNest) {
    JsonWriter json;
    // key followed by openArray makes the array that key's value, while field writes the key and
    // its value in one call.
    json.openObject().field("a", 1).key("b").openArray().openObject().closeObject().value("x").closeArray();
    json.field("c", std::optional<int>(3)).closeObject();
    EXPECT_EQ(json.take(), R"({"a":1,"b":[{},"x"],"c":3})");
}

}  // namespace
}  // namespace web_testing
