// A list that keeps its lines sorted as a sorted list box does: ascending,
// letter case ignored, equal lines in their arrival order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// Case-insensitive "less than" of two texts (ASCII letters).
bool TextLessNoCase(std::string_view a, std::string_view b);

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

}  // namespace kestrel
