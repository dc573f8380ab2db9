// JSON text written straight into a string, in the order it is given. The
// web view's answers are made this way rather than as a tree of values: a
// JSON library's tree allocates while it is torn down (in a destructor that
// may not throw), which ends the process when memory has run out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace testserver {

class JsonWriter {
public:
    JsonWriter& openObject() { return open('{'); }
    JsonWriter& closeObject() { return close('}'); }
    JsonWriter& openArray() { return open('['); }
    JsonWriter& closeArray() { return close(']'); }
    JsonWriter& key(std::string_view name);

    // Text as UTF-8; what is not valid UTF-8 becomes U+FFFD.
    JsonWriter& string(std::string_view text);
    JsonWriter& integer(std::int64_t number);
    JsonWriter& unsignedInteger(std::uint64_t number);
    JsonWriter& real(double number);  // NaN and infinities: null
    JsonWriter& boolean(bool truth);
    JsonWriter& null();

    template <typename T>
    JsonWriter& value(const T& v) {
        if constexpr (std::is_same_v<T, bool>) {
            return boolean(v);
        } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
            return integer(v);
        } else if constexpr (std::is_integral_v<T>) {
            return unsignedInteger(v);
        } else if constexpr (std::is_floating_point_v<T>) {
            return real(v);
        } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return null();
        } else if constexpr (IsOptional<T>::value) {
            return v ? value(*v) : null();
        } else {
            return string(std::string_view(v));
        }
    }
    template <typename T>
    JsonWriter& field(std::string_view name, const T& v) {
        key(name);
        return value(v);
    }

    std::string take() { return std::move(text_); }

private:
    template <typename T>
    struct IsOptional : std::false_type {};
    template <typename T>
    struct IsOptional<std::optional<T>> : std::true_type {};

    JsonWriter& open(char bracket);
    JsonWriter& close(char bracket);
    void beforeValue();  // a comma between elements

    std::string text_;
    std::array<bool, 16> empty_{};  // per open object or array: nothing in it yet
    std::size_t depth_ = 0;
    bool afterKey_ = false;
};

}  // namespace testserver
