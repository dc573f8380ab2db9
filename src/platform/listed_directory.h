// A directory search over entries read in full when it started (sorted, as
// each platform's search lists them), or one whose read failed: the part of
// a search that is the same on every platform.
#pragma once

#include "platform/directory.h"

#include <string>
#include <utility>
#include <vector>

namespace platform {

class ListedDirectorySearch : public DirectorySearch {
public:
    ListedDirectorySearch(std::vector<DirectoryEntry> entries, bool readFailed, std::string identity)
        : entries_(std::move(entries)), readFailed_(readFailed), identity_(std::move(identity)) {}

    SearchStep next(DirectoryEntry& entry) override {
        if (readFailed_) return SearchStep::Failed;
        if (position_ == entries_.size()) return SearchStep::End;
        entry = entries_[position_++];
        return SearchStep::Entry;
    }

    std::string identity() const override { return identity_; }

private:
    std::vector<DirectoryEntry> entries_;
    bool readFailed_;
    std::string identity_;
    std::size_t position_ = 0;
};

}  // namespace platform
