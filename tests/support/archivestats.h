// Test helper: the counts of an archive, opened afresh.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "archive.h"

namespace kestrel::test {

inline archive::ArchiveStats StatsOf(const std::string& where) {
    std::string why;
    auto opened = archive::Archive::Open(where, why);
    EXPECT_TRUE(opened) << why;
    auto stats = opened ? opened->Stats(why) : std::nullopt;
    EXPECT_TRUE(stats) << why;
    return stats.value_or(archive::ArchiveStats{});
}

}  // namespace kestrel::test
