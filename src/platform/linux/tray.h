// The tray icon on Linux: an AppIndicator (StatusNotifierItem) with a GTK menu. Without a
// status-notifier host the library falls back to an XEmbed tray icon where there is a tray.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/tray.h"

namespace qv::linux_shell {

class IndicatorTray final : public shell::Trays {
 public:
  explicit IndicatorTray(shell::App& app) : app_(app) {}
  ~IndicatorTray() override;

  shell::Result<shell::MenuItemPtr> create_item(std::string id, std::string text,
                                                shell::MenuItem::Kind kind, bool checked) override;
  shell::Result<shell::MenuPtr> create_menu(std::vector<shell::MenuItemPtr> items) override;
  shell::Result<shell::TrayIconPtr> create_tray(shell::TrayConfig config) override;
  shell::TrayIconPtr find(std::string_view id) override;

 private:
  shell::App& app_;
  std::mutex mutex_;
  std::vector<shell::TrayIconPtr> trays_;
};

}  // namespace qv::linux_shell
