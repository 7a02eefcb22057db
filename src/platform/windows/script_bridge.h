// The script bridge between the overlay's page and the host on WebView2. The page script
// (script_bridge.js, added to every document) gives the page the same global object as on
// Linux; its calls arrive as web messages { id, cmd, args } and are answered with
// { id, ok, value | error }, and events go out as { event, payload }.
//
// Calls from a document of any other origin than the application's are refused. Names without
// ":" go to the program's command handler; "area:command" names are the shell's own commands,
// allowed only by the grant list.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/command.h"
#include "shell/context.h"

namespace qv::windows_shell {

class ScriptBridge {
 public:
  // Hands one JSON message to the page (main thread).
  using Post = std::function<void(const std::string& json)>;

  ScriptBridge(shell::App& app, const shell::AppContext& context,
               const shell::CommandHandler& handler, std::string window_label, Post post);
  ~ScriptBridge();
  ScriptBridge(const ScriptBridge&) = delete;
  ScriptBridge& operator=(const ScriptBridge&) = delete;

  // The script added to every document: the page side, given the application's origin.
  static std::string page_script();

  // A message of the page: its JSON text and the address of the document that sent it (main
  // thread). Every call is answered once, at once or later from any thread.
  void on_message(std::string_view json, std::string_view source);
  // Delivers an event to the page's listeners (main thread).
  void emit(std::string_view event, std::string_view payload_json);

 private:
  shell::App& app_;
  const shell::AppContext& context_;
  const shell::CommandHandler& handler_;
  std::string window_label_;
  // Answers from other threads reach the page only while the bridge exists.
  std::shared_ptr<Post> post_;
};

}  // namespace qv::windows_shell
