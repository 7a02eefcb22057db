/*
 * Runs the overlay's native window. Creation registers the class, makes a hidden window and sizes
 * it for its display's DPI; the page is attached afterwards. Messages reach the object through a
 * pointer stored in the window, and become window events or page updates. In the other direction,
 * operations on the window go through changes_ as posted changes or as queries that return a
 * value. The page is released before the window.
 */
#include "platform/windows/overlay_window.h"

#include <dwmapi.h>

#include "platform/windows/monitors.h"
#include "platform/windows/win32_error.h"
#include "shell/app_base.h"
#include "shell/wide_text.h"

namespace qv::windows_shell {
namespace {

constexpr wchar_t kClassName[] = L"QuenvaleRadioOverlay";
// WS_EX_TRANSPARENT lets clicks through to other programs' windows only together with
// WS_EX_LAYERED, so the two are set and cleared as a pair.
constexpr LONG_PTR kClickThroughStyles = WS_EX_LAYERED | WS_EX_TRANSPARENT;

shell::Status register_class(HINSTANCE module, WNDPROC proc) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = proc;
  window_class.hInstance = module;
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  // Black is what the compositor turns clear once blur-behind is on.
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  window_class.lpszClassName = kClassName;
  // An existing class is accepted, so a further window in the same process can be created.
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return shell::error("RegisterClassExW failed: " + last_error_text());
  }
  return {};
}

// Lets the desktop show through wherever the window's content is clear. Systems without a
// compositor that offers it draw the window opaque, which is not an error.
void let_desktop_through(HWND window) {
  DWM_BLURBEHIND blur{};
  blur.dwFlags = DWM_BB_ENABLE | DWM_BB_BLURREGION;
  blur.fEnable = TRUE;
  // An empty region: the clear parts stay clear instead of blurred.
  blur.hRgnBlur = CreateRectRgn(0, 0, -1, -1);
  DwmEnableBlurBehindWindow(window, &blur);
  // The compositor does not take over the region, so it is deleted here.
  if (blur.hRgnBlur != nullptr) DeleteObject(blur.hRgnBlur);
}

// A failed call leaves the rectangle zeroed and gives 0, 0; window_rect is the variant that
// reports the error.
shell::Position outer_of(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return {rect.left, rect.top};
}

// The whole window's rectangle on the screen.
shell::Result<RECT> window_rect(HWND window) {
  RECT rect{};
  if (!GetWindowRect(window, &rect))
    return shell::error("GetWindowRect failed: " + last_error_text());
  return rect;
}

// The right and bottom edges are exclusive: from 100 to 500 is 400 wide.
shell::Size size_of(const RECT& rect) {
  return {static_cast<uint32_t>(rect.right - rect.left),
          static_cast<uint32_t>(rect.bottom - rect.top)};
}

}  // namespace

OverlayWindow::OverlayWindow(shell::App& app, const shell::WindowConfig& config, EventSink events)
    : app_(app),
      label_(config.label),
      width_(config.width),
      height_(config.height),
      focus_on_show_(config.focus_on_create),
      events_(std::move(events)),
      changes_(app) {}

// Destroying the window sends it messages; with the page already gone, handle skips its page
// calls.
OverlayWindow::~OverlayWindow() {
  page_.reset();
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

shell::Result<std::shared_ptr<OverlayWindow>> OverlayWindow::create(
    shell::App& app, const shell::WindowConfig& config, EventSink events) {
  HINSTANCE module = GetModuleHandleW(nullptr);
  if (auto registered = register_class(module, window_proc); !registered) {
    return shell::error(registered.error());
  }
  std::shared_ptr<OverlayWindow> self(new OverlayWindow(app, config, std::move(events)));
  // A pop-up window has neither frame nor title bar; without WS_THICKFRAME and the maximise and
  // minimise boxes the system offers no way to resize, maximise or minimise it.
  DWORD style = WS_POPUP | WS_CLIPCHILDREN;
  if (config.decorations) style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  if (config.resizable) style |= WS_THICKFRAME;
  if (config.maximizable) style |= WS_MAXIMIZEBOX;
  if (config.minimizable) style |= WS_MINIMIZEBOX;
  DWORD ex_style = 0;
  if (config.skip_taskbar) ex_style |= WS_EX_TOOLWINDOW;
  if (config.always_on_top) ex_style |= WS_EX_TOPMOST;
  // `self` travels as the creation parameter and is picked up in WM_NCCREATE, before this call
  // returns. The window starts with no size and without WS_VISIBLE, so it stays hidden until show.
  HWND window =
      CreateWindowExW(ex_style, kClassName, shell::to_utf16_lossy(config.title).c_str(), style,
                      CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr, nullptr, module, self.get());
  if (window == nullptr) return shell::error("CreateWindowExW failed: " + last_error_text());
  if (!config.closable) {
    EnableMenuItem(GetSystemMenu(window, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  }
  if (config.transparent) let_desktop_through(window);
  // Sized only now, because the DPI is asked of an existing window.
  self->apply_size();
  return self;
}

// Treats the configured size as the logical size of the client area: 400 at 144 DPI becomes 400 *
// 144 / 96 = 600 pixels, and the frame its styles call for is added around that.
void OverlayWindow::apply_size() {
  UINT dpi = GetDpiForWindow(hwnd_);
  if (dpi == 0) dpi = USER_DEFAULT_SCREEN_DPI;
  RECT rect{0, 0, MulDiv(static_cast<int>(width_), static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
            MulDiv(static_cast<int>(height_), static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  AdjustWindowRectExForDpi(&rect, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)), dpi);
  // The adjusted rectangle may start at negative coordinates, so the size is taken as a
  // difference.
  SetWindowPos(hwnd_, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void OverlayWindow::attach_page(std::unique_ptr<Page> page) {
  page_ = std::move(page);
  if (!page_) return;
  // The window already has its size, so no WM_SIZE need follow to fit the page.
  page_->fit_to_window();
}

LRESULT CALLBACK OverlayWindow::window_proc(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam) {
  // Stores the object in the window so that later messages find it. hwnd_ is set here too, since
  // handle uses it for messages that arrive while CreateWindowExW is still running.
  if (message == WM_NCCREATE) {
    auto* self =
        static_cast<OverlayWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->hwnd_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<OverlayWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Some messages come before WM_NCCREATE, when no object is stored yet.
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

void OverlayWindow::dispatch(shell::WindowEvent::Kind kind) {
  shell::WindowEvent event;
  event.kind = kind;
  dispatch(event);
}

LRESULT OverlayWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  using Kind = shell::WindowEvent::Kind;
  switch (message) {
    case WM_CLOSE: {
      shell::WindowEvent event;
      event.kind = Kind::close_requested;
      dispatch(event);
      // Looked at after the dispatch, so whoever receives the event can keep the window open.
      // Returning 0 keeps the default handling from destroying it anyway.
      if (!event.close_prevented) DestroyWindow(hwnd_);
      return 0;
    }
    case WM_MOVE: {
      if (page_) page_->window_moved();
      // Asked of the window, because the message carries the client area's position and not the
      // frame's.
      shell::Position position = outer_of(hwnd_);
      // The page hears of each WM_MOVE, but the event goes out only when the position differs from
      // the last one reported.
      if (!(position == last_position_)) {
        last_position_ = position;
        shell::WindowEvent event;
        event.kind = Kind::moved;
        event.position = position;
        dispatch(event);
      }
      return 0;
    }
    case WM_SIZE:
      if (page_) page_->fit_to_window();
      return 0;
    case WM_ACTIVATE: {
      shell::WindowEvent event;
      event.kind = Kind::focus_changed;
      // The low word holds the activation state; the high word tells whether the window is
      // minimised. The break leads to the default handling, which sets the keyboard focus.
      event.focused = LOWORD(wparam) != WA_INACTIVE;
      dispatch(event);
      break;
    }
    case WM_DPICHANGED: {
      // The system's suggestion keeps the window's logical size at the new scale.
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      // The resize brings its own WM_SIZE, which refits the page.
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DISPLAYCHANGE:
      dispatch(Kind::displays_changed);
      break;
    case WM_SETTINGCHANGE:
      if (wparam == SPI_SETWORKAREA) dispatch(Kind::displays_changed);
      break;
    case WM_ENDSESSION:
      // FALSE means the session is not ending after all. Otherwise the process may be ended once
      // this message returns, so the callback's work has to be done by then.
      if (wparam != FALSE && end_session_) end_session_();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

// A change returns nothing, so the status cannot tell whether the Win32 calls inside it succeeded.
shell::Status OverlayWindow::post_change(std::function<void()> change) {
  return changes_.post(std::move(change));
}

// The result has exactly the type `read` returns. The lambdas below spell theirs out because they
// return errors and plain values from the same body.
template <class F>
auto OverlayWindow::query(F&& read) -> decltype(read()) {
  return changes_.query(std::forward<F>(read));
}

shell::Status OverlayWindow::show() {
  // SW_SHOWNOACTIVATE leaves the focus with the window that has it.
  return post_change([this] { ShowWindow(hwnd_, focus_on_show_ ? SW_SHOW : SW_SHOWNOACTIVATE); });
}

shell::Status OverlayWindow::hide() {
  return post_change([this] { ShowWindow(hwnd_, SW_HIDE); });
}

shell::Result<bool> OverlayWindow::is_visible() {
  return query([this]() -> shell::Result<bool> { return IsWindowVisible(hwnd_) != FALSE; });
}

shell::Result<shell::Position> OverlayWindow::outer_position() {
  return query([this]() -> shell::Result<shell::Position> {
    auto rect = window_rect(hwnd_);
    if (!rect) return shell::error(rect.error());
    return shell::Position{rect->left, rect->top};
  });
}

shell::Status OverlayWindow::set_outer_position(shell::Position position) {
  return post_change([this, position] {
    SetWindowPos(hwnd_, nullptr, position.x, position.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  });
}

shell::Result<shell::Size> OverlayWindow::outer_size() {
  return query([this]() -> shell::Result<shell::Size> {
    auto rect = window_rect(hwnd_);
    if (!rect) return shell::error(rect.error());
    return size_of(*rect);
  });
}

// The client rectangle starts at 0, 0, so this is the size without the frame.
shell::Result<shell::Size> OverlayWindow::inner_size() {
  return query([this]() -> shell::Result<shell::Size> {
    RECT rect{};
    if (!GetClientRect(hwnd_, &rect))
      return shell::error("GetClientRect failed: " + last_error_text());
    return size_of(rect);
  });
}

shell::Result<double> OverlayWindow::scale_factor() {
  return query([this]() -> shell::Result<double> {
    UINT dpi = GetDpiForWindow(hwnd_);
    // Zero is an error here, whereas apply_size falls back to the default DPI.
    if (dpi == 0) return shell::error("GetDpiForWindow failed: " + last_error_text());
    return static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI;
  });
}

// Needs no query, as it does not use this window's handle.
shell::Result<std::vector<shell::Monitor>> OverlayWindow::available_monitors() {
  return all_monitors();
}

shell::Result<std::optional<shell::Monitor>> OverlayWindow::primary_monitor() {
  // The namespace is spelled out because the plain name would mean this method.
  return windows_shell::primary_monitor();
}

shell::Result<std::optional<shell::Monitor>> OverlayWindow::current_monitor() {
  return query([this]() -> shell::Result<std::optional<shell::Monitor>> {
    return monitor_of_window(hwnd_);
  });
}

shell::Status OverlayWindow::set_always_on_top(bool on_top) {
  return post_change([this, on_top] {
    // SWP_NOZORDER is left out on purpose: the stacking order is what changes here.
    SetWindowPos(hwnd_, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  });
}

shell::Status OverlayWindow::set_ignore_cursor_events(bool ignore) {
  return post_change([this, ignore] {
    LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_EXSTYLE);
    // The other extended styles, such as WS_EX_TOOLWINDOW, are carried over unchanged.
    style = ignore ? (style | kClickThroughStyles) : (style & ~kClickThroughStyles);
    SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, style);
    // A layered window stays off the screen until its opacity is set: fully opaque, so the
    // page's own transparency is all that shows.
    if (ignore) SetLayeredWindowAttributes(hwnd_, 0, 255, LWA_ALPHA);
  });
}

shell::Result<shell::NativeHandle> OverlayWindow::native_handle() {
  return reinterpret_cast<shell::NativeHandle>(hwnd_);
}

shell::Status OverlayWindow::start_dragging() {
  return post_change([this] {
    if (!IsWindowVisible(hwnd_)) return;
    // The system's own move loop, as a press on a title bar starts it; it ends when the
    // button is let go.
    POINT at{};
    GetCursorPos(&at);
    // The move loop needs the mouse for itself, so a capture still held from the press is let go
    // first.
    ReleaseCapture();
    // Posted rather than sent, so this change returns before the move loop begins. The coordinates
    // are screen coordinates, as GetCursorPos gives them.
    PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
  });
}

// Without a page the job is dropped and the error returned at once; otherwise the status says only
// whether the job was accepted, not how it went.
shell::Status OverlayWindow::post_to_webview(std::function<void(shell::WebView&)> job) {
  // The page is attached before any thread but the main one exists, and never changes.
  if (!page_) return shell::error(shell::kWebViewUnavailable);
  return app_.post_main([this, job = std::move(job)] { job(*page_); });
}

}  // namespace qv::windows_shell
