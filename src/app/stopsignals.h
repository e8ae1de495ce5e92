// SIGINT and SIGTERM as an event of the Qt event loop: the handler only writes a
// byte into a pipe, whose reading end a socket notifier watches.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <memory>

namespace kestrel {

// While one lives, SIGINT and SIGTERM emit Stop() in the event loop; the handlers
// that were there before come back after it.
class StopSignals : public QObject {
    Q_OBJECT
public:
    StopSignals();
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool Armed() const { return notifier_ != nullptr; }

signals:
    void Stop();

private:
    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

}  // namespace kestrel
