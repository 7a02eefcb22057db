// The script bridge between the overlay's page and the host on WebKitGTK.
//
// A script injected at document start gives the page one global object,
// `window.__QUENVALE_SHELL__`, frozen and not writable:
//   invoke(name, args = {})  → Promise of the command's JSON reply; rejected with the error
//                              text (a string). Names without ":" are the program's commands
//                              (they always reach the command handler); "area:command" names
//                              are the shell's own commands, allowed only by the grant list.
//   listen(event, handler)   → Promise of an unlisten function; `handler` receives
//                              { event, id, payload }.
//   unlisten(event, id)      → Promise; drops one listener.
// The shell's own commands served here:
//   "event:listen" {event, handler}, "event:unlisten" {event, eventId} (used by listen),
//   "app:version" → the version text, "updater:check" → null or {version},
//   "updater:download_and_install" → null, "resources:close" {rid} → null,
//   "process:restart", "opener:open_url" {url}, "window:start_dragging",
//   "window:toggle_maximize" (the window cannot be maximised: does nothing).
// The script also makes elements that carry data-shell-drag-region="true" the window's drag
// handles: a primary press on such an element itself starts "window:start_dragging".
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "shell/command.h"
#include "shell/result.h"

namespace qv::linux_shell {

class LinuxApp;
class PageView;

class ScriptBridge {
 public:
  static shell::Result<std::unique_ptr<ScriptBridge>> attach(LinuxApp& app, PageView& page,
                                                             WebKitUserContentManager* content,
                                                             std::string window_label);
  ~ScriptBridge();

  // Delivers an event to the page's listeners (main thread).
  void emit(std::string_view event, std::string_view payload_json);

 private:
  ScriptBridge(LinuxApp& app, PageView& page, std::string window_label);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  void dispatch_shell_command(shell::CommandCall& call);

  LinuxApp& app_;
  PageView& page_;
  std::string window_label_;
};

}  // namespace qv::linux_shell
