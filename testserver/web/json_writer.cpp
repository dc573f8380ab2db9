/*
 * Builds JSON by appending to text_. empty_ records, for each open container, whether it has a
 * value yet, so beforeValue knows when a comma goes in; a key sets afterKey_ so that its value
 * gets none. Strings are escaped byte by byte: well-formed UTF-8 passes through, and each byte
 * that does not start one becomes U+FFFD. Nesting is bounded by empty_'s 16 slots, and opening
 * past them or closing with nothing open throws logic_error.
 */
#include "json_writer.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace testserver {

namespace {

bool continuation(std::string_view text, std::size_t at) {
    // Matches 10xxxxxx; the bounds check makes a sequence cut off at the end of the text invalid.
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at text[at], 0 when there is none.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // A missing second byte reads as 0, which fails the E0 and F0 checks here and the continuation
    // check below.
    const auto second = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
    std::size_t length = 0;
    // C0 and C1 are left out because they could only encode ASCII overlong. For example, C3 A9 has
    // length 2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        // Neither overlong (E0 below A0) nor a surrogate (ED from A0).
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F)) return 0;
        length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        // Neither overlong (F0 below 90) nor past U+10FFFF (F4 from 90).
        if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) return 0;
        length = 4;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (!continuation(text, at + i)) return 0;
    }
    return length;
}

void appendEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            const std::size_t length = sequenceLength(text, i);
            if (length == 0) {
                out += "\\ufffd";
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                } else {
                    out += static_cast<char>(byte);
                }
        }
        ++i;
    }
    out += '"';
}

}  // namespace

void JsonWriter::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (depth_ == 0) return;
    // The first value in a container gets no comma, and each later one gets one.
    if (!empty_[depth_ - 1]) text_ += ',';
    empty_[depth_ - 1] = false;
}

JsonWriter& JsonWriter::open(char bracket) {
    beforeValue();
    if (depth_ == empty_.size()) throw std::logic_error("JSON nested too deep");
    text_ += bracket;
    empty_[depth_++] = true;
    return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
    if (depth_ == 0) throw std::logic_error("JSON closed more than opened");
    --depth_;
    text_ += bracket;
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    beforeValue();
    appendEscaped(text_, name);
    text_ += ':';
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    beforeValue();
    appendEscaped(text_, text);
    return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t number) {
    beforeValue();
    char digits[24];
    // 24 chars hold any int64, whose longest form is 20 chars with the sign.
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    text_.append(digits, end);
    return *this;
}

JsonWriter& JsonWriter::unsignedInteger(std::uint64_t number) {
    beforeValue();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    text_.append(digits, end);
    return *this;
}

JsonWriter& JsonWriter::real(double number) {
    // null() calls beforeValue itself, so the comma still goes in.
    if (!std::isfinite(number)) return null();
    beforeValue();
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;  // the shortest that reads back exactly
    const std::string_view written(digits, static_cast<std::size_t>(end - digits));
    text_ += written;
    // to_chars writes 3.0 as "3", which becomes "3.0"; 1e+20 already contains an "e" and is left
    // as it is.
    if (written.find_first_of(".e") == std::string_view::npos) text_ += ".0";  // stays a real number when read
    return *this;
}

JsonWriter& JsonWriter::boolean(bool truth) {
    beforeValue();
    text_ += truth ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    beforeValue();
    text_ += "null";
    return *this;
}

}  // namespace testserver
