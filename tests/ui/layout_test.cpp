#include "ui/layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <type_traits>
#include <vector>

namespace envio::ui {
namespace {

// Natural sizes as the fonts give them at 96 DPI, scaled for other DPIs the way the fonts are.
Naturals naturalsAt(int dpi) {
    auto s = [dpi](int w, int h) { return scale(UnitSize{w, h}, dpi); };
    return {s(250, 22), s(400, 14), s(250, 14), s(330, 14), s(0, 0),
            s(180, 23), s(70, 23),  s(90, 23),  s(70, 23)};
}

// What a thin frame adds to the client area at 96 DPI.
PixelSize frameAt(int dpi) { return scale(UnitSize{16, 24}, dpi); }

struct DpiCase {
    int dpi;
    PixelSize initial, minimum;
    int marginX, marginY, spacing;
};

const std::vector<DpiCase> kDpis = {
    {96, {660, 450}, {580, 400}, 24, 20, 12},
    {120, {825, 563}, {725, 500}, 30, 25, 15},
    {144, {990, 675}, {870, 600}, 36, 30, 18},
};

TEST(Layout, SizesMarginsAndSpacingScaleWithDpi) {
    for (const DpiCase& c : kDpis) {
        SCOPED_TRACE(c.dpi);
        const std::vector<Item> items = mainItems(naturalsAt(c.dpi));
        EXPECT_EQ(scale(kInitialSize, c.dpi), c.initial);
        EXPECT_EQ(minimumOuter(items, frameAt(c.dpi), c.dpi), c.minimum);

        const PixelSize client{c.initial.w - frameAt(c.dpi).w, c.initial.h - frameAt(c.dpi).h};
        const std::vector<Rect> r = layOut(items, client, c.dpi);
        ASSERT_EQ(r.size(), std::size_t{kSlotCount});
        EXPECT_EQ(r[kTitle].x, c.marginX);
        EXPECT_EQ(r[kTitle].y, c.marginY);
        EXPECT_EQ(r[kStatus].y, r[kTitle].y + r[kTitle].h + c.spacing);
        EXPECT_EQ(r[kSeparator].h, scale(Units{2}, c.dpi));
        EXPECT_EQ(r[kProgress].h, scale(Units{18}, c.dpi));
        EXPECT_EQ(r[kSend].h, scale(Units{36}, c.dpi));
        EXPECT_GE(r[kSend].w, scale(Units{212}, c.dpi));
        // The log ends at the bottom margin and every spanning item at the right one.
        EXPECT_EQ(r[kLog].y + r[kLog].h, client.h - c.marginY);
        for (Slot s : {kSeparator, kProgress, kNotices, kLog})
            EXPECT_EQ(r[s].x + r[s].w, client.w - c.marginX) << s;
        EXPECT_EQ(r[kDisconnect].x + r[kDisconnect].w, client.w - c.marginX);
        // Labels keep their text's width at the left margin.
        EXPECT_EQ(r[kStatus].w, naturalsAt(c.dpi).status.w);
        EXPECT_EQ(r[kHint].x, c.marginX);
    }
}

TEST(Layout, ButtonRowSharesTheRestEquallyAndCentresTheSmallerButtons) {
    const int dpi = 96;
    const Naturals n = naturalsAt(dpi);
    const std::vector<Rect> r = layOut(mainItems(n), {700, 500}, dpi);
    const int send = r[kSend].w - 212, cancel = r[kCancel].w - n.cancel.w,
              disconnect = r[kDisconnect].w - n.disconnect.w;
    EXPECT_LE(std::max({send, cancel, disconnect}) - std::min({send, cancel, disconnect}), 1);
    EXPECT_GT(cancel, 0);
    EXPECT_EQ(r[kCancel].x, r[kSend].x + r[kSend].w + 6);
    EXPECT_EQ(r[kDisconnect].x, r[kCancel].x + r[kCancel].w + 6);
    EXPECT_EQ(r[kCancel].h, n.cancel.h);
    EXPECT_LE(std::abs((2 * r[kCancel].y + r[kCancel].h) - (2 * r[kSend].y + r[kSend].h)), 1);
}

TEST(Layout, OnlyTheLogGrowsWithHeightAndLabelsNotWithWidth) {
    const int dpi = 120;
    const std::vector<Item> items = mainItems(naturalsAt(dpi));
    const std::vector<Rect> base = layOut(items, {800, 520}, dpi);
    const std::vector<Rect> taller = layOut(items, {800, 720}, dpi);
    const std::vector<Rect> wider = layOut(items, {1000, 520}, dpi);
    for (int s = 0; s < kSlotCount; ++s) {
        SCOPED_TRACE(s);
        if (s == kLog) {
            EXPECT_EQ(taller[s].h, base[s].h + 200);
        } else {
            EXPECT_EQ(taller[s], base[s]);
        }
        const bool label = s == kTitle || s == kStatus || s == kHint || s == kTransfer;
        if (label) {
            EXPECT_EQ(wider[s], base[s]);
        }
        if (s == kSeparator || s == kProgress || s == kNotices || s == kLog) {
            EXPECT_EQ(wider[s].w, base[s].w + 200);
        }
    }
    const int grown = (wider[kSend].w - base[kSend].w) + (wider[kCancel].w - base[kCancel].w) +
                      (wider[kDisconnect].w - base[kDisconnect].w);
    EXPECT_EQ(grown, 200);
}

TEST(Layout, ContentBeyondTheDeclaredMinimumRaisesIt) {
    const int dpi = 96;
    Naturals n = naturalsAt(dpi);
    n.hint = {900, 16};  // many extensions
    EXPECT_EQ(minimumOuter(mainItems(n), frameAt(dpi), dpi).w, 900 + 2 * 24 + frameAt(dpi).w);

    // Taller fonts: the heights of everything but the log, the spacings, the margins and the
    // log's own minimum.
    n = naturalsAt(dpi);
    n.title.h = n.status.h = n.hint.h = n.transfer.h = 40;
    const int content = 20 + 40 * 4 + 2 + 18 + 36 + 23 + 90 + 8 * 12 + 20;
    EXPECT_EQ(minimumOuter(mainItems(n), frameAt(dpi), dpi).h, content + frameAt(dpi).h);

    // Below the minimum the log keeps its own and the stack overflows rather than overlapping.
    const std::vector<Rect> r = layOut(mainItems(n), {400, 100}, dpi);
    EXPECT_EQ(r[kLog].h, 90);
    EXPECT_EQ(r[kLog].y, r[kNotices].y + r[kNotices].h + 12);
}

TEST(Layout, ScaleRoundsToTheNearestPixel) {
    EXPECT_EQ(scale(Units{450}, 120), 563);  // 562.5
    EXPECT_EQ(scale(Units{2}, 120), 3);      // 2.5
    EXPECT_EQ(scale(Units{1}, 144), 2);      // 1.5
    EXPECT_EQ(scale(Units{18}, 96), 18);
    EXPECT_EQ(scale(Units{-3}, 120), -4);    // -3.75
}

// A length in units reaches pixels only through scale(), and sizes of the two kinds never pass
// for each other: a mix-up is a compile error.
template <class T>
concept Scalable = requires(T length) { scale(length, 96); };
static_assert(!std::is_convertible_v<Units, int> && !std::is_convertible_v<int, Units>);
static_assert(!std::is_convertible_v<UnitSize, PixelSize>);
static_assert(!std::is_convertible_v<PixelSize, UnitSize>);
static_assert(Scalable<Units> && Scalable<UnitSize> && !Scalable<PixelSize> && !Scalable<int>);
static_assert(std::is_same_v<decltype(Item::natural), PixelSize>);
static_assert(std::is_same_v<decltype(Item::minimum), UnitSize>);

}  // namespace
}  // namespace envio::ui
