// The window program: kestrel-decoder [FILE...] decodes the files it is handed at
// start, as one "Open Kiss File" selection would; --help and --version print and exit.
#include <QApplication>
#include <QCoreApplication>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

#include "mainwindow.h"
#include "toolkit.h"
#include "windowsettings.h"

namespace {

// What --help and --version answer, before any window (or display) is needed:
// the first of them before a "--" wins.
enum class Ask { Window, Help, Version };

Ask WhatIsAsked(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return Ask::Help;
        if (std::strcmp(argv[i], "--version") == 0) return Ask::Version;
    }
    return Ask::Window;
}

QString UserConfigFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/kestrel");
}

int PrintHelp() {
    kestrel::ui::SettingsFolders folders;
    folders.program = QCoreApplication::applicationDirPath();
    folders.userConfig = UserConfigFolder();
    const QString text =
        QStringLiteral(
            "Usage: kestrel-decoder [QT-OPTIONS] [--] [FILE...]\n"
            "Opens the Kestrel Telemetry Decoder window and decodes the FILEs given: a FILE\n"
            "whose name ends in .txt as a hex dump, any other as a KISS log.\n"
            "\n"
            "  --help      show this text\n"
            "  --version   show the version\n"
            "Qt's own options work too, e.g. -platform offscreen or -style Fusion.\n"
            "\n"
            "%1\n")
            .arg(kestrel::ui::ConfigSearchText(folders));
    std::fputs(text.toLocal8Bit().constData(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Ask ask = WhatIsAsked(argc, argv);
    if (ask != Ask::Window) {
        // No window: this works without a display, as installed on a headless station.
        QCoreApplication core(argc, argv);
        if (ask == Ask::Version) {
            std::fputs("kestrel-decoder " KESTREL_VERSION "\n", stdout);
            return 0;
        }
        return PrintHelp();
    }

    QApplication app(argc, argv);
    // Settings the window keeps for the user live in ~/.config/kestrel.
    QApplication::setOrganizationName(QStringLiteral("kestrel"));
    QApplication::setApplicationName(QStringLiteral("kestrel-decoder"));
    kestrel::ui::SetUpApplicationLook(app);

    // Qt has taken its own options; a "--" ends the options, the rest are files.
    QStringList files = QApplication::arguments();
    files.removeFirst();
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (files[i] == QStringLiteral("--")) {
            files.removeAt(i);
            break;
        }
        if (files[i].startsWith(QLatin1Char('-')) && files[i] != QStringLiteral("-")) {
            std::fprintf(stderr, "kestrel-decoder: unknown option %s\nTry 'kestrel-decoder --help'.\n",
                         files[i].toLocal8Bit().constData());
            return 2;
        }
    }

    kestrel::ui::WindowOptions options;
    options.programFolder = QApplication::applicationDirPath();
    kestrel::ui::MainWindow window(std::move(options));
    window.show();
    if (!files.isEmpty()) QTimer::singleShot(0, &window, [&window, files] { window.Files().OpenFiles(files); });
    return QApplication::exec();
}
