// Start-up: the window's shape and start states, and conf.ini.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "config.h"
#include "dialogs.h"
#include "historyplot.h"
#include "chartpanel.h"
#include "slotspanel.h"
#include "receptionpanel.h"
#include "windowfixture.h"

namespace kestrel::ui::test {
namespace {

// With no conf.ini the window shows its defaults: the fixture's folder as image path, /dev/ttyS5
// as serial port, reception off, a record count of 32767 at position 1, and no channel selected.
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
    // Slot 39 has the same Option1 caption as slot 0, and both are among the slots checked as
    // hidden below.
    EXPECT_EQ(window->slotsPanel().slot(39).caption->text(), "Option1");
    EXPECT_EQ(window->slotsPanel().slot(14).caption->text(), "Ang Rate X");
    EXPECT_EQ(window->slotsPanel().slot(14).unit->text(), "°/s");
    EXPECT_FALSE(window->slotsPanel().slot(14).caption->toolTip().isEmpty());
    // No caption is checked before a channel is selected and charted.
    for (int i = 0; i < kChannelCount; ++i) EXPECT_FALSE(window->slotsPanel().slot(i).caption->isChecked()) << i;
    EXPECT_TRUE(window->windowTitle().startsWith("Kestrel Telemetry Decoder  ("));
    // The slots without telemetry are never shown, on any tab.
    window->show();
    // Each of the four tabs is made current in turn, because isVisible is only true for a widget
    // whose window and tab page are both shown.
    for (int i = 0; i < 4; ++i) {
        window->Tabs()->setCurrentIndex(i);
        for (int hidden : {0, 39, 50, 53, 54, 59}) EXPECT_FALSE(window->slotsPanel().slot(hidden).value->isVisible()) << hidden;
    }
}

TEST_F(WindowTest, AConfigurationThatIsNoFileIsNotRead) {
    // A pipe in conf.ini's place would keep the window from ever appearing.
    ASSERT_EQ(mkfifo(Path("conf.ini").toUtf8().constData(), 0600), 0);
    // Open must return, and the defaults then apply as if there were no file: the screenshot
    // button is shown and the port is /dev/ttyS5.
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
    // makeLink hands back a fake link, so no real device is opened while the window is built.
    options.seams.makeLink = [](const link::LinkSettings&) { return std::make_unique<kestrel::test::FakeLink>(); };
    window = std::make_unique<MainWindow>(std::move(options));
    // The port comes from the user's file, and the image path is the pictures folder with a
    // trailing slash.
    EXPECT_EQ(window->SerialPortName(), "/dev/ttyACM0");
    EXPECT_EQ(window->ConfigPath(), Path("user-config/conf.ini"));
    EXPECT_EQ(window->ImagePath(), Path("Pictures/"));
}

TEST_F(WindowTest, ConfigurationFile) {
    // The line starting with # is skipped, and the lowercase key screenshot with spaces around the
    // equals sign still hides the button. CRLF endings are accepted, and a path containing a space
    // is kept whole.
    Open("# stations\r\nscreenshot = no\r\nIMAGE_PATH=/srv/Kestrel Shots/\r\nSERIAL_PORT=/dev/ttyUSB0\r\n");
    EXPECT_TRUE(window->ScreenshotButton()->isHidden());
    EXPECT_EQ(window->ImagePath(), "/srv/Kestrel Shots/");
    EXPECT_EQ(window->SerialPortName(), "/dev/ttyUSB0");
}

// Reads the whole file in binary mode, so CRLF endings reach the comparisons unchanged. A file
// that cannot be opened yields an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The settings files of a station: a copy's own folder, the user's, the system's.
class SettingsFiles : public ::testing::Test {
protected:
    // The program folder comes first, followed by user, data, Pictures and etc under the temporary
    // folder. Only the program folder differs between calls.
    SettingsFolders Folders(const QString& program) const {
        return {program, Path("user"), Path("data"), Path("Pictures"), Path("etc")};
    }
    QString Path(const QString& name) const { return dir_.filePath(name); }
    // The parent folders are created first, so a nested name such as copy/conf.ini can be written
    // in one call.
    void Write(const QString& name, const std::string& text) const {
        std::filesystem::create_directories(QFileInfo(Path(name)).absolutePath().toStdString());
        std::ofstream(Path(name).toStdString(), std::ios::binary) << text;
    }
    std::string Read(const QString& name) const { return ReadText(Path(name).toStdString()); }
    // Every other setting is copied from the given one, including the KISS TCP address. Only the
    // kind is switched to serial and the port replaced.
    static link::LinkSettings Serial(const link::LinkSettings& from, const QString& port) {
        link::LinkSettings serial = from;
        serial.kind = link::LinkSettings::Kind::Serial;
        serial.serialPort = port;
        return serial;
    }

private:
    // Each test gets its own temporary folder, which QTemporaryDir removes along with the fixture.
    QTemporaryDir dir_;
};

TEST_F(SettingsFiles, TheFirstFileOfTheSearchOrderIsRead) {
    Write("copy/conf.ini", "SERIAL_PORT=/dev/copy\n");
    Write("user/conf.ini", "SERIAL_PORT=/dev/user\n");
    // A commented-out SERIAL_PORT line comes first, so reading must skip it and take /dev/etc.
    Write("etc/conf.ini", "# SERIAL_PORT=\nSERIAL_PORT=/dev/etc\n");
    EXPECT_EQ(ConfigSearchOrder(Folders(Path("copy"))),
              QStringList({Path("copy/conf.ini"), Path("user/conf.ini"), Path("etc/conf.ini")}));
    // With /usr/bin as the program folder, the program's own conf.ini is left out of the order
    // entirely.
    EXPECT_EQ(ConfigSearchOrder(Folders("/usr/bin")), QStringList({Path("user/conf.ini"), Path("etc/conf.ini")}));
    const QString help = ConfigSearchText(Folders("/usr/bin"));
    EXPECT_TRUE(help.contains("1. " + Path("user/conf.ini")) && help.contains("2. " + Path("etc/conf.ini"))) << help.toStdString();

    struct Case {
        QString program;
        QString removed;  // a file taken away before the start
        QString port;
        QString read;
    };
    // The cases run in sequence on shared files, so each removal stays in effect for the cases
    // after it. By the last case, neither the user file nor the etc file is left, so the default
    // port applies and the user's path is reported.
    const Case cases[] = {
        {Path("copy"), "", "/dev/copy", Path("copy/conf.ini")},         // a copy run from its own folder
        {"/usr/bin", "", "/dev/user", Path("user/conf.ini")},           // installed
        {"/usr/bin", "user/conf.ini", "/dev/etc", Path("etc/conf.ini")},  // installed, the user has none
        {"/usr/bin", "etc/conf.ini", "/dev/ttyS5", Path("user/conf.ini")},  // none at all: the user's is written
    };
    for (const Case& c : cases) {
        if (!c.removed.isEmpty()) QFile::remove(Path(c.removed));
        // A fresh WindowSettings is made for each case, so nothing read earlier carries over.
        WindowSettings settings(Folders(c.program));
        settings.Read();
        EXPECT_EQ(settings.Link().serialPort, c.port) << c.program.toStdString();
        EXPECT_EQ(settings.ConfigPath(), c.read) << c.program.toStdString();
    }
}

TEST_F(SettingsFiles, TheSystemFileIsNeverWrittenTheUsersStartsAsItsCopy) {
    const std::string system = "# the station's defaults\nIMAGE_PATH=/srv/shots/\n";
    Write("etc/conf.ini", system);
    WindowSettings settings(Folders("/usr/bin"));
    settings.Read();
    // SaveTnc returns nullopt when it succeeds and a message otherwise.
    ASSERT_EQ(settings.SaveTnc(Serial(settings.Link(), "/dev/ttyUSB0"), {}), std::nullopt);
    EXPECT_EQ(Read("etc/conf.ini"), system);
    // The user's file starts as a byte copy of the system file, comment included, with the changed
    // keys appended at the end.
    EXPECT_EQ(Read("user/conf.ini"), system + "SERIAL_PORT=/dev/ttyUSB0\nLINK=SERIAL\n");
    EXPECT_EQ(settings.ConfigPath(), Path("user/conf.ini"));
}

TEST_F(SettingsFiles, TheSerialLinkKeepsTheKissTcpAddress) {
    // A file from before LINK: KISS_TCP set means that link is used.
    Write("copy/conf.ini", "KISS_TCP=127.0.0.1:8001\r\n");
    WindowSettings settings(Folders(Path("copy")));
    settings.Read();
    // Without a LINK key, a KISS_TCP value on its own selects the KISS TCP link.
    EXPECT_EQ(settings.Link().kind, link::LinkSettings::Kind::KissTcp);
    ASSERT_EQ(settings.SaveTnc(Serial(settings.Link(), "/dev/ttyUSB0"), {}), std::nullopt);
    // The appended lines keep the file's CRLF endings, and KISS_TCP stays, so the address survives
    // the switch to serial.
    EXPECT_EQ(Read("copy/conf.ini"), "KISS_TCP=127.0.0.1:8001\r\nSERIAL_PORT=/dev/ttyUSB0\r\nLINK=SERIAL\r\n");

    WindowSettings next(Folders(Path("copy")));
    next.Read();
    EXPECT_EQ(next.Link().kind, link::LinkSettings::Kind::Serial);
    EXPECT_EQ(next.Link().serialPort, "/dev/ttyUSB0");
    EXPECT_EQ(next.Link().tcp.Text(), "127.0.0.1:8001");  // the dialog offers it again
    EXPECT_TRUE(next.Problems().isEmpty());

    // An unknown LINK value falls back to serial and records exactly one problem that starts with
    // the key's name.
    Write("copy/conf.ini", "KISS_TCP=127.0.0.1:8001\r\nLINK=nonsense\r\n");
    WindowSettings odd(Folders(Path("copy")));
    odd.Read();
    EXPECT_EQ(odd.Link().kind, link::LinkSettings::Kind::Serial);
    ASSERT_EQ(odd.Problems().size(), 1);
    EXPECT_TRUE(odd.Problems()[0].startsWith("LINK in ")) << odd.Problems()[0].toStdString();
}

TEST_F(SettingsFiles, AProgramConfThatCannotBeWrittenOffersTheUsersOwn) {
    const std::string program = "# station\nIMAGE_PATH=/srv/shots/\nSERIAL_PORT=/dev/ttyS0\n";
    Write("copy/conf.ini", program);
    ASSERT_EQ(::chmod(Path("copy/conf.ini").toUtf8().constData(), 0444), 0);
    WindowSettings settings(Folders(Path("copy")));
    settings.Read();
    const link::LinkSettings chosen = Serial(settings.Link(), "/dev/ttyUSB0");

    QStringList asked;
    // The callback is asked before the user's file is written. Returning false declines, so
    // SaveTnc returns a message instead of nullopt and no user file appears.
    const auto declined = settings.SaveTnc(chosen, {}, [&asked](const QString& question) {
        asked << question;
        return false;
    });
    ASSERT_TRUE(declined);
    EXPECT_TRUE(declined->contains("read-only")) << declined->toStdString();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].contains("read-only") && asked[0].contains(Path("user/conf.ini"))) << asked[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(Path("user/conf.ini")));

    ASSERT_EQ(settings.SaveTnc(chosen, {}, [](const QString&) { return true; }), std::nullopt);
    EXPECT_EQ(Read("copy/conf.ini"), program);
    // The user's file keeps the program file's lines and replaces SERIAL_PORT in place. It then
    // appends LINK and a READ_BEFORE line naming the file it was copied from.
    EXPECT_EQ(Read("user/conf.ini"), "# station\nIMAGE_PATH=/srv/shots/\nSERIAL_PORT=/dev/ttyUSB0\nLINK=SERIAL\n"
                                     "READ_BEFORE=" + Path("copy/conf.ini").toStdString() + "\n");
    EXPECT_EQ(settings.ConfigPath(), Path("user/conf.ini"));

    // From then on the user's file is read first, and written.
    WindowSettings next(Folders(Path("copy")));
    next.Read();
    // Even with the copy as program folder, the user's file is now chosen, and its IMAGE_PATH came
    // over from the copy's file.
    EXPECT_EQ(next.ConfigPath(), Path("user/conf.ini"));
    EXPECT_EQ(next.Link().serialPort, "/dev/ttyUSB0");
    EXPECT_EQ(next.ImagePath(), "/srv/shots/");
    ASSERT_EQ(next.SaveTnc(Serial(next.Link(), "/dev/ttyACM0"), {}), std::nullopt);
    EXPECT_NE(Read("user/conf.ini").find("SERIAL_PORT=/dev/ttyACM0\n"), std::string::npos);
    // Another copy of the program still reads its own.
    Write("other/conf.ini", "SERIAL_PORT=/dev/other\n");
    // The user file's READ_BEFORE names copy's conf.ini, and a program in another folder still
    // reads its own file.
    WindowSettings other(Folders(Path("other")));
    other.Read();
    EXPECT_EQ(other.Link().serialPort, "/dev/other");
}

TEST_F(WindowTest, InfoShowsTheVersionAndWhereConfIniIsLookedFor) {
    Open("SERIAL_PORT=/dev/ttyUSB0\r\n");
    // The Info action is found by its menu text, including the & mnemonic, and is triggered
    // directly.
    for (QAction* action : window->menuBar()->actions())
        if (action->text() == "&Info") action->trigger();
    auto* info = window->findChild<InfoDialog*>();
    ASSERT_NE(info, nullptr);
    // KESTREL_VERSION is pasted into the string literal, so the label must show the built version
    // exactly.
    EXPECT_EQ(info->findChild<QLabel*>("versionLine")->text(), "Version " KESTREL_VERSION);
    EXPECT_EQ(info->findChild<QLabel*>("settingsFile")->toolTip(), Path("conf.ini"));
    const QString order = info->findChild<QLabel*>("searchOrder")->text();
    EXPECT_TRUE(order.contains("1. " + Path("conf.ini")) && order.contains("2. " + Path("user-config/conf.ini")))
        << order.toStdString();
    info->close();
}

TEST_F(WindowTest, SavingWhereTheProgramsConfIniCannotBeWrittenAsksFirst) {
    Open("SERIAL_PORT=/dev/ttyUSB0\r\n");
    // Making the fixture's conf.ini read-only forces the save to ask. askAnswer set to true
    // accepts, so exactly one question is recorded and the settings move to user-config/conf.ini.
    ASSERT_EQ(::chmod(Path("conf.ini").toUtf8().constData(), 0444), 0);
    chosenTnc = linkSettings;
    chosenTnc->serialPort = QStringLiteral("/dev/ttyACM0");
    askAnswer = true;
    window->TncSettings();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(window->ConfigPath(), Path("user-config/conf.ini"));
    EXPECT_TRUE(window->StatusText().contains("saved in " + Path("user-config/conf.ini"))) << window->StatusText().toStdString();
}

}  // namespace
}  // namespace kestrel::ui::test
