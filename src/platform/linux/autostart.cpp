/*
 * Switches start at login on and off through one desktop entry file, whose path entry_path derives
 * afresh for each call. The file itself is the only state: enabling writes it, disabling deletes
 * it, and the query reads it back, so changes made by other programs count too.
 */
#include "platform/linux/autostart.h"

#include <fstream>
#include <sstream>

#include "platform/linux/environment.h"

namespace qv::linux_shell {
namespace {

// Quotes an argument of the entry's Exec key.
std::string exec_quoted(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    // Inside the double quotes these four keep a special meaning unless escaped, and a lone
    // percent sign would start a field code: a$b%c becomes "a\$b%%c".
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

shell::Result<std::filesystem::path> XdgAutostart::entry_path() const {
  std::filesystem::path base = xdg_home("XDG_CONFIG_HOME", ".config");
  if (base.empty()) return shell::error("neither XDG_CONFIG_HOME nor HOME is set");
  return base / "autostart" / (identifier_ + ".desktop");
}

shell::Result<bool> XdgAutostart::is_enabled() {
  auto path = entry_path();
  if (!path) return shell::error(path.error());
  std::ifstream in(*path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // A desktop may switch an entry off by marking it instead of deleting it. Only a whole line
    // that matches exactly counts.
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

shell::Status XdgAutostart::enable() {
  auto path = entry_path();
  if (!path) return shell::error(path.error());
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return shell::error("cannot find the executable: " + ec.message());
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec)
    return shell::error("cannot create " + path->parent_path().string() + ": " + ec.message());
  std::ostringstream entry;
  entry << "[Desktop Entry]\nType=Application\nName=Quenvale Radio\n"
        << "Exec=" << exec_quoted(exe.string()) << "\nX-GNOME-Autostart-enabled=true\n";
  // Writing beside the target and renaming keeps the old entry whole until the new one is
  // complete; a rename replaces a file in one step only within one file system.
  std::filesystem::path tmp = *path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << entry.str();
    // Flushed by hand because the stream's destructor would swallow a write error.
    if (!out.flush()) return shell::error("cannot write " + tmp.string());
  }
  std::filesystem::rename(tmp, *path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return shell::error("cannot write " + path->string() + ": " + ec.message());
  }
  return {};
}

shell::Status XdgAutostart::disable() {
  auto path = entry_path();
  if (!path) return shell::error(path.error());
  std::error_code ec;
  // A file that is already missing is no error, so disabling twice succeeds.
  std::filesystem::remove(*path, ec);
  if (ec) return shell::error("cannot remove " + path->string() + ": " + ec.message());
  return {};
}

}  // namespace qv::linux_shell
