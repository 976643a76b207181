#include "ui/layout.hpp"

#include <algorithm>
#include <cstdint>

namespace envio::ui {

int scale(Units length, int dpi) {
    // Rounded like MulDiv, half away from zero.
    const std::int64_t p = std::int64_t{length.count_} * dpi;
    return static_cast<int>(p >= 0 ? (p + 48) / 96 : -((-p + 48) / 96));
}

PixelSize scale(UnitSize size, int dpi) { return {scale(size.w, dpi), scale(size.h, dpi)}; }

namespace {

PixelSize rowMinimum(const Item& item, int dpi) {
    PixelSize s;
    for (const Item& member : item.row) {
        const PixelSize m = effectiveMinimum(member, dpi);
        s.w += m.w;
        s.h = std::max(s.h, m.h);
    }
    if (item.row.size() > 1)
        s.w += scale(kRowSpacing, dpi) * static_cast<int>(item.row.size() - 1);
    return s;
}

}  // namespace

PixelSize effectiveMinimum(const Item& item, int dpi) {
    const PixelSize declared = scale(item.minimum, dpi);
    PixelSize s{std::max(item.natural.w, declared.w), std::max(item.natural.h, declared.h)};
    if (!item.row.empty()) {
        const PixelSize r = rowMinimum(item, dpi);
        s = {std::max(s.w, r.w), std::max(s.h, r.h)};
    }
    return s;
}

PixelSize contentMinimum(std::span<const Item> items, int dpi) {
    PixelSize s;
    for (const Item& item : items) {
        const PixelSize m = effectiveMinimum(item, dpi);
        s.w = std::max(s.w, m.w);
        s.h += m.h;
    }
    if (items.size() > 1) s.h += scale(kSpacing, dpi) * static_cast<int>(items.size() - 1);
    s.w += 2 * scale(kMarginX, dpi);
    s.h += 2 * scale(kMarginY, dpi);
    return s;
}

PixelSize minimumOuter(std::span<const Item> items, PixelSize frame, int dpi) {
    const PixelSize content = contentMinimum(items, dpi);
    const PixelSize declared = scale(kMinimumSize, dpi);
    return {std::max(declared.w, content.w + frame.w), std::max(declared.h, content.h + frame.h)};
}

std::vector<Rect> layOut(std::span<const Item> items, PixelSize client, int dpi) {
    const int left = scale(kMarginX, dpi);
    const int top = scale(kMarginY, dpi);
    const int spacing = scale(kSpacing, dpi);
    const int width = std::max(0, client.w - 2 * left);

    // The filling item takes what the others and the spacings leave, never less than its minimum.
    int fixed = 0;
    for (const Item& item : items)
        if (!item.fills) fixed += effectiveMinimum(item, dpi).h;
    if (items.size() > 1) fixed += spacing * static_cast<int>(items.size() - 1);
    const int rest = client.h - 2 * top - fixed;

    std::vector<Rect> out;
    int y = top;
    for (const Item& item : items) {
        const PixelSize m = effectiveMinimum(item, dpi);
        const int h = item.fills ? std::max(m.h, rest) : m.h;
        if (!item.row.empty()) {
            // Each member gets its own minimum plus an equal share of what is left; the first
            // members take the odd pixels so that the row ends exactly at the right margin.
            const int gap = scale(kRowSpacing, dpi);
            const int n = static_cast<int>(item.row.size());
            const int extra = std::max(0, width - rowMinimum(item, dpi).w);
            int x = left;
            for (int i = 0; i < n; ++i) {
                const PixelSize mm = effectiveMinimum(item.row[i], dpi);
                const int w = mm.w + extra / n + (i < extra % n ? 1 : 0);
                out.push_back({x, y + (h - mm.h) / 2, w, mm.h});
                x += w + gap;
            }
        } else {
            out.push_back({left, y, item.keepsWidth ? m.w : std::max(m.w, width), h});
        }
        y += h + spacing;
    }
    return out;
}

std::vector<Item> mainItems(const Naturals& n) {
    auto label = [](PixelSize natural) { return Item{natural, {}, true, false, {}}; };
    return {
        label(n.title),
        label(n.status),
        label(n.hint),
        Item{{}, {0, 2}, false, false, {}},  // etched line
        label(n.transfer),
        Item{n.progress, {0, 18}, false, false, {}},
        Item{{}, {}, false, false,
             {Item{n.send, {212, 36}, false, false, {}}, Item{n.cancel, {}, false, false, {}},
              Item{n.disconnect, {}, false, false, {}}}},
        Item{n.notices, {}, false, false, {}},
        Item{{}, {0, 90}, false, true, {}},  // log
    };
}

}  // namespace envio::ui
