#include "meter/scpi_header.h"

#include <algorithm>
#include <cctype>

namespace metersim {

namespace {

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// The upper-case start of a long form: "NPLCycles" -> "NPLC".
std::string_view shortForm(std::string_view keyword) {
    std::size_t length = 0;
    while (length < keyword.size() && !std::islower(static_cast<unsigned char>(keyword[length]))) ++length;
    return keyword.substr(0, length);
}

struct PatternNode {
    std::string_view keyword;
    bool optional;
};

std::vector<PatternNode> patternNodes(std::string_view pattern) {
    std::vector<PatternNode> nodes;
    while (!pattern.empty()) {
        const std::size_t end = std::min(pattern.find(':'), pattern.size());
        std::string_view keyword = pattern.substr(0, end);
        const bool optional = keyword.size() >= 2 && keyword.front() == '[' && keyword.back() == ']';
        if (optional) keyword = keyword.substr(1, keyword.size() - 2);
        nodes.push_back({keyword, optional});
        pattern.remove_prefix(std::min(end + 1, pattern.size()));
    }
    return nodes;
}

// Whether keywords from k on name nodes from n on; each optional node is
// either taken or skipped, so the depth stays within the two lengths.
bool matchesFrom(const std::vector<std::string>& keywords, std::size_t k, const std::vector<PatternNode>& nodes,
                 std::size_t n) {
    if (n == nodes.size()) return k == keywords.size();
    const bool taken = k < keywords.size() && keywordMatches(keywords[k], nodes[n].keyword) &&
                       matchesFrom(keywords, k + 1, nodes, n + 1);
    return taken || (nodes[n].optional && matchesFrom(keywords, k, nodes, n + 1));
}

}  // namespace

bool keywordMatches(std::string_view given, std::string_view pattern) {
    if (!pattern.empty() && pattern.front() == '*') return equalIgnoringCase(given, pattern);
    return equalIgnoringCase(given, pattern) || equalIgnoringCase(given, shortForm(pattern));
}

bool headerMatches(const std::vector<std::string>& keywords, std::string_view pattern) {
    return matchesFrom(keywords, 0, patternNodes(pattern), 0);
}

}  // namespace metersim
