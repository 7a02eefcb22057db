/*
 * Turns open requests into GIO launches and reveal requests into a D-Bus call to the file manager.
 * URLs and paths share launch_default, which runs through the application's ask_main; the reveal
 * call runs on the caller's thread and blocks it. Failures come back as the GLib error text.
 */
#include "platform/linux/opener.h"

#include <gio/gio.h>

#include "platform/linux/environment.h"

namespace qv::linux_shell {
namespace {

// The program that opens it gets the host's environment without what only the web view wants.
shell::Status launch_default(const std::string& uri) {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const auto& name : without_web_view_variables())
    g_app_launch_context_unsetenv(context, name.c_str());
  GError* err = nullptr;
  bool launched = g_app_info_launch_default_for_uri(uri.c_str(), context, &err);
  g_object_unref(context);
  if (launched) return {};
  std::string why = err != nullptr ? err->message : "unknown error";
  if (err != nullptr) g_error_free(err);
  return shell::error(why);
}

std::string file_uri(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string out = uri;
  g_free(uri);
  g_object_unref(file);
  return out;
}

}  // namespace

void GioOpener::open_url(const std::string& url, std::function<void(shell::Status)> done) {
  // Launching hands the address to the desktop's handler and does not wait for the browser.
  auto launched = app_.ask_main([&] { return launch_default(url); });
  // Two failures are possible: the job did not run, or it ran and the launch failed. done is
  // called once either way, before open_url returns.
  done(launched ? *launched : shell::Status(shell::error(launched.error())));
}

shell::Status GioOpener::open_path(const std::filesystem::path& path) {
  auto done = app_.ask_main([&] { return launch_default(file_uri(path)); });
  if (!done) return shell::error(done.error());
  return *done;
}

shell::Status GioOpener::reveal_item_in_dir(const std::filesystem::path& path) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (bus == nullptr) {
    std::string why = err != nullptr ? err->message : "no session bus";
    if (err != nullptr) g_error_free(err);
    return shell::error(why);
  }
  // The "^as" format reads a null-terminated array, hence the second null. The entry points into
  // uri, which must outlive the call.
  const char* uris[] = {nullptr, nullptr};
  std::string uri = file_uri(path);
  uris[0] = uri.c_str();
  // Waits at most 5000 ms for the answer.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  g_object_unref(bus);
  if (reply == nullptr) {
    std::string why = err != nullptr ? err->message : "the file manager did not answer";
    if (err != nullptr) g_error_free(err);
    return shell::error(why);
  }
  // The reply's content is not used; its arrival alone counts as success.
  g_variant_unref(reply);
  return {};
}

}  // namespace qv::linux_shell
