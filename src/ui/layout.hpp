// The window's content as one vertical stack: item descriptions in, rectangles out, at any DPI.
// Declared lengths are in units of 1/96 inch and become pixels only through scale(); natural
// sizes come measured in pixels from the real fonts and controls. Each has a type of its own,
// so that one cannot be taken for the other.
#pragma once

#include <span>
#include <vector>

namespace envio::ui {

// A length in units of 1/96 inch: the same on the screen at any DPI.
class Units {
public:
    constexpr Units() = default;
    constexpr explicit Units(int count) : count_(count) {}
    bool operator==(const Units&) const = default;

    // To pixels at `dpi`, rounded to the nearest pixel.
    friend int scale(Units length, int dpi);

private:
    int count_ = 0;
};

struct UnitSize {
    constexpr UnitSize() = default;
    constexpr UnitSize(int width, int height) : w(width), h(height) {}
    bool operator==(const UnitSize&) const = default;

    Units w;
    Units h;
};

struct PixelSize {
    int w = 0;
    int h = 0;
    bool operator==(const PixelSize&) const = default;
};

// In pixels.
struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool operator==(const Rect&) const = default;
};

int scale(Units length, int dpi);
PixelSize scale(UnitSize size, int dpi);

inline constexpr UnitSize kInitialSize{660, 450};  // outer frame
inline constexpr UnitSize kMinimumSize{580, 400};  // outer frame, unless the content needs more
inline constexpr Units kMarginX{24};
inline constexpr Units kMarginY{20};
inline constexpr Units kSpacing{12};
inline constexpr Units kRowSpacing{6};

struct Item {
    PixelSize natural;
    UnitSize minimum;
    bool keepsWidth = false;  // a label: as wide as its text, at the left margin
    bool fills = false;       // takes all the height that is left
    std::vector<Item> row;    // a horizontal row of these; rectangles are given for its members
};

// The larger of the natural size and the scaled declared minimum, in each direction.
PixelSize effectiveMinimum(const Item& item, int dpi);

// The client area the stack needs at its effective minimums.
PixelSize contentMinimum(std::span<const Item> items, int dpi);

// The outer frame's minimum: the declared minimum, or more when content plus frame needs it.
// `frame` is what the frame adds to a client area (AdjustWindowRectExForDpi).
PixelSize minimumOuter(std::span<const Item> items, PixelSize frame, int dpi);

// One rectangle per item, members of a row in place of the row, in order, for a client area.
std::vector<Rect> layOut(std::span<const Item> items, PixelSize client, int dpi);

// The main window's content, measured in pixels at the window's DPI.
struct Naturals {
    PixelSize title, status, hint, transfer, progress, send, cancel, disconnect, notices;
};

// Where each widget's rectangle is in layOut(mainItems(...)).
enum Slot : int {
    kTitle, kStatus, kHint, kSeparator, kTransfer, kProgress,
    kSend, kCancel, kDisconnect, kNotices, kLog, kSlotCount
};

std::vector<Item> mainItems(const Naturals& n);

}  // namespace envio::ui
