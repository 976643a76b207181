#include "base/unique_any.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace envio {
namespace {

std::vector<int> closed;
void closeFake(int handle) { closed.push_back(handle); }
using unique_fake = unique_any<int, &closeFake, -1>;

// Pointer kinds whose none is not null, as a Windows file handle's is.
int* closedPointer = nullptr;
void closePointer(int* p) { closedPointer = p; }
using unique_pointer = unique_any<int*, &closePointer, -1>;

TEST(UniqueAny, ReleasesEachHandleExactlyOnce) {
    closed.clear();
    {
        unique_fake none;
        EXPECT_FALSE(none);
        unique_fake a(3);
        EXPECT_TRUE(a);
        unique_fake b(std::move(a));  // moved: a holds nothing and releases nothing
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), 3);
        unique_fake c(5);
        c = std::move(b);  // 5 goes now, 3 at the end of the scope
        EXPECT_EQ(closed, std::vector<int>{5});
        unique_fake d(7);
        EXPECT_EQ(d.release(), 7);  // given away, never released here
        unique_fake e(9);
        e.reset(11);
        EXPECT_EQ(closed, (std::vector<int>{5, 9}));
    }
    EXPECT_EQ(closed, (std::vector<int>{5, 9, 11, 3}));
}

TEST(UniqueAny, AnIntegerStandsForAnInvalidPointer) {
    int value = 0;
    {
        unique_pointer none;
        EXPECT_FALSE(none);
        EXPECT_EQ(none.get(), unique_pointer::invalid());
        unique_pointer held(&value);
        EXPECT_TRUE(held);
    }
    EXPECT_EQ(closedPointer, &value);
}

}  // namespace
}  // namespace envio
