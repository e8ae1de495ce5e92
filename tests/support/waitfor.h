// Test helper: runs the Qt event loop until a condition holds or the time is up,
// in short slices, so fast input and output are not held up by sleeps.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace kestrel::test {

inline bool WaitFor(const std::function<bool()>& condition, int milliseconds = 5000) {
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    while (!condition() && clock.elapsed() < milliseconds) {
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return condition();
}

}  // namespace kestrel::test
