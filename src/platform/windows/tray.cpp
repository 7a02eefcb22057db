/*
 * Puts icons into the notification area and turns clicks on them into menu events. Items are made
 * first, each with a command number, then a menu appends them to a native handle, and a tray takes
 * that menu with its icon and tooltip. One hidden window receives the messages of all icons: a
 * click is matched by id to its NotifyIcon, which opens the menu, maps the returned command number
 * back to an item and passes the item's id to the configured handler. Native objects are made
 * through ask_main, while the list of icons is shared under a mutex.
 */
#include "platform/windows/tray.h"

#include <cwchar>

#include "platform/windows/icon.h"
#include "platform/windows/win32_error.h"
#include "shell/log.h"
#include "shell/wide_text.h"

namespace qv::windows_shell {
namespace {

constexpr wchar_t kClassName[] = L"QuenvaleRadioTray";
// Messages from WM_APP upwards are left to the program, so this one cannot be confused with a
// system message arriving at the same window.
constexpr UINT kIconMessage = WM_APP + 1;

// One menu entry. It keeps its own checked state, so a mark set before the entry is in a menu is
// applied when add_to appends it.
class PopupItem final : public shell::MenuItem {
 public:
  PopupItem(shell::App& app, Kind kind, std::string id, std::string text, bool checked,
            UINT command)
      : app_(app),
        kind_(kind),
        id_(std::move(id)),
        text_(std::move(text)),
        checked_(checked),
        command_(command) {}

  Kind kind() const override { return kind_; }
  std::string id() const override { return id_; }
  // Another kind of item is refused at once; for a check item the returned status is that of the
  // posting, as mark runs later on the main thread.
  shell::Status set_checked(bool checked) override {
    if (kind_ != Kind::check) return shell::error("menu item " + id_ + " is not a check item");
    return app_.post_main([this, checked] { mark(checked); });
  }

  // Main thread.
  void add_to(HMENU menu) {
    // Remembered so that mark can reach the native entry; until then mark changes checked_ alone.
    menu_ = menu;
    if (kind_ == Kind::separator) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      return;
    }
    // The condition covers the whole "check item and checked" test. MF_STRING and MF_UNCHECKED are
    // both 0, so a plain entry gets flags 0 and a checked one just MF_CHECKED.
    UINT flags = MF_STRING | (kind_ == Kind::check && checked_ ? MF_CHECKED : MF_UNCHECKED);
    AppendMenuW(menu, flags, command_, shell::to_utf16_lossy(text_).c_str());
  }
  void mark(bool checked) {
    checked_ = checked;
    if (menu_ != nullptr) {
      // MF_BYCOMMAND finds the entry by its number, so its position among the separators does not
      // matter.
      CheckMenuItem(menu_, command_, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
    }
  }
  bool checked() const { return checked_; }
  UINT command() const { return command_; }

 private:
  shell::App& app_;
  Kind kind_;
  std::string id_;
  std::string text_;
  bool checked_;
  // 0 for a separator. Other entries count from 1, because TrackPopupMenu returns 0 when nothing
  // was chosen.
  UINT command_;
  HMENU menu_ = nullptr;
};

// Owns the native menu and shares the items shown in it, so an item found by its command number is
// still there when its identifier is handed on.
class PopupMenu final : public shell::Menu {
 public:
  PopupMenu(HMENU menu, std::vector<shell::MenuItemPtr> items)
      : menu_(menu), items_(std::move(items)) {}
  ~PopupMenu() override { DestroyMenu(menu_); }
  HMENU handle() const { return menu_; }
  // Separators are skipped because they share the number 0. The cast holds since create_menu has
  // refused items of any other class.
  PopupItem* item_with_command(UINT command) const {
    for (const auto& item : items_) {
      auto* popup = static_cast<PopupItem*>(item.get());
      if (popup->kind() != shell::MenuItem::Kind::separator && popup->command() == command) {
        return popup;
      }
    }
    return nullptr;
  }

 private:
  HMENU menu_;
  std::vector<shell::MenuItemPtr> items_;
};

// The tooltip, cut to what the notification area holds.
void copy_tip(NOTIFYICONDATAW& data, const std::string& tooltip) {
  std::wstring tip = shell::to_utf16_lossy(tooltip);
  // One place is kept for the terminator: with the 128 units of szTip, a tooltip of 200 units is
  // cut to 127.
  size_t n = std::min(tip.size(), std::size(data.szTip) - 1);
  std::wmemcpy(data.szTip, tip.data(), n);
  data.szTip[n] = L'\0';
}

}  // namespace

// One icon of the notification area. It owns the HICON and, through the configuration, a share of
// the menu; the window is borrowed from NotifyTray. shown_ records whether the last add succeeded.
class NotifyIcon final : public shell::TrayIcon {
 public:
  NotifyIcon(shell::App& app, NotifyTray::NotifyFn notify, shell::TrayConfig config, HWND window,
             UINT id, HICON icon)
      : app_(app),
        notify_(notify),
        config_(std::move(config)),
        window_(window),
        id_(id),
        icon_(icon) {}
  ~NotifyIcon() override {
    if (icon_ != nullptr) DestroyIcon(icon_);
  }

  std::string id() const override { return config_.id; }
  // The text is stored even while the icon is not shown, so the next add carries it; just a shown
  // icon is modified right away.
  shell::Status set_tooltip(std::string tooltip) override {
    return app_.post_main([this, tooltip = std::move(tooltip)] {
      config_.tooltip = tooltip;
      if (!shown_) return;
      NOTIFYICONDATAW data = describe();
      // Replaces the flags describe sets for a full add, so that the change touches the tooltip
      // alone.
      data.uFlags = NIF_TIP;
      notify_(NIM_MODIFY, &data);
    });
  }

  // Main thread: puts the icon into the notification area; false when it is not there.
  bool add() {
    NOTIFYICONDATAW data = describe();
    shown_ = notify_(NIM_ADD, &data) != FALSE;
    return shown_;
  }
  // shown_ is cleared whatever NIM_DELETE answers, so a second call does nothing and a later add
  // starts afresh.
  void remove() {
    if (!shown_) return;
    NOTIFYICONDATAW data = describe();
    notify_(NIM_DELETE, &data);
    shown_ = false;
  }

  // Main thread: a click on the icon opens the menu where the pointer is; the chosen item's
  // identifier goes to the handler (a check item's mark flips first, as a click on it does).
  void open_menu() {
    auto* menu = dynamic_cast<PopupMenu*>(config_.menu.get());
    if (menu == nullptr) return;
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the player clicks elsewhere only while its owner is in front.
    SetForegroundWindow(window_);
    // With TPM_RETURNCMD the call returns after the menu has closed and gives the chosen number
    // itself instead of sending WM_COMMAND; 0 means the menu was dismissed.
    UINT command = static_cast<UINT>(TrackPopupMenu(menu->handle(),
                                                    TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                                    at.x, at.y, 0, window_, nullptr));
    // An empty message makes the owner's thread come round once more after the menu, without which
    // the next opening may close again at once.
    PostMessageW(window_, WM_NULL, 0, 0);
    if (command == 0) return;
    PopupItem* item = menu->item_with_command(command);
    if (item == nullptr) return;
    if (item->kind() == shell::MenuItem::Kind::check) item->mark(!item->checked());
    if (config_.on_menu_event) config_.on_menu_event(app_, item->id());
  }

  UINT icon_id() const { return id_; }

 private:
  // The full data for an add. The window and the id together name the icon, so changing and
  // deleting it must pass the same pair.
  NOTIFYICONDATAW describe() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window_;
    data.uID = id_;
    data.uFlags = NIF_MESSAGE | NIF_TIP | (icon_ != nullptr ? NIF_ICON : 0);
    data.uCallbackMessage = kIconMessage;
    data.hIcon = icon_;
    copy_tip(data, config_.tooltip);
    return data;
  }

  shell::App& app_;
  NotifyTray::NotifyFn notify_;
  shell::TrayConfig config_;
  HWND window_;
  UINT id_;
  HICON icon_;
  bool shown_ = false;
};

NotifyTray::NotifyTray(shell::App& app, NotifyFn notify) : app_(app), notify_(notify) {}

// DestroyWindow works just on the thread that created the window, so the destructor has to run on
// the main thread.
NotifyTray::~NotifyTray() {
  if (window_ != nullptr) DestroyWindow(window_);
}

shell::Result<HWND> NotifyTray::window() {
  if (window_ != nullptr) return window_;
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = module;
  window_class.lpszClassName = kClassName;
  // The class stays registered after a tray is gone, so a second NotifyTray in the process finds
  // it there and goes on.
  if (RegisterClassW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return shell::error("RegisterClassW failed: " + last_error_text());
  }
  // A hidden top-level window, not a message-only one: only top-level windows hear Explorer's
  // "TaskbarCreated" broadcast.
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                nullptr, module, this);
  if (window == nullptr) return shell::error("CreateWindowExW failed: " + last_error_text());
  // Stored after success, so a failed creation is tried again at the next call.
  window_ = window;
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  // A program running with raised rights would not hear the broadcast from Explorer otherwise.
  ChangeWindowMessageFilterEx(window, taskbar_created_, MSGFLT_ALLOW, nullptr);
  return window_;
}

// The tray's pointer comes in with WM_NCCREATE and is kept in the window's user data, where later
// messages find it. A message arriving before that finds null and gets the default handling.
LRESULT CALLBACK NotifyTray::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* tray = reinterpret_cast<NotifyTray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (tray != nullptr) {
    if (message == kIconMessage) {
      // wparam carries the icon's id and the low word of lparam the mouse event. The menu opens
      // when the button is released; other events, such as movement, are swallowed.
      UINT event = LOWORD(lparam);
      if (event == WM_LBUTTONUP || event == WM_RBUTTONUP || event == WM_CONTEXTMENU) {
        if (NotifyIcon* icon = tray->icon_with_id(static_cast<UINT>(wparam))) icon->open_menu();
      }
      return 0;
    }
    // The test for 0 matters because open_menu posts WM_NULL, which is 0 too: without it that
    // message would pass for the broadcast if the registration had failed.
    if (tray->taskbar_created_ != 0 && message == tray->taskbar_created_) {
      std::vector<std::shared_ptr<NotifyIcon>> icons;
      {
        // The list is copied so that the lock is not held during the calls to the shell.
        std::lock_guard lock(tray->mutex_);
        icons = tray->icons_;
      }
      for (const auto& icon : icons) {
        // Needed before add even when Explorer has lost the icon: it clears shown_, and a delete
        // that finds nothing does no harm.
        icon->remove();
        icon->add();
      }
      return 0;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// The bare pointer stays valid after the lock is released, as icons are added to the list but not
// taken out while the tray lives.
NotifyIcon* NotifyTray::icon_with_id(UINT id) {
  std::lock_guard lock(mutex_);
  for (const auto& icon : icons_) {
    if (icon->icon_id() == id) return icon.get();
  }
  return nullptr;
}

shell::Result<shell::MenuItemPtr> NotifyTray::create_item(std::string id, std::string text,
                                                          shell::MenuItem::Kind kind,
                                                          bool checked) {
  auto made = app_.ask_main([&]() -> shell::MenuItemPtr {
    // next_command_ is touched on the main thread alone and needs no lock. A check item, a
    // separator and a text item made in this order get 1, 0 and 2.
    UINT command = kind == shell::MenuItem::Kind::separator ? 0 : next_command_++;
    return std::make_shared<PopupItem>(app_, kind, std::move(id), std::move(text), checked,
                                       command);
  });
  if (!made) return shell::error(made.error());
  return *made;
}

shell::Result<shell::MenuPtr> NotifyTray::create_menu(std::vector<shell::MenuItemPtr> items) {
  // Checked before a native menu exists, so a refusal leaves no handle behind. A null item is
  // refused as well, since the cast of null gives null, and the static casts below rely on this
  // test.
  for (const auto& item : items) {
    if (dynamic_cast<PopupItem*>(item.get()) == nullptr) {
      return shell::error("a menu item was not made by this shell");
    }
  }
  auto made = app_.ask_main([&]() -> shell::Result<shell::MenuPtr> {
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) return shell::error("CreatePopupMenu failed: " + last_error_text());
    for (const auto& item : items) static_cast<PopupItem&>(*item).add_to(menu);
    return std::make_shared<PopupMenu>(menu, std::move(items));
  });
  if (!made) return shell::error(made.error());
  return *made;
}

shell::Result<shell::TrayIconPtr> NotifyTray::create_tray(shell::TrayConfig config) {
  if (dynamic_cast<PopupMenu*>(config.menu.get()) == nullptr) {
    return shell::error("the tray needs a menu made by this shell");
  }
  auto made = app_.ask_main([&]() -> shell::Result<std::shared_ptr<NotifyIcon>> {
    auto owner = window();
    if (!owner) return shell::error(owner.error());
    HICON icon = nullptr;
    if (config.icon) {
      auto converted = icon_from_rgba(*config.icon);
      if (!converted) return shell::error("cannot make the tray icon: " + converted.error());
      icon = *converted;
    }
    UINT id;
    {
      std::lock_guard lock(mutex_);
      // Ids start at 1 and stay unique because the list does not shrink: with two icons held, the
      // third gets 3.
      id = static_cast<UINT>(icons_.size() + 1);
    }
    auto tray = std::make_shared<NotifyIcon>(app_, notify_, std::move(config), *owner, id, icon);
    if (!tray->add()) {
      shell::log_line("[tray] the notification area is not there yet; the icon " + tray->id() +
                      " is added when it appears");
    }
    std::lock_guard lock(mutex_);
    icons_.push_back(tray);
    return tray;
  });
  if (!made) return shell::error(made.error());
  // made tells whether the task ran on the main thread, *made whether the task itself succeeded;
  // both must hold before **made is taken.
  if (!*made) return shell::error(made->error());
  return shell::TrayIconPtr(**made);
}

// Gives a share of the icon, so it remains usable after the lock is released. Null when no icon
// has the id; the first made wins if two have it.
shell::TrayIconPtr NotifyTray::find(std::string_view id) {
  std::lock_guard lock(mutex_);
  for (const auto& icon : icons_) {
    if (icon->id() == id) return icon;
  }
  return nullptr;
}

// The icons stay in the list with shown_ false, so find still returns them and a new tooltip is
// merely stored.
void NotifyTray::remove_icons() {
  std::lock_guard lock(mutex_);
  for (const auto& icon : icons_) icon->remove();
}

}  // namespace qv::windows_shell
