// The host's side of the script bridge between a window's page and the host. The page script
// (page_bridge.js, added to every document) talks over the web engine's own transport; its calls
// arrive here as JSON messages { id, cmd, args } and are answered with { id, ok, value | error },
// and events go out as { event, payload }.
//
// A call from a document of any other origin than the application's is refused. Names without
// ":" go to the program's command handler (else they are not found); "area:command" names are
// the shell's own commands, allowed only by the grant list.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/command.h"
#include "shell/context.h"

namespace qv::shell {

class PageBridge {
 public:
  // Hands one JSON message to the page (main thread).
  using Post = std::function<void(const std::string& json)>;

  PageBridge(App& app, const AppContext& context, const CommandHandler& handler,
             std::string window_label, Post post);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // The script added to every document: the page side, given the application's origin and the
  // name of the engine's transport ("webkit", "webview2").
  static std::string page_script(std::string_view transport);

  // A message of the page: its JSON text and the address of the document that sent it (main
  // thread). Every call is answered once, at once or later from any thread.
  void on_message(std::string_view json, std::string_view source);
  // Delivers an event to the page's listeners (main thread).
  void emit(std::string_view event, std::string_view payload_json);

 private:
  App& app_;
  const AppContext& context_;
  const CommandHandler& handler_;
  std::string window_label_;
  // Answers from other threads reach the page only while the bridge exists.
  std::shared_ptr<Post> post_;
};

}  // namespace qv::shell
