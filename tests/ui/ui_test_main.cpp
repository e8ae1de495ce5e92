// GoogleTest main with one QApplication for all window tests. Test discovery runs
// this binary without the test environment, so the offscreen platform is set here.
#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "toolkit.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Windows made without a data folder keep their archive here, not in the user's.
    const QTemporaryDir dataHome;
    if (dataHome.isValid()) qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    kestrel::ui::SetUpApplicationLook(app);
    return RUN_ALL_TESTS();
}
