// Window benchmark: the time from the "Open Kiss File" dialog's close to slot 17's
// chart for a generated recording, on the offscreen platform. With --grab DIR it
// also saves a picture of each tab with the data loaded.
//   bench_window [--frames N] [--archive] [--grab DIR] [FILE.kss]
#include <QApplication>
#include <QDir>
#include <QListView>
#include <QTabWidget>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "benchutil.h"
#include "dialogs.h"
#include "generator.h"
#include "chartpanel.h"
#include "historyplot.h"
#include "mainwindow.h"
#include "slotspanel.h"
#include "toolkit.h"

namespace {

using kestrel::bench::Clock;
using kestrel::bench::CpuSeconds;
using kestrel::bench::PeakRssKb;
using kestrel::bench::Seconds;

}  // namespace

// Times the window opening a recording: the file seam stands in for the dialog, then the open
// call, a forced replot, a scroll of the packet log and 200 browse steps are each timed with the
// steady clock.
int main(int argc, char** argv) {
    size_t frames = 200000;
    std::string grab, path;
    bool archive = false;  // the window's own cost, or with every frame archived as well
    {
        using namespace kestrel::bench;
        // A nullptr name takes the positional FILE.kss; a status of zero or more ends the program
        // with that status.
        const int status = ReadArguments(
            argc, argv,
            "usage: bench_window [--frames N] [--archive] [--grab DIR] [FILE.kss]\n"
            "  the time from the Open Kiss File dialog's close to slot 17's chart, for N generated\n"
            "  frames (200000) or FILE.kss; --archive: with the archive on; --grab: pictures of the tabs\n",
            {{"--frames", WholeNumber(frames, 1, 100000000)},
             {"--archive", Set(archive), true},
             {"--grab", Text(grab)},
             {nullptr, Text(path)}});
        if (status >= 0) return status;
    }
    // The offscreen platform is set only when QT_QPA_PLATFORM is unset, so a platform given by the
    // caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kestrel::ui::SetUpApplicationLook(app);
    const QString grabFolder = QString::fromStdString(grab);
    QString file = QString::fromStdString(path);

    QTemporaryDir temp;
    // With no file named, a recording of `frames` generated frames is written into the temporary
    // folder, which QTemporaryDir removes at exit.
    if (file.isEmpty()) {
        file = temp.filePath("bench.kss");
        kestrel::gen::Options options;
        options.frames = frames;
        kestrel::gen::FrameGenerator generator(options);
        // The stream is closed at the end of this block, so every byte is on disk before the
        // window reads the file.
        std::ofstream out(file.toStdString(), std::ios::binary);
        std::vector<uint8_t> image, bytes;
        while (generator.Next(image)) {
            bytes.clear();
            kestrel::gen::AppendKiss(bytes, image);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
    }

    // Everything the window reads and writes stays in the temporary folder: with
    // --archive the archive is made there, never in the user's own.
    if (!archive) {
        // Written into the folder later given as programFolder; with --archive no such file is
        // made.
        std::ofstream conf(temp.filePath("conf.ini").toStdString());
        conf << "ARCHIVE=NO\n";
    }
    kestrel::ui::WindowOptions options;
    options.programFolder = temp.path();
    options.userConfigFolder = temp.filePath("config");
    options.dataFolder = temp.filePath("data");
    // The seam returns the one file at once in place of the dialog, so the timing starts as the
    // dialog would close.
    options.seams.openFiles = [&file](const QString&, const QString&) { return std::optional<QStringList>(QStringList{file}); };
    kestrel::ui::MainWindow window(std::move(options));
    window.show();
    QApplication::processEvents();

    // Process and thread cpu are both sampled, so their difference is the work done on threads
    // other than the window's.
    const double cpuStart = CpuSeconds(), threadStart = CpuSeconds(RUSAGE_THREAD);
    const auto start = std::chrono::steady_clock::now();
    // Timed as one synchronous call: decoded is read the moment it returns.
    window.Files().OpenKissFile();
    const auto decoded = std::chrono::steady_clock::now();
    const double cpuDecoded = CpuSeconds(), threadDecoded = CpuSeconds(RUSAGE_THREAD);
    window.chartPanel().Plot()->replot();  // the chart drawn, not only queued
    QApplication::processEvents();
    const auto drawn = std::chrono::steady_clock::now();
    window.Tabs()->setCurrentIndex(0);
    // The events processed after the scroll are counted in its time, so the layout and painting of
    // the view's end are included.
    window.PacketLogView()->scrollToBottom();
    QApplication::processEvents();
    const auto scrolled = std::chrono::steady_clock::now();

    // Browsing: one step of the record position on a chart of 1000 rows, with the
    // slots filled and the marker moved, painted before the next step.
    window.Tabs()->setCurrentIndex(1);
    window.SelectChannel(61);
    QApplication::processEvents();
    // RowCount is read after the events are processed, so it belongs to the chart for channel 61
    // that is stepped through.
    const int chartRows = window.chartPanel().Plot()->RowCount();
    constexpr int kSteps = 200;
    const auto stepsStart = std::chrono::steady_clock::now();
    // repaint paints at once rather than queuing, so each of the 200 steps includes its painting;
    // the printed figure is the total divided by kSteps.
    for (int i = 0; i < kSteps; ++i) {
        window.slotsPanel().Browse(Qt::Key_Right);
        window.repaint();
    }
    const auto stepsEnd = std::chrono::steady_clock::now();

    const auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    std::printf("file: %s (%.1f MB)\n", qPrintable(file), static_cast<double>(QFileInfo(file).size()) / 1e6);
    std::printf("archive: %s\n", archive ? "on (a new SQLite file in the temporary folder)" : "off (--archive to include it)");
    std::printf("frames decoded: %d, packet log lines: %d\n", window.decoder().FrameCount,
                window.PacketLogView()->model()->rowCount());
    std::printf("dialog closed -> slot 17 selected and charted: %.0f ms (cpu %.0f ms, of which the window's thread %.0f ms)\n",
                ms(start, decoded), (cpuDecoded - cpuStart) * 1000, (threadDecoded - threadStart) * 1000);
    std::printf("dialog closed -> chart drawn on screen:       %.0f ms (goal: under 500 ms)\n", ms(start, drawn));
    std::printf("packet log scrolled to its last line:         %.0f ms\n", ms(drawn, scrolled));
    std::printf("one step of the record shown (%d-row chart):  %.2f ms (slots, marker, window painted)\n",
                chartRows, ms(stepsStart, stepsEnd) / kSteps);
    std::printf("peak RSS: %.0f MB\n", static_cast<double>(PeakRssKb()) / 1024.0);

    // Each tab is made current and its events processed before the window is grabbed, so the
    // picture shows that tab drawn.
    if (!grabFolder.isEmpty()) {
        QDir().mkpath(grabFolder);
        for (int i = 0; i < window.Tabs()->count(); ++i) {
            window.Tabs()->setCurrentIndex(i);
            QApplication::processEvents();
            const QString name = QDir(grabFolder).filePath(QStringLiteral("tab%1.png").arg(i));
            window.grab().save(name);
            std::printf("saved %s\n", qPrintable(name));
        }
        // The info dialog is given fixed folders, so its picture does not depend on where the
        // bench runs.
        kestrel::ui::SettingsFolders installed{QStringLiteral("/usr/bin"), QStringLiteral("/home/op/.config/kestrel"), {}, {}};
        kestrel::ui::InfoDialog info(QStringLiteral("/home/op/.config/kestrel/conf.ini"),
                                     kestrel::ui::ConfigSearchText(installed));
        info.show();
        QApplication::processEvents();
        const QString name = QDir(grabFolder).filePath(QStringLiteral("info.png"));
        info.grab().save(name);
        std::printf("saved %s\n", qPrintable(name));
    }
    return 0;
}
