/*
 * Builds a GTK menu and an AppIndicator around it, and carries menu clicks back to the tray's
 * configured callback. The order is fixed by the checks: items first, then a menu from those
 * items, then a tray from that menu, each stage refusing objects of another implementation. GTK
 * work goes through the app's main-thread calls, so the create functions hand a closure over and
 * wait for its result. Finished trays are kept in a mutex-guarded list, which also keeps alive the
 * objects that the click handlers point to.
 */
#include "platform/linux/tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <filesystem>

#include "platform/linux/environment.h"

namespace qv::linux_shell {
namespace {

class GtkMenuEntry final : public shell::MenuItem {
 public:
  GtkMenuEntry(shell::App& app, Kind kind, std::string id, GtkWidget* widget)
      : app_(app), kind_(kind), id_(std::move(id)), widget_(widget) {
    // GTK widgets start with a floating reference. Sinking it makes this object an owner, so the
    // widget outlives any menu it is put in and the destructor's unref gives back exactly this
    // reference.
    g_object_ref_sink(widget_);
  }
  ~GtkMenuEntry() override { g_object_unref(widget_); }

  Kind kind() const override { return kind_; }
  std::string id() const override { return id_; }
  shell::Status set_checked(bool checked) override {
    if (kind_ != Kind::check) return shell::error("menu item " + id_ + " is not a check item");
    return app_.post_main([this, checked] {
      // Setting the mark activates the item in GTK: keep that from reaching the handler.
      quiet_ = true;
      // GTK emits "activate" inside this call when the mark really changes, so the flag needs to
      // be up only around it. on_activate reads the flag during that emission.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_), checked ? TRUE : FALSE);
      quiet_ = false;
    });
  }

  GtkWidget* widget() const { return widget_; }
  bool quiet() const { return quiet_; }

 private:
  shell::App& app_;
  Kind kind_;
  std::string id_;
  GtkWidget* widget_;
  bool quiet_ = false;
};

class GtkMenuModel final : public shell::Menu {
 public:
  GtkMenuModel(GtkWidget* menu, std::vector<shell::MenuItemPtr> items)
      : menu_(menu), items_(std::move(items)) {
    g_object_ref_sink(menu_);
  }
  ~GtkMenuModel() override { g_object_unref(menu_); }
  GtkWidget* widget() const { return menu_; }
  const std::vector<shell::MenuItemPtr>& items() const { return items_; }

 private:
  GtkWidget* menu_;
  std::vector<shell::MenuItemPtr> items_;
};

class Indicator final : public shell::TrayIcon {
 public:
  Indicator(shell::App& app, shell::TrayConfig config, AppIndicator* indicator)
      : app_(app), config_(std::move(config)), indicator_(indicator) {}
  ~Indicator() override { g_object_unref(indicator_); }

  std::string id() const override { return config_.id; }
  // Status-notifier hosts show the indicator's title as its tooltip.
  shell::Status set_tooltip(std::string tooltip) override {
    return app_.post_main([this, tooltip = std::move(tooltip)] {
      app_indicator_set_title(indicator_, tooltip.c_str());
    });
  }

  void activated(const std::string& item) {
    // The callback is optional; without one a click does nothing.
    if (config_.on_menu_event) config_.on_menu_event(app_, item);
  }

 private:
  shell::App& app_;
  shell::TrayConfig config_;
  AppIndicator* indicator_;
};

// The user data of one signal connection. Both pointers are borrowed: the tray is held by the list
// of trays, and the item by the menu in the tray's own copy of its configuration.
struct Activation {
  Indicator* tray;
  GtkMenuEntry* item;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* activation = static_cast<Activation*>(data);
  if (!activation->item->quiet()) activation->tray->activated(activation->item->id());
}

// GLib calls this when the connection's closure is finalized, which ends the life of the
// Activation allocated in create_tray.
void free_activation(gpointer data, GClosure*) {
  delete static_cast<Activation*>(data);
}

// Writes the icon where the indicator can name it; returns its folder and name.
shell::Result<std::pair<std::string, std::string>> write_icon(const shell::RgbaImage& image,
                                                              const std::string& id) {
  // Four bytes per pixel: a 32 by 32 image must hold 4096 bytes. The cast comes first so that the
  // product is computed in size_t. The pixbuf below reads the buffer by these dimensions, so a
  // shorter one would be read past its end.
  if (image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4) {
    return shell::error("the tray icon's pixels do not match its size");
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative value is ignored, as it would depend on the working folder; an unset or empty one
  // falls back to the temporary folder too.
  std::filesystem::path dir = runtime != nullptr && runtime[0] == '/'
                                  ? std::filesystem::path(runtime)
                                  : std::filesystem::temp_directory_path();
  dir /= "quenvale-radio-icons-" + std::to_string(getuid());
  std::error_code ec;
  // An error here is not reported on its own: without the folder the save below fails, and that
  // error is returned.
  std::filesystem::create_directories(dir, ec);
  // The process id keeps two processes with the same tray id from overwriting each other's file.
  // Id "main" in process 4242 gives the name "main-4242" and the file "main-4242.png"; the name is
  // returned without its ending because the indicator looks icons up by name.
  std::string name = id + "-" + std::to_string(getpid());
  // The pixbuf borrows the image's pixels without copying them, so it must be released before the
  // image goes. Rows are packed: 32 pixels make a stride of 128 bytes.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
  GError* err = nullptr;
  std::string file = (dir / (name + ".png")).string();
  gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &err, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string why = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return shell::error("cannot write the tray icon: " + why);
  }
  return std::pair{dir.string(), name};
}

}  // namespace

IndicatorTray::~IndicatorTray() = default;

shell::Result<shell::MenuItemPtr> IndicatorTray::create_item(std::string id, std::string text,
                                                             shell::MenuItem::Kind kind,
                                                             bool checked) {
  auto made = app_.ask_main([&]() -> shell::MenuItemPtr {
    GtkWidget* widget = nullptr;
    switch (kind) {
      case shell::MenuItem::Kind::item:
        widget = gtk_menu_item_new_with_label(text.c_str());
        break;
      case shell::MenuItem::Kind::check:
        widget = gtk_check_menu_item_new_with_label(text.c_str());
        // No handler is connected until create_tray, so the initial mark needs no quiet flag.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), checked ? TRUE : FALSE);
        break;
      case shell::MenuItem::Kind::separator:
        widget = gtk_separator_menu_item_new();
        break;
    }
    return std::make_shared<GtkMenuEntry>(app_, kind, std::move(id), widget);
  });
  if (!made) return shell::error(made.error());
  return *made;
}

shell::Result<shell::MenuPtr> IndicatorTray::create_menu(std::vector<shell::MenuItemPtr> items) {
  for (const auto& item : items) {
    // A null item fails this cast as well. Checking everything before the first widget is made
    // leaves nothing to undo, and it is what permits the static casts here and in create_tray.
    if (dynamic_cast<GtkMenuEntry*>(item.get()) == nullptr) {
      return shell::error("a menu item was not made by this shell");
    }
  }
  auto made = app_.ask_main([&]() -> shell::MenuPtr {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : items) {
      GtkWidget* widget = static_cast<GtkMenuEntry&>(*item).widget();
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
      // GTK 3 widgets start hidden; an item not shown would be missing from the menu.
      gtk_widget_show(widget);
    }
    return std::make_shared<GtkMenuModel>(menu, std::move(items));
  });
  if (!made) return shell::error(made.error());
  return *made;
}

shell::Result<shell::TrayIconPtr> IndicatorTray::create_tray(shell::TrayConfig config) {
  auto* menu = dynamic_cast<GtkMenuModel*>(config.menu.get());
  if (menu == nullptr) return shell::error("the tray needs a menu made by this shell");
  auto made = app_.ask_main([&]() -> shell::Result<shell::TrayIconPtr> {
    // Without an icon of its own the tray uses this themed name, and the empty folder selects the
    // constructor that takes no search path.
    std::string icon_dir, icon_name = "audio-input-microphone";
    if (config.icon) {
      auto written = write_icon(*config.icon, config.id);
      if (!written) return shell::error(written.error());
      std::tie(icon_dir, icon_name) = *written;
    }
    AppIndicator* indicator =
        icon_dir.empty() ? app_indicator_new(config.id.c_str(), icon_name.c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                         : app_indicator_new_with_path(config.id.c_str(), icon_name.c_str(),
                                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                       icon_dir.c_str());
    if (indicator == nullptr) return shell::error("the tray indicator could not be created");
    // A new indicator is passive, which hosts hide, until it is set active.
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_title(indicator, config.tooltip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu->widget()));
    auto tray = std::make_shared<Indicator>(app_, config, indicator);
    for (const auto& item : menu->items()) {
      auto* entry = static_cast<GtkMenuEntry*>(item.get());
      if (entry->kind() == shell::MenuItem::Kind::separator) continue;
      g_signal_connect_data(entry->widget(), "activate", G_CALLBACK(on_activate),
                            new Activation{tray.get(), entry}, free_activation,
                            static_cast<GConnectFlags>(0));
    }
    return tray;
  });
  if (!made) return shell::error(made.error());
  // Two layers of result: the outer one fails when the main-thread call does, the inner one when
  // the closure reports an error.
  if (!*made) return shell::error(made->error());
  // Locked only after the main-thread work is done, so a find() on the main thread never waits for
  // a create_tray that is itself waiting for that thread.
  std::lock_guard lock(mutex_);
  trays_.push_back(**made);
  return **made;
}

shell::TrayIconPtr IndicatorTray::find(std::string_view id) {
  std::lock_guard lock(mutex_);
  // Ids are not checked for duplicates; the tray created first wins.
  for (const auto& tray : trays_) {
    if (tray->id() == id) return tray;
  }
  return nullptr;
}

}  // namespace qv::linux_shell
