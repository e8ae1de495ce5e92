// Small window-toolkit pieces the window relies on: a list that keeps its lines
// sorted like a sorted list box, the twips-to-pixels scale and the window's look.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class QApplication;
class QFont;

namespace kestrel::ui {

// Window places are written in twips; 15 twips make one pixel at 96 dpi.
constexpr int Px(int twips) { return twips / 15; }

// Lines kept in ascending, case-insensitive text order; equal lines keep their
// arrival order. Holds data nobody sees (the staging list, the chosen hex dumps).
class SortedTextList {
public:
    void Clear() { lines_.clear(); }
    void Add(std::string line);
    size_t Count() const { return lines_.size(); }
    const std::string& Line(size_t i) const { return lines_[i]; }
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

// Case-insensitive "less than" of two texts (ASCII letters).
bool TextLessNoCase(std::string_view a, std::string_view b);

// Fusion with RGB 240, 240, 240 for windows, frames and pages, so the screenshot's
// transparent colour matches the background everywhere, and the window's fonts.
void SetUpApplicationLook(QApplication& app);
QFont WindowFont(int pixelSize = 11, bool bold = false);
QFont FixedPitchFont();

}  // namespace kestrel::ui
