// The safe way to write a file: a whole file or none, never through a link, never
// over a name that is taken when the caller says so, and no temporary left behind.
#include "newfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "filesizelimit.h"
#include "tempfolder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

size_t Entries(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(NewFile, ATemporaryIsWholeThenMovedOver) {
    const test::TempFolder folder;
    const std::string target = folder.Write("out.csv", std::string_view("old"));
    int error = 0;
    const auto temporary = WriteTemporary((folder / ".out.csv.XXXXXX").string(), "new text", UsualMode(), error);
    ASSERT_TRUE(temporary) << std::strerror(error);
    EXPECT_EQ(ModeOf(*temporary), UsualMode());
    EXPECT_EQ(MoveIntoPlace(*temporary, target), 0);
    EXPECT_EQ(Read(folder / "out.csv"), "new text");
    EXPECT_EQ(Entries(folder.Path()), 1u);

    // Without a mode the file stays private; parts are written one after the other.
    const uint8_t head[] = {'K', 'S'}, body[] = {'F', '1'};
    const auto frame = WriteTemporary((folder / ".frame-XXXXXX").string(), {head, body}, std::nullopt, error);
    ASSERT_TRUE(frame);
    EXPECT_EQ(ModeOf(*frame), 0600u);
    EXPECT_EQ(Read(*frame), "KSF1");

    // A folder that is not there: nothing made, the reason kept.
    EXPECT_FALSE(WriteTemporary((folder / "missing/.x.XXXXXX").string(), "x", std::nullopt, error));
    EXPECT_EQ(error, ENOENT);
}

TEST(NewFile, AWriteThatFailsLeavesNoTemporary) {
    const test::TempFolder folder;
    int error = 0;
    std::optional<std::string> temporary;
    {
        const test::FileSizeLimit limit(100);
        temporary = WriteTemporary((folder / ".big.XXXXXX").string(), std::string(1000, 'x'), std::nullopt, error);
    }
    EXPECT_FALSE(temporary);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(Entries(folder.Path()), 0u);
}

TEST(NewFile, NamesThatAreTakenAreNeverWrittenThrough) {
    const test::TempFolder folder;
    const std::string mine = folder.Write("mine.kss", std::string_view("mine"));
    const std::string link = (folder / "link.kss").string();
    fs::create_symlink(mine, link);
    // A streaming writer's new file: neither an existing file nor a link to one.
    for (const std::string& path : {mine, link}) {
        errno = 0;
        EXPECT_LT(CreateNewFile(path, 0644), 0) << path;
        EXPECT_EQ(errno, EEXIST) << path;
    }
    EXPECT_EQ(Read(folder / "mine.kss"), "mine");
    const int fd = CreateNewFile((folder / "new.kss").string(), 0644);
    ASSERT_GE(fd, 0);
    int error = 0;
    EXPECT_TRUE(WriteAll(fd, "abc", error));
    EXPECT_TRUE(CloseChecked(fd, error));

    // Placing without replacing: a taken name (a link too) stays as it was and the
    // temporary waits for another name.
    auto temporary = WriteTemporary((folder / ".t-XXXXXX").string(), "frame", std::nullopt, error);
    ASSERT_TRUE(temporary);
    EXPECT_EQ(PlaceWithoutReplacing(*temporary, mine), EEXIST);
    EXPECT_EQ(PlaceWithoutReplacing(*temporary, link), EEXIST);
    EXPECT_EQ(Read(folder / "mine.kss"), "mine");
    EXPECT_TRUE(fs::exists(*temporary));
    EXPECT_EQ(PlaceWithoutReplacing(*temporary, (folder / "free.frame").string()), 0);
    EXPECT_FALSE(fs::exists(*temporary));
    EXPECT_EQ(Read(folder / "free.frame"), "frame");
}

}  // namespace
}  // namespace kestrel
