// The window's places grow with it: every child of a tracked container keeps its
// place of the default size, mapped onto the container's present size. Across,
// places scale; down, a container may say which bands grow (the slot pages and
// the chart) and which only move (the status row). Small widgets keep their
// height, so a row of slots spreads out instead of growing tall boxes.
#pragma once

#include <QObject>
#include <QRect>
#include <QSize>

#include <functional>
#include <map>
#include <vector>

class QWidget;

namespace kestrel::ui {

class StretchLayout : public QObject {
    Q_OBJECT
public:
    // A coordinate of the default size mapped onto the present one, given the
    // container's default and present length along that axis.
    using AxisMap = std::function<double(double coordinate, double defaultLength, double presentLength)>;
    // Scales with the container: the default for both axes.
    static AxisMap Proportional();
    // Bands [top, bottom) of the default size that take a share of the extra length;
    // what lies between and below them moves down by the shares above it.
    struct Band {
        int top;
        int bottom;
        double share;
    };
    static AxisMap Banded(std::vector<Band> bands);

    explicit StretchLayout(QObject* parent = nullptr) : QObject(parent) {}

    // Takes the container's children as they stand now as their default places.
    // defaultSize() tells the container's default size at any moment (it may depend
    // on the size of a widget around it).
    void Track(QWidget* container, std::function<QSize()> defaultSize, AxisMap across = {}, AxisMap down = {});
    // Places the children of a tracked container for its present size.
    void Apply(QWidget* container);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Tracked {
        std::function<QSize()> defaultSize;
        AxisMap across;
        AxisMap down;
        std::vector<std::pair<QWidget*, QRect>> children;
    };
    std::map<QWidget*, Tracked> tracked_;
};

}  // namespace kestrel::ui
