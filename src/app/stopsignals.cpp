// Stop signals through a self-pipe.
#include "stopsignals.h"

#include <fcntl.h>
#include <unistd.h>

namespace kestrel {

namespace {

// The pipe's write end, read by the handler; -1 when no StopSignals is armed.
volatile std::sig_atomic_t signalPipe = -1;

// The handler only writes one byte; the non-blocking pipe drops the byte instead of blocking when
// full.
void OnSignal(int) {
    const int fd = signalPipe;
    if (fd < 0) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
}

}  // namespace

StopSignals::StopSignals() {
    // If pipe2 fails, notifier_ stays null: Armed is false, no handler is installed, and the
    // destructor does nothing.
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    signalPipe = pipe_[1];
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        ssize_t n = 0;
        // The pipe is drained in one go, with one Stop per byte, so three quick signals raise the
        // count by three.
        while ((n = ::read(pipe_[0], bytes, sizeof bytes)) > 0)
            for (ssize_t i = 0; i < n; ++i) {
                ++count_;
                emit Stop();
            }
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls the signal interrupted.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
    sigaction(SIGHUP, &action, &oldHup_);
}

StopSignals::~StopSignals() {
    if (!notifier_) return;
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
    sigaction(SIGHUP, &oldHup_, nullptr);
    // The old handlers come back first, then the fd is cleared before the pipe is closed.
    signalPipe = -1;
    notifier_.reset();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

}  // namespace kestrel
