// The Qt application object of a kestrel-decode run that needs an event loop (live
// reception, sharing): the program's own when there is one, or one made for the
// run (as in tests that call RunBatch).
#pragma once

#include <QCoreApplication>

#include <optional>

namespace kestrel {

class EventLoopOwner {
public:
    EventLoopOwner() {
        if (QCoreApplication::instance() == nullptr) app_.emplace(argc_, argv_);
    }
    EventLoopOwner(const EventLoopOwner&) = delete;
    EventLoopOwner& operator=(const EventLoopOwner&) = delete;

private:
    int argc_ = 1;
    char name_[16] = "kestrel-decode";
    char* argv_[2] = {name_, nullptr};
    std::optional<QCoreApplication> app_;
};

}  // namespace kestrel
