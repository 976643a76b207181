// Thin wrappers over the child controls the main window is made of. Each is created from a
// ControlArgs, each method sends one message, and labels and buttons give the size they need
// for the layout. A wrapper owns nothing: its parent destroys the control with itself.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "ui/layout.hpp"

namespace envio::win {

using ui::PixelSize;
using ui::UnitSize;

// The calling thread's last system error, in the system's words.
Error lastError();

struct ControlArgs {
    HWND parent = nullptr;
    int id = 0;  // what WM_COMMAND names it by
    std::string_view text = {};
    DWORD style = 0;  // added to the control's own
};

class Control {
public:
    HWND hwnd() const { return hwnd_; }
    std::string text() const;
    void setText(std::string_view text);
    // Without redrawing: the parent repaints once every control has its new font.
    void setFont(HFONT font);
    bool isEnabled() const;
    void setEnabled(bool enabled);

protected:
    Result<> createWindow(const wchar_t* cls, const ControlArgs& args, DWORD style,
                          DWORD exStyle = 0);
    // Its text, or `text`, in its font: as wide as the text, as high as a line.
    PixelSize textSize() const { return textSize(wideText()); }
    PixelSize textSize(const std::wstring& text) const;

private:
    std::wstring wideText() const;

    HWND hwnd_ = nullptr;
};

// One line of text, never wrapped, even if drawing and measuring differ by a pixel.
class Label : public Control {
public:
    Result<> create(const ControlArgs& args);
    // In its font, which is made for the window's DPI: for its text, or for `text` before
    // it is set.
    PixelSize naturalSize() const { return textSize(); }
    PixelSize naturalSize(std::string_view text) const;
};

// An etched horizontal line.
class Separator : public Control {
public:
    Result<> create(const ControlArgs& args);
};

// A push button that Tab reaches.
class Button : public Control {
public:
    Result<> create(const ControlArgs& args);
    // The system's ideal size for the caption, with room around it.
    PixelSize naturalSize(int dpi) const;
};

class ProgressBar : public Control {
public:
    Result<> create(const ControlArgs& args);
    void setMax(int max);  // the range starts at 0
    int max() const;
    void setPos(int pos);
    int pos() const;
};

// Read-only text of any length, wrapped, with a vertical scroll bar; Tab moves on from it.
class LogView : public Control {
public:
    struct Selection {
        DWORD start = 0;
        DWORD end = 0;
    };

    Result<> create(const ControlArgs& args);
    Selection selection() const;
    void select(Selection selection);
    // At the very end, not undoable; the selection and caret stay where they were.
    void append(std::string_view text);
    bool canUndo() const;

private:
    int length() const;
    void replaceSelection(const std::wstring& text);
};

}  // namespace envio::win
