// conf.ini: its entries as the user meant them, the rewrite that keeps every other
// line, and the file on disk (links followed, read-only files left alone).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "config.h"
#include "tempfolder.h"

namespace kestrel {
namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ParseConfig, Entries) {
    struct Case {
        const char* text;
        std::optional<std::string> imagePath;
        std::optional<bool> screenshot;
        std::optional<std::string> serial;
    };
    const Case cases[] = {
        {"screenshot = yes\r\n", std::nullopt, true, std::nullopt},
        {"SCREENSHOT=NO\r\n", std::nullopt, false, std::nullopt},
        {"Screenshot=maybe\n", std::nullopt, false, std::nullopt},
        {"# SCREENSHOT=NO\r\n\r\nIMAGE_PATH=/srv/Shots/\r\n", "/srv/Shots/", std::nullopt, std::nullopt},
        {"IMAGE_PATH = /a=b/ \r\n", "/a=b/", std::nullopt, std::nullopt},
        {"IMAGE_PATH=/one/\r\nimage_path=/two/\r\n", "/two/", std::nullopt, std::nullopt},
        {" #SCREENSHOT=NO\r\n", std::nullopt, std::nullopt, std::nullopt},  // a key beginning with "#"
        {"no equals sign\r\nOTHER=1\r\n", std::nullopt, std::nullopt, std::nullopt},
        {"serial_port = /dev/ttyUSB0", std::nullopt, std::nullopt, "/dev/ttyUSB0"},
        {"", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const Config config = ParseConfig(c.text);
        EXPECT_EQ(config.imagePath, c.imagePath) << c.text;
        EXPECT_EQ(config.screenshotButton, c.screenshot) << c.text;
        EXPECT_EQ(config.serialPort, c.serial) << c.text;
    }
    // The live link and its recording; an empty value is no entry.
    const Config link = ParseConfig("KISS_TCP = [::1]:8001\r\nRECORD=no\r\nRECORD_PATH=/srv/Passes\r\nSERIAL_PORT=\r\n");
    EXPECT_EQ(link.kissTcp, "[::1]:8001");
    EXPECT_EQ(link.record, false);
    EXPECT_EQ(link.recordPath, "/srv/Passes");
    EXPECT_EQ(link.serialPort, std::nullopt);
    EXPECT_EQ(ParseConfig("KISS_TCP=\nRECORD=YES\n").kissTcp, std::nullopt);
}

// What editors leave in a file: a byte-order mark, tabs around "=", old Mac line ends.
TEST(ParseConfig, ReadsWhatTheUserMeant) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> serial;
        std::optional<std::string> kissTcp;
    };
    const Case cases[] = {
        {"a byte-order mark before the first key", "\xEF\xBB\xBFSERIAL_PORT=/dev/ttyUSB0\r\n", "/dev/ttyUSB0", std::nullopt},
        {"a byte-order mark before a comment", "\xEF\xBB\xBF# SERIAL_PORT=/dev/no\nKISS_TCP=h:1\n", std::nullopt, "h:1"},
        {"tabs around the equals sign", "SERIAL_PORT\t=\t/dev/ttyUSB0\t\r\nKISS_TCP =\th:1\n", "/dev/ttyUSB0", "h:1"},
        {"lone carriage returns end lines", "SERIAL_PORT=/dev/ttyUSB0\rKISS_TCP=h:1\r", "/dev/ttyUSB0", "h:1"},
        {"a carriage return before CR LF", "SERIAL_PORT=/dev/ttyUSB0\r\r\nKISS_TCP=h:1", "/dev/ttyUSB0", "h:1"},
    };
    for (const Case& c : cases) {
        const Config config = ParseConfig(c.text);
        EXPECT_EQ(config.serialPort, c.serial) << c.what;
        EXPECT_EQ(config.kissTcp, c.kissTcp) << c.what;
    }
    EXPECT_EQ(ParseConfig("link = kiss_tcp\r\n").link, "KISS_TCP");
    EXPECT_EQ(ParseConfig("LINK=SERIAL\r\nLINK=\r\n").link, std::nullopt);
}

TEST(RewriteConfig, ChangesItsKeysAndKeepsEveryOtherLine) {
    struct Case {
        const char* what;
        const char* text;
        std::vector<ConfigChange> changes;
        const char* rewritten;
    };
    const Case cases[] = {
        {"the last entry of a key, its spelling kept", "# station\r\nSerial_Port = /dev/ttyS0\r\nIMAGE_PATH=/x/\r\nserial_port=/dev/ttyS1\r\n",
         {{"SERIAL_PORT", "/dev/ttyUSB0"}},
         "# station\r\nSerial_Port = /dev/ttyS0\r\nIMAGE_PATH=/x/\r\nserial_port=/dev/ttyUSB0\r\n"},
        {"new keys at the end, with the file's line ends", "IMAGE_PATH=/x/\n# KISS_TCP=old\n",
         {{"KISS_TCP", "127.0.0.1:8001"}, {"SERIAL_PORT", "/dev/ttyS5"}},
         "IMAGE_PATH=/x/\n# KISS_TCP=old\nKISS_TCP=127.0.0.1:8001\nSERIAL_PORT=/dev/ttyS5\n"},
        {"a last line without its end", "SCREENSHOT=NO", {{"KISS_TCP", ""}}, "SCREENSHOT=NO\r\nKISS_TCP=\r\n"},
        {"an empty file", "", {{"KISS_TCP", "h:1"}}, "KISS_TCP=h:1\r\n"},
        {"lines it does not know stay to the byte", "odd line\r\n  \r\nKISS_TCP=a:1\r\n\r\n",
         {{"KISS_TCP", "b:2"}}, "odd line\r\n  \r\nKISS_TCP=b:2\r\n\r\n"},
        // The last line ends in carriage returns without a line feed: each is a line
        // end, so the new entry starts a line of its own and reads back.
        {"a last line ending in carriage returns", "SCREENSHOT=NO\r\nSERIAL_PORT=x\r\r",
         {{"SERIAL_PORT", "y"}, {"KISS_TCP", "h:1"}}, "SCREENSHOT=NO\r\nSERIAL_PORT=y\r\rKISS_TCP=h:1\r\n"},
        {"a file of lone carriage returns gets its own line ends", "SCREENSHOT=NO\rSERIAL_PORT=x",
         {{"KISS_TCP", "h:1"}}, "SCREENSHOT=NO\rSERIAL_PORT=x\rKISS_TCP=h:1\r"},
        {"the byte-order mark stays in front", "\xEF\xBB\xBFKISS_TCP=a:1\n", {{"KISS_TCP", "b:2"}},
         "\xEF\xBB\xBFKISS_TCP=b:2\n"},
        {"tabs around the equals sign: the key part is kept", "KISS_TCP\t=\ta:1\n", {{"KISS_TCP", "b:2"}},
         "KISS_TCP\t=b:2\n"},
    };
    for (const Case& c : cases) {
        const std::string rewritten = RewriteConfig(c.text, c.changes);
        EXPECT_EQ(rewritten, c.rewritten) << c.what;
        const Config config = ParseConfig(rewritten);
        for (const ConfigChange& change : c.changes) {
            if (change.key == "KISS_TCP") {
                EXPECT_EQ(config.kissTcp.value_or(""), change.value) << c.what;
            }
            if (change.key == "SERIAL_PORT") {
                EXPECT_EQ(config.serialPort.value_or(""), change.value) << c.what;
            }
        }
    }
}

// conf.ini on disk: a link is rewritten where it points, a read-only file is left alone.
TEST(SaveConfigChanges, FollowsALinkAndLeavesAReadOnlyFileAlone) {
    namespace fs = std::filesystem;
    const test::TempFolder dir;
    const std::string real = (dir / "shared/conf.ini").string();
    fs::create_directories(dir / "shared");
    std::ofstream(real, std::ios::binary) << "# ours\nSERIAL_PORT=/dev/ttyS0\n";
    const std::string linked = (dir / "conf.ini").string();
    fs::create_symlink("shared/conf.ini", linked);
    ASSERT_EQ(SaveConfigChanges(linked, {{"SERIAL_PORT", "/dev/ttyUSB0"}}), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_EQ(ReadText(real), "# ours\nSERIAL_PORT=/dev/ttyUSB0\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "shared"), {}), 1);

    const std::string readOnly = (dir / "read-only.ini").string();
    std::ofstream(readOnly, std::ios::binary) << "SERIAL_PORT=/dev/ttyS0\n";
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    const auto why = SaveConfigChanges(readOnly, {{"SERIAL_PORT", "/dev/ttyUSB0"}});
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("read-only"), std::string::npos) << *why;
    EXPECT_EQ(ReadText(readOnly), "SERIAL_PORT=/dev/ttyS0\n");
}

TEST(IsSystemFolder, InstalledFoldersHoldNoConfIni) {
    const test::TempFolder dir;
    const std::pair<std::string, bool> cases[] = {
        {"/usr/bin", true}, {"/usr/bin/", true},   {"/bin", true},           {"/usr/local/bin", true},
        {"/usr/games", true}, {"/opt/kestrel", false}, {"/home/op/kestrel", false}, {dir.Path().string(), false},
    };
    for (const auto& [folder, system] : cases) EXPECT_EQ(IsSystemFolder(folder), system) << folder;
}

}  // namespace
}  // namespace kestrel
