// The page's files (HTML, script, style and the chart library), built into
// the program so that it serves everything the page needs itself.
#pragma once

#include <string_view>
#include <vector>

namespace testserver {

struct PageAsset {
    std::string_view path;  // "/", "/view.js", ...
    std::string_view contentType;
    std::string_view body;
};

const std::vector<PageAsset>& pageAssets();

}  // namespace testserver
