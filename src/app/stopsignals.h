// SIGINT, SIGTERM and SIGHUP as an event of the Qt event loop: the handler only writes a
// byte into a pipe, whose reading end a socket notifier watches.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <memory>

namespace kestrel {

// While one lives, SIGINT, SIGTERM and SIGHUP (a closed terminal) emit Stop() in
// the event loop, once for each signal; the handlers
// that were there before come back after it.
class StopSignals : public QObject {
    Q_OBJECT
public:
    StopSignals();
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool Armed() const { return notifier_ != nullptr; }
    // The stop signals seen so far by the event loop.
    int Count() const { return count_; }

signals:
    void Stop();

private:
    int pipe_[2] = {-1, -1};
    int count_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
    struct sigaction oldHup_ {};
};

}  // namespace kestrel
