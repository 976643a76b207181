#include "main_windows/controls.hpp"

#include <commctrl.h>

#include <algorithm>

#include "base/text.hpp"
#include "main_windows/gdi.hpp"

namespace envio::win {

namespace {

// Around a button's caption, so that the button does not hug it.
constexpr UnitSize kButtonPadding{24, 10};

// A multi-line edit asks for every key, Tab included; the log only reads, so Tab moves on.
LRESULT CALLBACK logProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
    if (message == WM_GETDLGCODE)
        return DefSubclassProc(hwnd, message, wp, lp) & ~(DLGC_WANTALLKEYS | DLGC_WANTTAB);
    return DefSubclassProc(hwnd, message, wp, lp);
}

}  // namespace

Error lastError() { return {ErrorKind::system, systemErrorText(GetLastError())}; }

Result<> Control::createWindow(const wchar_t* cls, const ControlArgs& args, DWORD style,
                               DWORD exStyle) {
    hwnd_ = CreateWindowExW(exStyle, cls, toUtf16(args.text).c_str(),
                            WS_CHILD | WS_VISIBLE | style | args.style, 0, 0, 0, 0, args.parent,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(args.id)),
                            GetModuleHandleW(nullptr), nullptr);
    if (!hwnd_) return lastError();
    return {};
}

std::wstring Control::wideText() const {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd_)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(hwnd_, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::string Control::text() const { return toUtf8(wideText()); }

void Control::setText(std::string_view text) { SetWindowTextW(hwnd_, toUtf16(text).c_str()); }

void Control::setFont(HFONT font) {
    SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

bool Control::isEnabled() const { return IsWindowEnabled(hwnd_) != FALSE; }

void Control::setEnabled(bool enabled) { EnableWindow(hwnd_, enabled ? TRUE : FALSE); }

PixelSize Control::textSize(const std::wstring& text) const {
    const WindowDc dc(hwnd_);
    const Selected font(dc.get(),
                        reinterpret_cast<HFONT>(SendMessageW(hwnd_, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc.get(), &metrics);
    SIZE extent{};
    GetTextExtentPoint32W(dc.get(), text.c_str(), static_cast<int>(text.size()), &extent);
    return {static_cast<int>(extent.cx), static_cast<int>(metrics.tmHeight)};
}

Result<> Label::create(const ControlArgs& args) {
    return createWindow(L"STATIC", args, SS_LEFTNOWORDWRAP);
}

PixelSize Label::naturalSize(std::string_view text) const { return textSize(toUtf16(text)); }

Result<> Separator::create(const ControlArgs& args) {
    return createWindow(L"STATIC", args, SS_ETCHEDHORZ);
}

Result<> Button::create(const ControlArgs& args) {
    return createWindow(L"BUTTON", args, BS_PUSHBUTTON | WS_TABSTOP);
}

PixelSize Button::naturalSize(int dpi) const {
    SIZE ideal{};
    PixelSize size = textSize();
    if (SendMessageW(hwnd(), BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)) &&
        ideal.cx > 0)
        size = {static_cast<int>(ideal.cx), std::max(size.h, static_cast<int>(ideal.cy))};
    const PixelSize padding = ui::scale(kButtonPadding, dpi);
    return {size.w + padding.w, size.h + padding.h};
}

Result<> ProgressBar::create(const ControlArgs& args) {
    return createWindow(PROGRESS_CLASSW, args, 0);
}

void ProgressBar::setMax(int max) { SendMessageW(hwnd(), PBM_SETRANGE32, 0, max); }

int ProgressBar::max() const {
    return static_cast<int>(SendMessageW(hwnd(), PBM_GETRANGE, FALSE, 0));
}

void ProgressBar::setPos(int pos) { SendMessageW(hwnd(), PBM_SETPOS, static_cast<WPARAM>(pos), 0); }

int ProgressBar::pos() const { return static_cast<int>(SendMessageW(hwnd(), PBM_GETPOS, 0, 0)); }

Result<> LogView::create(const ControlArgs& args) {
    if (Result<> made = createWindow(
            L"EDIT", args, ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP,
            WS_EX_CLIENTEDGE);
        !made)
        return made;
    SendMessageW(hwnd(), EM_SETLIMITTEXT, 0, 0);  // no limit of its own
    SetWindowSubclass(hwnd(), logProc, 0, 0);
    return {};
}

LogView::Selection LogView::selection() const {
    Selection s;
    SendMessageW(hwnd(), EM_GETSEL, reinterpret_cast<WPARAM>(&s.start),
                 reinterpret_cast<LPARAM>(&s.end));
    return s;
}

void LogView::select(Selection selection) {
    SendMessageW(hwnd(), EM_SETSEL, selection.start, static_cast<LPARAM>(selection.end));
}

int LogView::length() const { return GetWindowTextLengthW(hwnd()); }

void LogView::replaceSelection(const std::wstring& text) {
    SendMessageW(hwnd(), EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

void LogView::append(std::string_view text) {
    const Selection kept = selection();
    const auto end = static_cast<DWORD>(length());
    select({end, end});
    replaceSelection(toUtf16(text));
    select(kept);
}

bool LogView::canUndo() const { return SendMessageW(hwnd(), EM_CANUNDO, 0, 0) != FALSE; }

}  // namespace envio::win
