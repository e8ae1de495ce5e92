// Start-up: the window's shape and start states, and conf.ini.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <sys/stat.h>

#include <fstream>

#include "config.h"
#include "historyplot.h"
#include "chartpanel.h"
#include "slotspanel.h"
#include "receptionpanel.h"
#include "windowfixture.h"

namespace kestrel::ui::test {
namespace {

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
    };
    for (const Case& c : cases) {
        const std::string rewritten = RewriteConfig(c.text, c.changes);
        EXPECT_EQ(rewritten, c.rewritten) << c.what;
        const Config config = ParseConfig(rewritten);
        for (const ConfigChange& change : c.changes) {
            if (change.key == "KISS_TCP") {
                EXPECT_EQ(config.kissTcp.value_or(""), change.value) << c.what;
            }
        }
    }
}

TEST_F(WindowTest, StartStates) {
    Open();  // no conf.ini
    EXPECT_EQ(window->ClientArea()->size(), QSize(799, 767));
    EXPECT_EQ(window->Tabs()->tabText(window->Tabs()->currentIndex()), "EPS / OBC");
    EXPECT_EQ(window->ImagePath(), QDir::toNativeSeparators(Path("") + "/"));
    EXPECT_FALSE(window->ScreenshotButton()->isHidden());
    EXPECT_EQ(window->SerialPortName(), "/dev/ttyS5");
    EXPECT_FALSE(window->receptionPanel().Switch()->isChecked());
    EXPECT_TRUE(window->chartPanel().TypeBox()->isChecked());
    EXPECT_EQ(window->Text6(), "Text6");
    EXPECT_EQ(window->slotsPanel().RecordCount(), 32767);
    EXPECT_EQ(window->slotsPanel().Position(), 1);
    EXPECT_EQ(window->SelectedChannel(), 0);
    EXPECT_EQ(window->slotsPanel().slot(0).caption->text(), "Option1");
    EXPECT_EQ(window->slotsPanel().slot(39).caption->text(), "Option1");
    EXPECT_EQ(window->slotsPanel().slot(14).caption->text(), "Ang Rate X");
    EXPECT_EQ(window->slotsPanel().slot(14).unit->text(), "°/s");
    EXPECT_FALSE(window->slotsPanel().slot(14).caption->toolTip().isEmpty());
    EXPECT_TRUE(window->slotsPanel().slot(6).caption->isChecked());
    EXPECT_TRUE(window->slotsPanel().slot(56).caption->isChecked());
    EXPECT_TRUE(window->windowTitle().startsWith("Kestrel Telemetry Decoder  ("));
    // The slots without telemetry are never shown, on any tab.
    window->show();
    for (int i = 0; i < 4; ++i) {
        window->Tabs()->setCurrentIndex(i);
        for (int hidden : {0, 39, 50, 53, 54, 59}) EXPECT_FALSE(window->slotsPanel().slot(hidden).value->isVisible()) << hidden;
    }
}

TEST_F(WindowTest, AConfigurationThatIsNoFileIsNotRead) {
    // A pipe in conf.ini's place would keep the window from ever appearing.
    ASSERT_EQ(mkfifo(Path("conf.ini").toUtf8().constData(), 0600), 0);
    Open();
    EXPECT_FALSE(window->ScreenshotButton()->isHidden());
    EXPECT_EQ(window->SerialPortName(), "/dev/ttyS5");
}

TEST_F(WindowTest, InstalledTheUsersOwnFoldersServe) {
    // Installed, the program's folder holds no conf.ini and takes no files: the
    // user's conf.ini is read, and screenshots go to the user's pictures.
    ASSERT_TRUE(QDir(Path("")).mkpath("user-config"));
    std::ofstream(Path("user-config/conf.ini").toStdString(), std::ios::binary) << "SERIAL_PORT=/dev/ttyACM0\n";
    WindowOptions options;
    options.programFolder = Path("usr/bin");
    options.userConfigFolder = Path("user-config");
    options.picturesFolder = Path("Pictures");
    options.dataFolder = Path("user-data");
    options.seams.makeLink = [](const link::LinkSettings&) { return std::make_unique<kestrel::test::FakeLink>(); };
    window = std::make_unique<MainWindow>(std::move(options));
    EXPECT_EQ(window->SerialPortName(), "/dev/ttyACM0");
    EXPECT_EQ(window->ConfigPath(), Path("user-config/conf.ini"));
    EXPECT_EQ(window->ImagePath(), Path("Pictures/"));
}

TEST_F(WindowTest, ConfigurationFile) {
    Open("# stations\r\nscreenshot = no\r\nIMAGE_PATH=/srv/Kestrel Shots/\r\nSERIAL_PORT=/dev/ttyUSB0\r\n");
    EXPECT_TRUE(window->ScreenshotButton()->isHidden());
    EXPECT_EQ(window->ImagePath(), "/srv/Kestrel Shots/");
    EXPECT_EQ(window->SerialPortName(), "/dev/ttyUSB0");
}

}  // namespace
}  // namespace kestrel::ui::test
