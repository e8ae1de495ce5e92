// The window program: kestrel-decoder [FILE...] decodes the files it is handed at
// start, as one "Open Kiss File" selection would.
#include <QApplication>
#include <QTimer>

#include "mainwindow.h"
#include "toolkit.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Settings the window keeps for the user live in ~/.config/kestrel.
    QApplication::setOrganizationName(QStringLiteral("kestrel"));
    QApplication::setApplicationName(QStringLiteral("kestrel-decoder"));
    kestrel::ui::SetUpApplicationLook(app);

    kestrel::ui::WindowOptions options;
    options.programFolder = QApplication::applicationDirPath();
    kestrel::ui::MainWindow window(std::move(options));
    window.show();

    QStringList files = QApplication::arguments();
    files.removeFirst();
    if (!files.isEmpty()) QTimer::singleShot(0, &window, [&window, files] { window.OpenFiles(files); });
    return QApplication::exec();
}
