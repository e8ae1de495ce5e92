// Screenshot export: names, the converter's arguments, the PNG's shape and
// colours, and files that must not be overwritten.
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPushButton>

#include "screenshot.h"
#include "toolkit.h"
#include "windowfixture.h"

namespace kestrel::ui::test {
namespace {

TEST(Screenshot, BitmapNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"/logs/pass1.kss", "pass1.bmp"},         {"/logs/pass1.KSS", "pass1.KSS.bmp"},
        {"/logs/kss_pass.kss", "bmp_pass.bmp"},   {"/logs/pass1.txt", "pass1.txt.bmp"},
        {"/kss/logs/pass1", "pass1.bmp"},         {"", "screenshot.bmp"},
        {"/logs/shot.bmp", "shot.bmp"},
    };
    // Streaming the input path into the failure message names the case that broke.
    for (const auto& [file, name] : cases) EXPECT_EQ(BitmapName(file), name) << file;
    // The whole argument list is compared as one space-joined string, so both the order of the
    // options and the bitmap path as the last argument after -D are fixed.
    EXPECT_EQ(ConverterArguments("/s/p.bmp").join(' '),
              "-out png -transpcolor 240 240 240 -colors 256 -quiet -D /s/p.bmp");
}

TEST_F(WindowTest, SavesATransparentIndexedPngOfTheClientArea) {
    QStringList started;
    // No nconvert on this PATH: the in-process conversion runs.
    WindowOptions options;
    options.programFolder = Path("");
    options.seams.openFiles = [](const QString&, const QString&) { return std::nullopt; };
    options.seams.message = [](const QString&, const QString&) { ADD_FAILURE() << "no message expected"; };
    // The first function looks the converter up by name, and an empty result means it was not
    // found. The second starts it and records the program, so started must stay empty in this
    // test.
    options.seams.converter = {[](const QString&) { return QString(); },
                               [&started](const QString& p, const QStringList&) { started << p; return true; }};
    window = std::make_unique<MainWindow>(std::move(options));
    window->show();

    // An earlier screenshot of the same name stays untouched.
    const QString taken = Path("screenshot.png");
    {
        QFile f(taken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("mine");
    }
    // Because screenshot.png is already taken, the click saves under the name screenshot-2
    // instead.
    window->ScreenshotButton()->click();
    const QString png = Path("screenshot-2.png");
    EXPECT_EQ(window->StatusText(), png + " converted and saved");
    EXPECT_TRUE(started.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Path("screenshot-2.bmp")));  // the bitmap makes way for the PNG
    QFile mine(taken);
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), "mine");

    QImageReader reader(png);
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    // The PNG has the client area's size of 799 by 767, the same size StartStates checks.
    EXPECT_EQ(image.size(), QSize(799, 767));
    EXPECT_EQ(image.format(), QImage::Format_Indexed8);
    EXPECT_LE(image.colorCount(), 256);
    EXPECT_EQ(qAlpha(image.pixel(400, 2)), 0);  // the window face is transparent
    EXPECT_EQ(qAlpha(image.pixel(Px(120) + 2, Px(11040) + 2)), 255);  // the "S" button's face is not
}

// Here the lookup prefixes /opt/bin/, so the external program is started with the arguments from
// ConverterArguments and the conversion is left to it.
TEST_F(WindowTest, ConverterOnThePathAndFailedSaves) {
    QStringList calls;
    QStringList messages;
    WindowOptions options;
    options.programFolder = Path("");
    options.seams.openFiles = [](const QString&, const QString&) { return std::nullopt; };
    options.seams.message = [&messages](const QString& title, const QString& text) { messages << title + ": " + text; };
    bool startWorks = true;
    options.seams.converter = {[](const QString& p) { return "/opt/bin/" + p; },
                               [&](const QString& p, const QStringList& a) {
                                   calls << p + " " + a.join(' ');
                                   return startWorks;
                               }};
    window = std::make_unique<MainWindow>(std::move(options));
    window->Files().SaveScreenshot();
    const QString bmp = Path("screenshot.bmp");
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0], "/opt/bin/nconvert -out png -transpcolor 240 240 240 -colors 256 -quiet -D " + bmp);
    EXPECT_EQ(window->StatusText(), Path("screenshot.png") + " converted and saved");
    EXPECT_TRUE(QFileInfo::exists(bmp));  // nconvert's to remove, not ours
    // The bitmap handed to the converter has the client area's size.
    EXPECT_EQ(QImage(bmp).size(), QSize(799, 767));
    EXPECT_TRUE(messages.isEmpty());

    // A folder that does not exist: reported, never called saved.
    window.reset();
    // The window is reset first so that Open builds a new one that reads this IMAGE_PATH, a folder
    // that is never created.
    std::ofstream(Path("conf.ini").toStdString()) << "IMAGE_PATH=" << Path("nowhere/").toStdString() << "\n";
    Open();
    window->Files().SaveScreenshot();
    EXPECT_TRUE(window->StatusText().startsWith("Screenshot not saved")) << window->StatusText().toStdString();
}

}  // namespace
}  // namespace kestrel::ui::test
