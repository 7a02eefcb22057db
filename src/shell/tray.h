// The tray icon and its context menu. Every operation is carried out on the main thread
// (from another thread the call is forwarded there).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace qv::shell {

class App;

// An image as raw pixels: rows from the top, 4 bytes per pixel (red, green, blue, alpha,
// alpha not premultiplied).
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// One entry of a menu: an item, a check item or a separator.
class MenuItem {
 public:
  enum class Kind { item, check, separator };
  virtual ~MenuItem() = default;
  virtual Kind kind() const = 0;
  // The identifier a click reports (empty for a separator).
  virtual std::string id() const = 0;
  // Sets a check item's mark; fails for the other kinds.
  virtual Status set_checked(bool checked) = 0;
};
using MenuItemPtr = std::shared_ptr<MenuItem>;

class Menu {
 public:
  virtual ~Menu() = default;
};
using MenuPtr = std::shared_ptr<Menu>;

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual std::string id() const = 0;
  virtual Status set_tooltip(std::string tooltip) = 0;
};
using TrayIconPtr = std::shared_ptr<TrayIcon>;

// Called on the main thread with the identifier of the clicked menu item.
using MenuHandler = std::function<void(App&, const std::string& item_id)>;

struct TrayConfig {
  std::string id;
  std::string tooltip;
  MenuPtr menu;
  std::optional<RgbaImage> icon;  // none: the tray is built without setting an icon
  MenuHandler on_menu_event;
};

// Creating menus and trays (each may fail with the platform's error), on App:
//   create_menu_item, create_check_menu_item, create_separator, create_menu, create_tray,
//   tray_by_id. The shell keeps a created tray icon for the life of the process.

// The menus and icons of a backend's tray.
class Trays {
 public:
  virtual ~Trays() = default;
  virtual Result<MenuItemPtr> create_item(std::string id, std::string text, MenuItem::Kind kind,
                                          bool checked) = 0;
  virtual Result<MenuPtr> create_menu(std::vector<MenuItemPtr> items) = 0;
  virtual Result<TrayIconPtr> create_tray(TrayConfig config) = 0;
  virtual TrayIconPtr find(std::string_view id) = 0;
};

}  // namespace qv::shell
