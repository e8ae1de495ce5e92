// Places of the default size mapped onto a larger window.
#include "stretchlayout.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace kestrel::ui {

namespace {
// Labels, boxes and buttons are at most this high; lists, pages and the chart are higher.
constexpr int kSmallHeight = 30;
}  // namespace

// A default length of zero or less returns the coordinate unchanged, so there is no division by
// zero. Example: x 100 with a default of 800 and a present width of 1200 maps to 150.
StretchLayout::AxisMap StretchLayout::Proportional() {
    return [](double coordinate, double defaultLength, double presentLength) {
        return defaultLength > 0 ? coordinate * presentLength / defaultLength : coordinate;
    };
}

// Each band adds its whole share of the extra length to coordinates at or below its bottom, and a
// linear part of it inside the band. Example: band 100 to 300, share 0.5, extra 200: coordinate
// 200 moves by 50 to 250, coordinate 400 by 100 to 500.
StretchLayout::AxisMap StretchLayout::Banded(std::vector<Band> bands) {
    return [bands = std::move(bands)](double coordinate, double defaultLength, double presentLength) {
        const double extra = presentLength - defaultLength;
        double offset = 0;
        for (const Band& band : bands) {
            if (coordinate >= band.bottom) offset += band.share * extra;
            else if (coordinate > band.top)
                offset += band.share * extra * (coordinate - band.top) / (band.bottom - band.top);
        }
        return coordinate + offset;
    };
}

// Only direct child widgets that are not windows are recorded; children added later are not
// placed. Tracking the same container again replaces its entry.
void StretchLayout::Track(QWidget* container, std::function<QSize()> defaultSize, AxisMap across, AxisMap down) {
    Tracked tracked{std::move(defaultSize), across ? std::move(across) : Proportional(),
                    down ? std::move(down) : Proportional(), {}};
    for (QObject* object : container->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (child && !child->isWindow()) tracked.children.emplace_back(child, child->geometry());
    }
    tracked_[container] = std::move(tracked);
    container->installEventFilter(this);
}

// An untracked container is left alone.
void StretchLayout::Apply(QWidget* container) {
    const auto found = tracked_.find(container);
    if (found == tracked_.end()) return;
    const Tracked& tracked = found->second;
    const QSize base = tracked.defaultSize();
    // Never smaller than the default places: a smaller window scrolls instead.
    const double w0 = base.width(), w = std::max(base.width(), container->width());
    const double h0 = base.height(), h = std::max(base.height(), container->height());
    const auto across = [&](double x) { return static_cast<int>(std::lround(tracked.across(x, w0, w))); };
    const auto down = [&](double y) { return static_cast<int>(std::lround(tracked.down(y, h0, h))); };
    for (const auto& [child, place] : tracked.children) {
        const int left = across(place.x());
        const int right = across(place.x() + place.width());
        int top, height;
        // A small widget keeps its height and follows the mapped centre. Example: y 100, height
        // 20, centre 110 mapped to 165 gives a top of 155.
        if (place.height() <= kSmallHeight) {
            top = down(place.y() + place.height() / 2.0) - place.height() / 2;
            height = place.height();
        } else {
            top = down(place.y());
            height = down(place.y() + place.height()) - top;
        }
        const QRect now(left, top, right - left, height);
        // Geometry is set only when it differs, so an unchanged size moves nothing.
        if (child->geometry() != now) child->setGeometry(now);
    }
}

// Every Resize of a watched container places its children again; the event still goes on to the
// default handling.
bool StretchLayout::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) Apply(static_cast<QWidget*>(watched));
    return QObject::eventFilter(watched, event);
}

}  // namespace kestrel::ui
