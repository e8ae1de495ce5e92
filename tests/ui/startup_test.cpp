// Start-up: the window's shape and start states, and conf.ini.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <sys/stat.h>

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

TEST_F(WindowTest, ConfigurationFile) {
    Open("# stations\r\nscreenshot = no\r\nIMAGE_PATH=/srv/Kestrel Shots/\r\nSERIAL_PORT=/dev/ttyUSB0\r\n");
    EXPECT_TRUE(window->ScreenshotButton()->isHidden());
    EXPECT_EQ(window->ImagePath(), "/srv/Kestrel Shots/");
    EXPECT_EQ(window->SerialPortName(), "/dev/ttyUSB0");
}

}  // namespace
}  // namespace kestrel::ui::test
