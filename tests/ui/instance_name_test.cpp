#include "ui/instance_name.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

namespace envio::ui {
namespace {

// Hands out the scripted draws in order and counts them.
struct Script {
    std::deque<Result<std::uint32_t>> draws;
    int used = 0;
    std::function<Result<std::uint32_t>()> source() {
        return [this]() -> Result<std::uint32_t> {
            ++used;
            Result<std::uint32_t> r = draws.front();
            draws.pop_front();
            return r;
        };
    }
};

TEST(InstanceName, Format) {
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {0, "Windows 0000"}, {7, "Windows 0007"}, {42, "Windows 0042"}, {9999, "Windows 9999"}};
    for (const auto& [n, text] : cases) {
        EXPECT_EQ(formatInstanceName(n), text);
        EXPECT_EQ(formatInstanceName(n).size(), 12u);
    }
    // The console's label takes the same four digits.
    EXPECT_EQ(formatInstanceName(7, "Linux"), "Linux 0007");
    EXPECT_EQ(formatInstanceName(9999, "Linux"), "Linux 9999");
}

TEST(InstanceName, DrawsInTheIncompleteTopRunAreDrawnAgain) {
    // 2^32 = 429496 * 10000 + 7296: the 7296 values from 4294960000 up would favour 0..7295.
    Script s;
    s.draws = {4294967295u, 4294960000u, 4294959999u};
    Result<std::uint32_t> r = uniformBelow(10000, s.source());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 9999u);
    EXPECT_EQ(s.used, 3);

    s.draws = {0u};
    EXPECT_EQ(*uniformBelow(10000, s.source()), 0u);
    s.draws = {123457u};
    EXPECT_EQ(*uniformBelow(10000, s.source()), 3457u);
}

TEST(InstanceName, SourceErrorPassesThrough) {
    Script s;
    s.draws = {Error{ErrorKind::system, "no entropy"}};
    Result<std::uint32_t> r = uniformBelow(10000, s.source());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "no entropy");
}

TEST(InstanceName, SystemSourceGivesFreshNamesInRange) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        Result<std::string> name = instanceName();
        ASSERT_TRUE(name) << name.error().text;
        ASSERT_EQ(name->size(), 12u);
        EXPECT_EQ(name->substr(0, 8), "Windows ");
        for (char c : name->substr(8)) EXPECT_TRUE(c >= '0' && c <= '9') << *name;
        seen.insert(*name);
    }
    Result<std::string> labelled = drawInstanceName("Linux");
    ASSERT_TRUE(labelled);
    EXPECT_EQ(labelled->size(), 10u);
    EXPECT_EQ(labelled->substr(0, 6), "Linux ");
    // 50 draws from 10000 values: a repeat-heavy source is broken, not unlucky.
    EXPECT_GT(seen.size(), 40u);
}

}  // namespace
}  // namespace envio::ui
