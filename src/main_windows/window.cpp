#include "main_windows/window.hpp"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>

#include "base/text.hpp"
#include "base/unique_any.hpp"
#include "main_windows/gdi.hpp"
#include "ui/batch.hpp"

namespace envio::ui {

namespace {

constexpr wchar_t kClassName[] = L"KelvaroEnvioMain";
// Not WM_USER: IsDialogMessage sends DM_GETDEFID (WM_USER) to the window it navigates.
constexpr UINT kWakeMessage = WM_APP + 1;

enum ControlId : int { kSendId = 101, kCancelId, kDisconnectId, kNoticesId };

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = 0;

using unique_hdrop = unique_any<HDROP, &::DragFinish, nullptr>;

// Every path in the drop that can be read, in order. The drop is released before this returns.
std::vector<std::string> droppedPaths(HDROP handle) {
    const unique_hdrop drop(handle);
    std::vector<std::string> paths;
    const UINT count = DragQueryFileW(drop.get(), 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        const UINT length = DragQueryFileW(drop.get(), i, nullptr, 0);
        if (length == 0) continue;  // unreadable: left out
        std::wstring path(length + 1, L'\0');
        if (DragQueryFileW(drop.get(), i, path.data(), length + 1) != length) continue;
        path.resize(length);
        paths.push_back(toUtf8(path));
    }
    return paths;
}

std::wstring windowText(HWND hwnd) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

// A label's size is its text's in its font: as wide as the text, as high as a line.
Size textSize(HWND hwnd) {
    const std::wstring text = windowText(hwnd);
    const win::WindowDc dc(hwnd);
    const win::Selected font(dc.get(),
                             reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc.get(), &metrics);
    SIZE extent{};
    GetTextExtentPoint32W(dc.get(), text.c_str(), static_cast<int>(text.size()), &extent);
    return {static_cast<int>(extent.cx), static_cast<int>(metrics.tmHeight)};
}

Size buttonSize(HWND button, int dpi) {
    SIZE ideal{};
    Size text = textSize(button);
    if (SendMessageW(button, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)) &&
        ideal.cx > 0)
        text = {static_cast<int>(ideal.cx), std::max(text.h, static_cast<int>(ideal.cy))};
    // Room around the text, so that a button does not hug its caption.
    return {text.w + scale(24, dpi), text.h + scale(10, dpi)};
}

Error lastError() { return {ErrorKind::system, systemErrorText(GetLastError())}; }

// A multi-line edit asks for every key, Tab included; the log only reads, so Tab moves on.
LRESULT CALLBACK logProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
    if (message == WM_GETDLGCODE)
        return DefSubclassProc(hwnd, message, wp, lp) & ~(DLGC_WANTALLKEYS | DLGC_WANTTAB);
    return DefSubclassProc(hwnd, message, wp, lp);
}

}  // namespace

MainWindow::MainWindow(std::string_view instanceName, Handlers handlers)
    : instanceName_(instanceName), handlers_(std::move(handlers)) {}

MainWindow::~MainWindow() {
    if (hwnd_) DestroyWindow(hwnd_);
}

Result<std::unique_ptr<MainWindow>> MainWindow::create(std::string_view instanceName,
                                                       Handlers handlers) {
    std::unique_ptr<MainWindow> window(new MainWindow(instanceName, std::move(handlers)));
    if (Result<> built = window->build(); !built) return built.error();
    return window;
}

Result<> MainWindow::build() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    if (!GetClassInfoExW(instance, kClassName, &cls)) {
        cls = {};
        cls.cbSize = sizeof cls;
        cls.lpfnWndProc = windowProc;
        cls.hInstance = instance;
        cls.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        cls.lpszClassName = kClassName;
        if (!RegisterClassExW(&cls)) return lastError();
    }

    // The DPI is known only once the window exists on a monitor: create it hidden at the
    // system's DPI, then size it for its own.
    const int systemDpi = static_cast<int>(GetDpiForSystem());
    const std::wstring title = toUtf16(kWindowTitle);
    if (!CreateWindowExW(kExStyle, kClassName, title.c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                         scale(kInitialSize.w, systemDpi), scale(kInitialSize.h, systemDpi),
                         nullptr, nullptr, instance, this))
        return lastError();
    dpi_ = static_cast<int>(GetDpiForWindow(hwnd_));
    if (dpi_ <= 0) dpi_ = 96;

    struct Child {
        HWND* hwnd;
        const wchar_t* cls;
        std::string_view text;
        DWORD style;
        DWORD exStyle;
        int id;
    };
    // Labels are one line: never wrapped, even if drawing and measuring differ by a pixel.
    // Names the phone sends are shown as they are: no ampersand is taken for a mnemonic.
    constexpr DWORD kLabel = SS_LEFTNOWORDWRAP;
    const Child children[] = {
        {&titleLabel_, L"STATIC", {}, kLabel, 0, 0},
        {&statusLabel_, L"STATIC", {}, kLabel | SS_NOPREFIX, 0, 0},
        {&hintLabel_, L"STATIC", {}, kLabel | SS_NOPREFIX, 0, 0},
        {&separator_, L"STATIC", {}, SS_ETCHEDHORZ, 0, 0},
        {&transferLabel_, L"STATIC", {}, kLabel | SS_NOPREFIX, 0, 0},
        {&progressBar_, PROGRESS_CLASSW, {}, 0, 0, 0},
        {&sendButton_, L"BUTTON", kSendText, BS_PUSHBUTTON | WS_TABSTOP, 0, kSendId},
        {&cancelButton_, L"BUTTON", kCancelText, BS_PUSHBUTTON | WS_TABSTOP, 0, kCancelId},
        {&disconnectButton_, L"BUTTON", kDisconnectText, BS_PUSHBUTTON | WS_TABSTOP, 0,
         kDisconnectId},
        {&noticesButton_, L"BUTTON", kNoticesText, BS_PUSHBUTTON | WS_TABSTOP, 0, kNoticesId},
        {&logView_, L"EDIT", {},
         ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE,
         0},
    };
    for (const Child& c : children) {
        *c.hwnd = CreateWindowExW(c.exStyle, c.cls, toUtf16(c.text).c_str(),
                                  WS_CHILD | WS_VISIBLE | c.style, 0, 0, 0, 0, hwnd_,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance,
                                  nullptr);
        if (!*c.hwnd) {
            Error error = lastError();
            DestroyWindow(hwnd_);
            return error;
        }
    }
    SetWindowTextW(titleLabel_, toUtf16(std::string(kTitlePrefix) + instanceName_).c_str());
    SetWindowTextW(transferLabel_, toUtf16(kTransferResting).c_str());
    transfer_ = kTransferResting;
    SendMessageW(progressBar_, PBM_SETRANGE32, 0, 100);
    SendMessageW(progressBar_, PBM_SETPOS, 0, 0);
    SendMessageW(logView_, EM_SETLIMITTEXT, 0, 0);  // no limit of its own
    SetWindowSubclass(logView_, logProc, 0, 0);

    setFonts();
    measure();
    SetWindowPos(hwnd_, nullptr, 0, 0, scale(kInitialSize.w, dpi_), scale(kInitialSize.h, dpi_),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    layOutChildren();
    DragAcceptFiles(hwnd_, TRUE);
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    UpdateWindow(hwnd_);
    return {};
}

void MainWindow::setFonts() {
    win::Fonts fonts = win::makeFonts(dpi_);
    for (HWND child : {statusLabel_, hintLabel_, transferLabel_, sendButton_, cancelButton_,
                       disconnectButton_, noticesButton_, logView_})
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(fonts.text.get()), FALSE);
    SendMessageW(titleLabel_, WM_SETFONT, reinterpret_cast<WPARAM>(fonts.title.get()), FALSE);
    // The old fonts go only now that no child uses them any more.
    fonts_ = std::move(fonts);
    InvalidateRect(hwnd_, nullptr, TRUE);
}

void MainWindow::measure() {
    naturals_.title = textSize(titleLabel_);
    naturals_.status = textSize(statusLabel_);
    naturals_.hint = textSize(hintLabel_);
    naturals_.transfer = textSize(transferLabel_);
    naturals_.progress = {};
    naturals_.send = buttonSize(sendButton_, dpi_);
    naturals_.cancel = buttonSize(cancelButton_, dpi_);
    naturals_.disconnect = buttonSize(disconnectButton_, dpi_);
    naturals_.notices = buttonSize(noticesButton_, dpi_);

    RECT frame{0, 0, 0, 0};
    AdjustWindowRectExForDpi(&frame, kStyle, FALSE, kExStyle, static_cast<UINT>(dpi_));
    minimum_ = minimumOuter(mainItems(naturals_),
                            {frame.right - frame.left, frame.bottom - frame.top}, dpi_);
}

void MainWindow::layOutChildren() {
    RECT client{};
    GetClientRect(hwnd_, &client);
    const std::vector<Rect> r =
        layOut(mainItems(naturals_), {client.right, client.bottom}, dpi_);
    const HWND slots[kSlotCount] = {titleLabel_,  statusLabel_,     hintLabel_,     separator_,
                                    transferLabel_, progressBar_,   sendButton_,    cancelButton_,
                                    disconnectButton_, noticesButton_, logView_};
    HDWP batch = BeginDeferWindowPos(kSlotCount);
    for (int i = 0; i < kSlotCount && batch; ++i)
        batch = DeferWindowPos(batch, slots[i], nullptr, r[i].x, r[i].y, r[i].w, r[i].h,
                               SWP_NOZORDER | SWP_NOACTIVATE);
    if (batch) EndDeferWindowPos(batch);
}

void MainWindow::growToFit() {
    if (IsIconic(hwnd_) || IsZoomed(hwnd_)) return;
    RECT outer{};
    GetWindowRect(hwnd_, &outer);
    const int w = outer.right - outer.left, h = outer.bottom - outer.top;
    if (w >= minimum_.w && h >= minimum_.h) return;
    SetWindowPos(hwnd_, nullptr, 0, 0, std::max(w, minimum_.w), std::max(h, minimum_.h),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindow::setLabel(HWND label, std::string& shown, std::string_view text) {
    // A label is one line: a line feed in a phone's name must not make it two.
    const std::string line = oneLine(text);
    if (line == shown) return;
    shown = line;
    SetWindowTextW(label, toUtf16(line).c_str());
    measure();
    growToFit();
    layOutChildren();
}

void MainWindow::setEnabled(Button button, bool enabled) {
    HWND hwnd = button == Button::send     ? sendButton_
                : button == Button::cancel ? cancelButton_
                                           : disconnectButton_;
    EnableWindow(hwnd, enabled ? TRUE : FALSE);
}

void MainWindow::setProgress(int percent) {
    SendMessageW(progressBar_, PBM_SETPOS, static_cast<WPARAM>(std::clamp(percent, 0, 100)), 0);
}

void MainWindow::replaceLog(std::string_view text) {
    if (text == log_) return;
    log_ = text;
    SetWindowTextW(logView_, toUtf16(text).c_str());
}

void MainWindow::appendLog(std::string_view text) {
    if (text.empty()) return;
    DWORD start = 0, end = 0;
    SendMessageW(logView_, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    const int length = GetWindowTextLengthW(logView_);
    SendMessageW(logView_, EM_SETSEL, static_cast<WPARAM>(length), length);
    SendMessageW(logView_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(toUtf16(text).c_str()));
    SendMessageW(logView_, EM_SETSEL, start, static_cast<LPARAM>(end));
    log_ += text;
}

void MainWindow::runMessageLoop() {
    MSG msg;
    while (hwnd_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageW(hwnd_, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Here, between messages, no handler is running and no modal loop of one is up.
        if (hwnd_) queue_->drain();
    }
    queue_->close();
}

void MainWindow::onCommand(int id) {
    const std::function<void()>* handler = id == kSendId         ? &handlers_.sendClicked
                                           : id == kCancelId     ? &handlers_.cancelClicked
                                           : id == kDisconnectId ? &handlers_.disconnectClicked
                                           : id == kNoticesId    ? &handlers_.noticesClicked
                                                                 : nullptr;
    if (handler && *handler) (*handler)();
}

void MainWindow::onDrop(HDROP drop) {
    std::vector<std::string> paths = droppedPaths(drop);
    if (handlers_.filesDropped) handlers_.filesDropped(std::move(paths));
}

LRESULT CALLBACK MainWindow::windowProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        self->hwnd_ = hwnd;
        self->queue_ = std::make_shared<PostQueue>(
            [hwnd] { PostMessageW(hwnd, kWakeMessage, 0, 0); });
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, message, wp, lp);
    return self->handle(message, wp, lp);
}

LRESULT MainWindow::handle(UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case kWakeMessage:
        return 0;  // the loop drains the queue once this has been dispatched
    case WM_SIZE:
        if (wp != SIZE_MINIMIZED && logView_) layOutChildren();
        return 0;
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        if (minimum_.w > 0) info->ptMinTrackSize = {minimum_.w, minimum_.h};
        return 0;
    }
    case WM_WINDOWPOSCHANGING: {
        // The minimum holds for SetWindowPos too, not only for dragging the frame.
        auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
        if (!(pos->flags & SWP_NOSIZE) && minimum_.w > 0 && !IsIconic(hwnd_) && !IsZoomed(hwnd_)) {
            pos->cx = std::max(pos->cx, minimum_.w);
            pos->cy = std::max(pos->cy, minimum_.h);
        }
        break;
    }
    case WM_DPICHANGED: {
        dpi_ = HIWORD(wp);
        setFonts();
        measure();
        const RECT* suggested = reinterpret_cast<const RECT*>(lp);
        SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        growToFit();
        layOutChildren();
        return 0;
    }
    case WM_CTLCOLORSTATIC:
        if (reinterpret_cast<HWND>(lp) == hintLabel_) {
            HDC dc = reinterpret_cast<HDC>(wp);
            SetTextColor(dc, kHintColour);
            SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        }
        break;
    case WM_COMMAND:
        if (HIWORD(wp) == BN_CLICKED) onCommand(LOWORD(wp));
        return 0;
    case WM_DROPFILES:
        onDrop(reinterpret_cast<HDROP>(wp));
        return 0;
    case WM_ACTIVATE:
        // Keyboard focus comes back to the control that had it when the window is activated.
        if (LOWORD(wp) == WA_INACTIVE) {
            focus_ = GetFocus();
        } else {
            HWND to = focus_ && IsChild(hwnd_, focus_) && IsWindowEnabled(focus_)
                          ? focus_
                          : GetNextDlgTabItem(hwnd_, nullptr, FALSE);
            if (to) SetFocus(to);
            return 0;
        }
        break;
    case WM_DESTROY:
        queue_->close();
        break;
    case WM_NCDESTROY: {
        HWND hwnd = hwnd_;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        hwnd_ = nullptr;
        return DefWindowProcW(hwnd, message, wp, lp);
    }
    }
    return DefWindowProcW(hwnd_, message, wp, lp);
}

}  // namespace envio::ui
