// The sorted list of chosen text files: letter case ignored, equals kept in arrival order.
#include <gtest/gtest.h>

#include "sortedtext.h"

namespace kestrel {
namespace {

TEST(SortedTextList, AscendingWithoutCaseEqualsInArrivalOrder) {
    SortedTextList list;
    for (const char* path : {"/d/b.txt", "/d/A.txt", "/d/a.TXT", "/d/C.txt", "/d/_x.txt"}) list.Add(path);
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"/d/_x.txt", "/d/A.txt", "/d/a.TXT", "/d/b.txt", "/d/C.txt"}));
}

}  // namespace
}  // namespace kestrel
