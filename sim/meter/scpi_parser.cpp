#include "meter/scpi_parser.h"

#include <algorithm>

namespace metersim {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isKeywordCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// text split at separator where it is not inside a quoted string.
std::vector<std::string_view> splitOutsideQuotes(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    char quote = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == separator) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(text.substr(start));
    return parts;
}

// The header's keywords into command; false when it is malformed.
bool splitHeader(std::string_view header, ScpiCommand& command) {
    if (!header.empty() && header.back() == '?') {
        command.query = true;
        header.remove_suffix(1);
    }
    if (!header.empty() && header.front() == '*') {
        command.common = true;
        header.remove_prefix(1);
        command.keywords.push_back("*" + std::string(header));
        return !header.empty() && std::all_of(header.begin(), header.end(), isKeywordCharacter);
    }
    if (!header.empty() && header.front() == ':') header.remove_prefix(1);
    for (std::string_view keyword : splitOutsideQuotes(header, ':')) {
        if (keyword.empty() || !std::all_of(keyword.begin(), keyword.end(), isKeywordCharacter)) return false;
        command.keywords.emplace_back(keyword);
    }
    return true;
}

}  // namespace

std::vector<ScpiCommand> parseLine(std::string_view line) {
    std::vector<ScpiCommand> commands;
    std::vector<std::string> level;  // where a header without a leading ":" starts
    for (std::string_view unit : splitOutsideQuotes(line, ';')) {
        unit = trimmed(unit);
        if (unit.empty()) continue;
        const std::size_t headerEnd = std::min(unit.find_first_of(" \t"), unit.size());
        const std::string_view header = unit.substr(0, headerEnd);
        const std::string_view parameters = trimmed(unit.substr(headerEnd));

        ScpiCommand command;
        command.malformed = !splitHeader(header, command);
        if (!parameters.empty()) {
            for (std::string_view parameter : splitOutsideQuotes(parameters, ',')) {
                command.parameters.emplace_back(trimmed(parameter));
            }
        }
        if (!command.common && !command.malformed) {
            if (header.front() != ':') command.keywords.insert(command.keywords.begin(), level.begin(), level.end());
            level.assign(command.keywords.begin(), command.keywords.end() - 1);
        }
        commands.push_back(std::move(command));
    }
    return commands;
}

}  // namespace metersim
