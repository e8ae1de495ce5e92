// The sorted list.
#include "sortedtext.h"

#include <algorithm>

namespace kestrel {

// Bytes are compared one by one, with only A–Z folded to lower case. A proper prefix sorts first,
// so "ab" comes before "Abc".
bool TextLessNoCase(std::string_view a, std::string_view b) {
    // Bytes compare unsigned, so letters beyond ASCII sort after it.
    const auto lower = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u;
    };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return lower(x) < lower(y); });
}

void SortedTextList::Add(std::string line) {
    // upper_bound finds the position after every line that compares equal. So "abc" added after
    // "ABC" is placed behind it, which keeps arrival order among equals.
    const auto at = std::upper_bound(lines_.begin(), lines_.end(), line,
                                     [](const std::string& a, const std::string& b) { return TextLessNoCase(a, b); });
    lines_.insert(at, std::move(line));
}

}  // namespace kestrel
