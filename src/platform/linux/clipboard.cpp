#include "platform/linux/clipboard.h"

#include <gtk/gtk.h>

#include "platform/linux/environment.h"

namespace qv::linux_shell {

shell::Status GtkClipboard::write_text(const std::string& text) {
  auto done = app_.ask_main([&]() -> shell::Status {
    ::GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (clipboard == nullptr) return shell::error("no clipboard on this display");
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    // Hand the text to a clipboard manager, where one runs, so it outlives the process.
    gtk_clipboard_store(clipboard);
    return {};
  });
  if (!done) return shell::error(done.error());
  return *done;
}

}  // namespace qv::linux_shell
