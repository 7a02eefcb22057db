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
// The shell's own commands are served by shell::serve_shell_command.
// The script also makes elements that carry data-shell-drag-region="true" the window's drag
// handles: a primary press on such an element itself starts "window:start_dragging".
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/command.h"
#include "shell/context.h"
#include "shell/result.h"

namespace qv::linux_shell {

class ScriptBridge {
 public:
  // Registers the bridge's message handler and page script with `content`; the commands of
  // the page in the window `window_label` go to `handler` (the program's) or to the shell.
  static shell::Result<std::unique_ptr<ScriptBridge>> attach(shell::App& app,
                                                             const shell::AppContext& context,
                                                             const shell::CommandHandler& handler,
                                                             WebKitUserContentManager* content,
                                                             std::string window_label);
  ~ScriptBridge();

  // The web view whose page the bridge serves (set once it exists, main thread).
  void set_view(WebKitWebView* view) { view_ = view; }
  // Delivers an event to the page's listeners (main thread).
  void emit(std::string_view event, std::string_view payload_json);

 private:
  ScriptBridge(shell::App& app, const shell::AppContext& context,
               const shell::CommandHandler& handler, std::string window_label);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  // Whether the page shown now was served from the embedded files.
  bool shows_local_page() const;

  shell::App& app_;
  const shell::AppContext& context_;
  const shell::CommandHandler& handler_;
  std::string window_label_;
  WebKitWebView* view_ = nullptr;
};

}  // namespace qv::linux_shell
