// The window's content as one vertical stack: item descriptions in, rectangles out, at any DPI.
// Lengths are in units of 1/96 inch unless a name says pixels; natural sizes come measured in
// pixels from the real fonts and controls.
#pragma once

#include <span>
#include <vector>

namespace envio::ui {

struct Size {
    int w = 0;
    int h = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool operator==(const Rect&) const = default;
};

// Units to pixels at `dpi`, rounded to the nearest pixel.
int scale(int units, int dpi);
Size scale(Size units, int dpi);

inline constexpr Size kInitialSize{660, 450};   // outer frame
inline constexpr Size kMinimumSize{580, 400};   // outer frame, unless the content needs more
inline constexpr int kMarginX = 24;
inline constexpr int kMarginY = 20;
inline constexpr int kSpacing = 12;
inline constexpr int kRowSpacing = 6;

struct Item {
    Size natural;             // pixels
    Size minimum;             // units
    bool keepsWidth = false;  // a label: as wide as its text, at the left margin
    bool fills = false;       // takes all the height that is left
    std::vector<Item> row;    // a horizontal row of these; rectangles are given for its members
};

// The larger of the natural size and the scaled declared minimum, in each direction.
Size effectiveMinimum(const Item& item, int dpi);

// The client area the stack needs at its effective minimums.
Size contentMinimum(std::span<const Item> items, int dpi);

// The outer frame's minimum: the declared minimum, or more when content plus frame needs it.
// `frame` is what the frame adds to a client area (AdjustWindowRectExForDpi).
Size minimumOuter(std::span<const Item> items, Size frame, int dpi);

// One rectangle per item, members of a row in place of the row, in order, for a client area.
std::vector<Rect> layOut(std::span<const Item> items, Size client, int dpi);

// The main window's content, measured in pixels at the window's DPI.
struct Naturals {
    Size title, status, hint, transfer, progress, send, cancel, disconnect, notices;
};

// Where each widget's rectangle is in layOut(mainItems(...)).
enum Slot : int {
    kTitle, kStatus, kHint, kSeparator, kTransfer, kProgress,
    kSend, kCancel, kDisconnect, kNotices, kLog, kSlotCount
};

std::vector<Item> mainItems(const Naturals& n);

}  // namespace envio::ui
