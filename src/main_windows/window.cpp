#include "main_windows/window.hpp"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "base/text.hpp"
#include "base/unique_any.hpp"
#include "ui/batch.hpp"

namespace envio::win {

namespace {

constexpr wchar_t kClassName[] = L"KelvaroEnvioMain";
// Not WM_USER: IsDialogMessage sends DM_GETDEFID (WM_USER) to the window it navigates.
constexpr UINT kWakeMessage = WM_APP + 1;
// Posted: the loop gets it before any key press that waits, and only once the refresh that
// posted it is over.
constexpr UINT kSettleFocusMessage = WM_APP + 2;

enum ControlId : int { kSendId = 101, kCancelId, kDisconnectId, kNoticesId };

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = 0;

constexpr std::nullopt_t kDefault = std::nullopt;  // leaves the message to DefWindowProcW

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
    const PixelSize atSystemDpi = ui::scale(ui::kInitialSize, static_cast<int>(GetDpiForSystem()));
    const std::wstring title = toUtf16(ui::kWindowTitle);
    if (!CreateWindowExW(kExStyle, kClassName, title.c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                         atSystemDpi.w, atSystemDpi.h, nullptr, nullptr, instance, this))
        return lastError();
    dpi_ = static_cast<int>(GetDpiForWindow(hwnd_));
    if (dpi_ <= 0) dpi_ = 96;

    // On failure the destructor destroys the window with the controls made so far.
    if (Result<> made = createControls(); !made) return made;
    transfer_ = ui::kTransferResting;
    progressBar_.setMax(100);
    progressBar_.setPos(0);

    setFonts();
    measure();
    const PixelSize initial = ui::scale(ui::kInitialSize, dpi_);
    SetWindowPos(hwnd_, nullptr, 0, 0, initial.w, initial.h,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    layOutChildren();
    DragAcceptFiles(hwnd_, TRUE);
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    UpdateWindow(hwnd_);
    return {};
}

Result<> MainWindow::createControls() {
    // In the order Tab goes through them. Names the phone sends are shown as they are: no
    // ampersand is taken for a mnemonic.
    const std::string title = std::string(ui::kTitlePrefix) + instanceName_;
    Result<> made;
    auto add = [&made](auto& control, const ControlArgs& args) {
        if (made) made = control.create(args);
    };
    add(titleLabel_, {.parent = hwnd_, .text = title});
    add(statusLabel_, {.parent = hwnd_, .style = SS_NOPREFIX});
    add(hintLabel_, {.parent = hwnd_, .style = SS_NOPREFIX});
    add(separator_, {.parent = hwnd_});
    add(transferLabel_, {.parent = hwnd_, .text = ui::kTransferResting, .style = SS_NOPREFIX});
    add(progressBar_, {.parent = hwnd_});
    add(sendButton_, {.parent = hwnd_, .id = kSendId, .text = ui::kSendText});
    add(cancelButton_, {.parent = hwnd_, .id = kCancelId, .text = ui::kCancelText});
    add(disconnectButton_, {.parent = hwnd_, .id = kDisconnectId, .text = ui::kDisconnectText});
    add(noticesButton_, {.parent = hwnd_, .id = kNoticesId, .text = ui::kNoticesText});
    add(logView_, {.parent = hwnd_});
    return made;
}

void MainWindow::setFonts() {
    Fonts fonts = makeFonts(dpi_);
    Control* const texts[] = {&statusLabel_, &hintLabel_, &transferLabel_, &sendButton_,
                                   &cancelButton_, &disconnectButton_, &noticesButton_, &logView_};
    for (Control* control : texts) control->setFont(fonts.text.get());
    titleLabel_.setFont(fonts.title.get());
    // The old fonts go only now that no control uses them any more.
    fonts_ = std::move(fonts);
    InvalidateRect(hwnd_, nullptr, TRUE);
}

void MainWindow::measure() {
    naturals_.title = titleLabel_.naturalSize();
    naturals_.status = statusLabel_.naturalSize();
    naturals_.hint = hintLabel_.naturalSize();
    naturals_.transfer = transferLabel_.naturalSize();
    naturals_.progress = {};
    naturals_.send = sendButton_.naturalSize(dpi_);
    naturals_.cancel = cancelButton_.naturalSize(dpi_);
    naturals_.disconnect = disconnectButton_.naturalSize(dpi_);
    naturals_.notices = noticesButton_.naturalSize(dpi_);

    RECT frame{0, 0, 0, 0};
    AdjustWindowRectExForDpi(&frame, kStyle, FALSE, kExStyle, static_cast<UINT>(dpi_));
    frame_ = {frame.right - frame.left, frame.bottom - frame.top};
    updateMinimum();
}

void MainWindow::updateMinimum() {
    minimum_ = ui::minimumOuter(ui::mainItems(naturals_), frame_, dpi_);
}

void MainWindow::layOutChildren() {
    RECT client{};
    GetClientRect(hwnd_, &client);
    const std::vector<ui::Rect> r =
        ui::layOut(ui::mainItems(naturals_), {client.right, client.bottom}, dpi_);
    const Control* const slots[ui::kSlotCount] = {
        &titleLabel_, &statusLabel_, &hintLabel_, &separator_, &transferLabel_, &progressBar_,
        &sendButton_, &cancelButton_, &disconnectButton_, &noticesButton_, &logView_};
    HDWP batch = BeginDeferWindowPos(ui::kSlotCount);
    for (int i = 0; i < ui::kSlotCount && batch; ++i)
        batch = DeferWindowPos(batch, slots[i]->hwnd(), nullptr, r[i].x, r[i].y, r[i].w, r[i].h,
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

void MainWindow::setLabel(Label& label, PixelSize& natural, std::string& shown,
                          std::string_view text) {
    // A label is one line: a line feed in a phone's name must not make it two.
    const std::string line = ui::oneLine(text);
    if (line == shown) return;
    shown = line;
    // Sized before the text is set: Wine's static control draws a new text at once, within the
    // size it has then, and while steps keep coming the paint that would show the rest waits.
    const PixelSize size = label.naturalSize(line);
    if (size != natural) {
        const PixelSize minimumBefore = minimum_;
        const int heightBefore = natural.h;
        natural = size;
        updateMinimum();
        if (minimum_ == minimumBefore && size.h == heightBefore) {
            // Nothing else moves: a label keeps its text's width at the left margin.
            SetWindowPos(label.hwnd(), nullptr, 0, 0, size.w, size.h,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        } else {
            growToFit();
            layOutChildren();
        }
    }
    label.setText(line);
}

Button& MainWindow::buttonOf(ui::Button button) {
    return button == ui::Button::send     ? sendButton_
           : button == ui::Button::cancel ? cancelButton_
                                      : disconnectButton_;
}

void MainWindow::setEnabled(ui::Button button, bool enabled) {
    Button& control = buttonOf(button);
    // A disabled control loses the focus to no control at all, where Tab and Space do nothing.
    if (!enabled && GetFocus() == control.hwnd()) handFocusOn(button);
    control.setEnabled(enabled);
}

void MainWindow::handFocusOn(ui::Button from) {
    // Cancelar while a batch runs (also when the phone has gone and the batch is being stopped),
    // the send button once it has ended.
    const ui::Button to = from == ui::Button::cancel ? ui::Button::send : ui::Button::cancel;
    const HWND next = buttonOf(to).hwnd();
    if (IsWindowEnabled(next)) {
        SetFocus(next);
        return;
    }
    // refreshStatus sets the send button before Cancelar: at a batch's start Cancelar is enabled
    // only after the send button has been disabled. The focus waits on the next tab stop until
    // that refresh is over.
    const HWND waiting = GetNextDlgTabItem(hwnd_, buttonOf(from).hwnd(), FALSE);
    SetFocus(waiting);
    focusWanted_ = next;
    focusWaiting_ = waiting;
    PostMessageW(hwnd_, kSettleFocusMessage, 0, 0);
}

void MainWindow::setProgress(int percent) { progressBar_.setPos(percent); }

void MainWindow::replaceLog(std::string_view text) {
    if (text == log_) return;
    log_ = text;
    logView_.setText(text);
}

void MainWindow::appendLog(std::string_view text) {
    if (text.empty()) return;
    logView_.append(text);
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

// Attaches this object at WM_NCCREATE, the first message that carries it; from then on every
// message goes to handle(), and what that leaves to DefWindowProcW.
LRESULT CALLBACK MainWindow::windowProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        self->onNcCreate(hwnd);
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self) {
        if (const Answer answer = self->handle(message, wp, lp)) return *answer;
    }
    return DefWindowProcW(hwnd, message, wp, lp);
}

// One line per message the window handles, each to its handler with its parameters unpacked.
MainWindow::Answer MainWindow::handle(UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case kWakeMessage: return 0;  // the loop drains the queue once this has been dispatched
    case kSettleFocusMessage: return onSettleFocus();
    case WM_SIZE: return onSize(static_cast<UINT>(wp));
    case WM_DPICHANGED: return onDpiChanged(HIWORD(wp), *reinterpret_cast<const RECT*>(lp));
    case WM_GETMINMAXINFO: return onGetMinMaxInfo(*reinterpret_cast<MINMAXINFO*>(lp));
    case WM_WINDOWPOSCHANGING: return onWindowPosChanging(*reinterpret_cast<WINDOWPOS*>(lp));
    case WM_ACTIVATE: return onActivate(LOWORD(wp));
    case WM_CTLCOLORSTATIC:
        return onCtlColorStatic(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp));
    case WM_COMMAND: return onCommand(LOWORD(wp), HIWORD(wp));
    case WM_DROPFILES: return onDropFiles(reinterpret_cast<HDROP>(wp));
    case WM_DESTROY: return onDestroy();
    case WM_NCDESTROY: return onNcDestroy();
    default: return kDefault;
    }
}

void MainWindow::onNcCreate(HWND hwnd) {
    hwnd_ = hwnd;
    queue_ = std::make_shared<ui::PostQueue>([hwnd] { PostMessageW(hwnd, kWakeMessage, 0, 0); });
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

MainWindow::Answer MainWindow::onSize(UINT type) {
    // The log is made last: until it is, there is nothing to lay out.
    if (type != SIZE_MINIMIZED && logView_.hwnd()) layOutChildren();
    return 0;
}

MainWindow::Answer MainWindow::onDpiChanged(int dpi, const RECT& suggested) {
    dpi_ = dpi;
    setFonts();
    measure();
    SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    growToFit();
    layOutChildren();
    return 0;
}

MainWindow::Answer MainWindow::onGetMinMaxInfo(MINMAXINFO& info) {
    if (minimum_.w > 0) info.ptMinTrackSize = {minimum_.w, minimum_.h};
    return 0;
}

MainWindow::Answer MainWindow::onWindowPosChanging(WINDOWPOS& pos) {
    // The minimum holds for SetWindowPos too, not only for dragging the frame.
    if (!(pos.flags & SWP_NOSIZE) && minimum_.w > 0 && !IsIconic(hwnd_) && !IsZoomed(hwnd_)) {
        pos.cx = std::max(pos.cx, minimum_.w);
        pos.cy = std::max(pos.cy, minimum_.h);
    }
    return kDefault;
}

MainWindow::Answer MainWindow::onActivate(UINT state) {
    // Keyboard focus comes back to the control that had it when the window is activated.
    if (state == WA_INACTIVE) {
        focus_ = GetFocus();
        return kDefault;
    }
    HWND to = focus_ && IsChild(hwnd_, focus_) && IsWindowEnabled(focus_)
                  ? focus_
                  : GetNextDlgTabItem(hwnd_, nullptr, FALSE);
    if (to) SetFocus(to);
    return 0;
}

MainWindow::Answer MainWindow::onSettleFocus() {
    // Unless the user has moved the focus meanwhile.
    if (focusWanted_ && GetFocus() == focusWaiting_ && IsWindowEnabled(focusWanted_))
        SetFocus(focusWanted_);
    focusWanted_ = focusWaiting_ = nullptr;
    return 0;
}

MainWindow::Answer MainWindow::onCtlColorStatic(HDC dc, HWND control) {
    if (control != hintLabel_.hwnd()) return kDefault;
    SetTextColor(dc, kHintColour);
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

MainWindow::Answer MainWindow::onCommand(int id, UINT code) {
    if (code != BN_CLICKED) return 0;
    const std::pair<int, const std::function<void()>&> clicks[] = {
        {kSendId, handlers_.sendClicked},
        {kCancelId, handlers_.cancelClicked},
        {kDisconnectId, handlers_.disconnectClicked},
        {kNoticesId, handlers_.noticesClicked},
    };
    for (const auto& [button, clicked] : clicks)
        if (button == id && clicked) clicked();
    return 0;
}

MainWindow::Answer MainWindow::onDropFiles(HDROP drop) {
    std::vector<std::string> paths = droppedPaths(drop);
    if (handlers_.filesDropped) handlers_.filesDropped(std::move(paths));
    return 0;
}

MainWindow::Answer MainWindow::onDestroy() {
    queue_->close();
    return kDefault;
}

MainWindow::Answer MainWindow::onNcDestroy() {
    // The last message: the system has destroyed the window, and this object is let go.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    hwnd_ = nullptr;
    return kDefault;
}

}  // namespace envio::win
