// Key-and-value files (tokens, fetch positions): what a line holds, and the file
// written whole, private unless told otherwise, with nothing left when it fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "keyvalues.h"
#include "tempfolder.h"

namespace kestrel {
namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

TEST(KeyValues, EachLineIsAKeyATabAndItsValue) {
    test::TempFolder folder;
    const struct {
        const char* text;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"https://db.satnogs.org\tabc\n", {{"https://db.satnogs.org", "abc"}}},
        {"a\t1\r\nb\t2", {{"a", "1"}, {"b", "2"}}},           // CR LF, and no end after the last
        {"a\t1\na\t2\n", {{"a", "1"}, {"a", "2"}}},           // twice: both, in order
        {"a\tx\ty\n", {{"a", "x\ty"}}},                        // the first tab ends the key
        {"no tab\n\nb\t\n\tv\nc\t3\n", {{"", "v"}, {"c", "3"}}},  // no tab, no value: left out
    };
    for (const auto& c : cases) EXPECT_EQ(ReadKeyValues(folder.Write("file", c.text)), c.lines) << c.text;
    EXPECT_EQ(ReadKeyValues((folder / "missing").string()), std::nullopt);
}

TEST(KeyValues, AreWrittenWholeInKeyOrderAndPrivateUnlessToldOtherwise) {
    test::TempFolder folder;
    const std::string path = (folder / "tokens").string();
    const mode_t old = ::umask(0);
    EXPECT_EQ(WriteKeyValues(path, {{"b", "2"}, {"a", "1"}}, std::nullopt), 0);
    ::umask(old);
    EXPECT_EQ(ReadKeyValues(path), (Lines{{"a", "1"}, {"b", "2"}}));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(WriteKeyValues(path, {{"c", "3"}}, 0644), 0);  // replaced whole
    EXPECT_EQ(ReadKeyValues(path), (Lines{{"c", "3"}}));
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
    // A folder that is not there: the reason, and nothing made.
    EXPECT_EQ(WriteKeyValues((folder / "none" / "tokens").string(), {{"a", "1"}}, std::nullopt), ENOENT);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
}

}  // namespace
}  // namespace kestrel
