// The recursive listing: its order over a known tree, its failures, and
// this platform's search of a real directory.
#include "platform/directory.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

namespace {

using platform::DirectoryEntry;
using platform::DirectorySearch;
using platform::SearchStep;
using Paths = std::vector<std::string>;

// A path written with '/' as this platform's listing writes it.
std::string native(std::string path) {
    // On Windows, where the listing joins names with a backslash, "./a/deep" becomes ".\a\deep";
    // on POSIX the path stays as written.
    std::replace(path.begin(), path.end(), '/', platform::pathSeparator());
    return path;
}

// A directory tree held in memory: each directory's entries in the order a
// search returns them. A directory may fail to open, or fail after its entries.
struct FakeTree {
    // Keys are the paths that listFiles asks for, built from the root and the names it finds, so
    // subdirectory keys go through native().
    std::map<std::string, std::vector<DirectoryEntry>> directories;
    std::string failsToOpen;
    std::string failsWhileRead;
    // Rises when a search is made and falls when it is destroyed; the tests expect it back at
    // zero, so each search is closed even when the listing fails.
    int openSearches = 0;

    platform::DirectorySearcher searcher() {
        return [this](const std::string& directory, const std::string&) -> std::unique_ptr<DirectorySearch> {
            // The mask is ignored here; an unknown directory, or the one marked to fail, gives no
            // search, as a directory that cannot be opened would.
            if (directory == failsToOpen || directories.count(directory) == 0) return nullptr;
            // The search refers to the vector held in the map, so the tree must outlive every
            // search it hands out.
            return std::make_unique<Search>(*this, directories[directory], directory == failsWhileRead);
        };
    }

    class Search : public DirectorySearch {
    public:
        Search(FakeTree& tree, const std::vector<DirectoryEntry>& entries, bool fails)
            : tree_(tree), entries_(entries), fails_(fails) {
            ++tree_.openSearches;
        }
        ~Search() override { --tree_.openSearches; }
        SearchStep next(DirectoryEntry& entry) override {
            // Failed comes only after the last entry, so a listing may already hold paths from a
            // directory that then fails.
            if (position_ == entries_.size()) return fails_ ? SearchStep::Failed : SearchStep::End;
            entry = entries_[position_++];
            return SearchStep::Entry;
        }

    private:
        FakeTree& tree_;
        const std::vector<DirectoryEntry>& entries_;
        bool fails_;
        std::size_t position_ = 0;
    };
};

FakeTree exampleTree() {
    FakeTree tree;
    // "." and ".." are marked as directories, and the expected listing shows that neither is
    // descended into.
    tree.directories["."] = {{".", true}, {"..", true}, {"a", true}, {"x.bin", false}, {"b", true}, {"y.bin", false}};
    tree.directories[native("./a")] = {{"a1", false}, {"deep", true}};
    tree.directories[native("./a/deep")] = {{"d1", false}};
    tree.directories[native("./b")] = {{"b1", false}};
    return tree;
}

TEST(ListFiles, FilesOfADirectoryComeFirstAndTheLastFoundSubdirectoryIsVisitedFirst) {
    FakeTree tree = exampleTree();
    Paths paths;
    EXPECT_TRUE(platform::listFiles(".", "*", paths, tree.searcher()));
    Paths expected;
    // The root's files x.bin and y.bin come first; its subdirectories are then visited last-found
    // first, so b comes before a, and inside a the file a1 precedes deep's d1.
    for (const char* path : {"./x.bin", "./y.bin", "./b/b1", "./a/a1", "./a/deep/d1"}) expected.push_back(native(path));
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(tree.openSearches, 0);
}

TEST(ListFiles, ADirectoryThatCannotBeSearchedOrReadEndsTheListingWithFalse) {
    // The root and a subdirectory are each failed in turn, both at open and after their entries,
    // and every combination must return false.
    for (const char* failing : {".", "./a"}) {
        for (bool whileRead : {false, true}) {
            FakeTree tree = exampleTree();
            (whileRead ? tree.failsWhileRead : tree.failsToOpen) = native(failing);
            Paths paths;
            EXPECT_FALSE(platform::listFiles(".", "*", paths, tree.searcher())) << failing << " " << whileRead;
            EXPECT_EQ(tree.openSearches, 0) << "every search is closed";
        }
    }
}

#ifndef _WIN32
TEST(PosixDirectorySearch, ListsARealTreeSortedFollowingLinksToDirectoriesOnce) {
    testing_support::TempDir dir, elsewhere("elsewhere");
    dir.write("b.bin");
    dir.write("a.bin");
    dir.write(".hidden");
    dir.write("sub1/s.bin");
    dir.write("sub2/t.bin");
    elsewhere.write("e.bin");
    namespace fs = std::filesystem;
    // The link to a directory outside the tree is followed, so its file appears under "linked".
    fs::create_directory_symlink(elsewhere.path(), dir.path() / "linked");
    // Links back up the tree and to a directory listed already add nothing.
    fs::create_directory_symlink(dir.path(), dir.path() / "sub2" / "loop");
    fs::create_directory_symlink(dir.path() / "sub1", dir.path() / "sub2" / "again");
    fs::create_symlink(dir.path() / "gone", dir.path() / "broken");

    const std::string root = dir.path().string();
    Paths paths;
    ASSERT_TRUE(platform::listFiles(root, "*", paths));
    // Sorted names make linked, sub1 and sub2 the directories, visited from the last. sub2 lists
    // t.bin, skips loop (the root) and enters again (sub1). sub1 is then skipped as already
    // listed, and linked comes last. The dangling link is listed as a file.
    EXPECT_EQ(paths, (Paths{root + "/.hidden", root + "/a.bin", root + "/b.bin", root + "/broken",
                            root + "/sub2/t.bin", root + "/sub2/again/s.bin", root + "/linked/e.bin"}));

    Paths masked;
    ASSERT_TRUE(platform::listFiles(root, "?.bin", masked));
    // No file from a subdirectory is listed, though s.bin and t.bin fit the mask.
    EXPECT_EQ(masked, (Paths{root + "/a.bin", root + "/b.bin"}));
}
#else
TEST(Win32DirectorySearch, ListsARealTreeSortedByName) {
    testing_support::TempDir dir;
    for (const char* name : {"b.bin", "a.bin", ".hidden", "C.bin", "sub1/s.bin", "sub2/t.bin", "sub2/none.txt"}) {
        dir.write(name);
    }
    const std::string root = dir.path().string();
    Paths paths;
    ASSERT_TRUE(platform::listFiles(root, "*", paths));
    // Names sort by byte value, so C.bin precedes a.bin; sub2 is visited before sub1, and none.txt
    // comes before t.bin.
    EXPECT_EQ(paths, (Paths{root + "\\.hidden", root + "\\C.bin", root + "\\a.bin", root + "\\b.bin",
                            root + "\\sub2\\none.txt", root + "\\sub2\\t.bin", root + "\\sub1\\s.bin"}));

    Paths masked;
    ASSERT_TRUE(platform::listFiles(root, "?.bin", masked));
    EXPECT_EQ(masked, (Paths{root + "\\C.bin", root + "\\a.bin", root + "\\b.bin"}));
    Paths none;
    EXPECT_TRUE(platform::listFiles(root + "\\sub1", "*.txt", none)) << "a directory without a match is no failure";
    EXPECT_EQ(none, Paths{});
}
#endif

TEST(DirectorySearch, TheSameDirectoryByAnotherPathHasTheSameIdentity) {
    testing_support::TempDir dir;
    dir.write("sub/s.bin");
    const std::string root = dir.path().string();
    const std::string sub = (dir.path() / "sub").string();
    // The identity comes from an open search; the same directory reached through "sub/.." must
    // give the same string, and its subdirectory a different one.
    const std::string identity = platform::searchDirectory(root, "*")->identity();
    EXPECT_FALSE(identity.empty());
    EXPECT_EQ(platform::searchDirectory((dir.path() / "sub" / "..").string(), "*")->identity(), identity);
    EXPECT_NE(platform::searchDirectory(sub, "*")->identity(), identity);
}

TEST(DirectorySearch, APathThatIsNoDirectoryCannotBeSearched) {
    testing_support::TempDir dir;
    dir.write("file.bin");
    // A missing name and a regular file both give no search, and listing either returns false.
    for (const auto& path : {dir.path() / "missing", dir.path() / "file.bin"}) {
        EXPECT_EQ(platform::searchDirectory(path.string(), "*"), nullptr) << path;
        Paths paths;
        EXPECT_FALSE(platform::listFiles(path.string(), "*", paths)) << path;
    }
}

}  // namespace
