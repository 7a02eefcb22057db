/*
 * Connects the page in a WebKitGTK view with native code in both directions. `attach` registers a
 * message handler that can reply and injects the page script; the page's `invoke` then posts a
 * command name with its arguments as JSON text. `on_message` turns that into a CommandCall, routes
 * it by its name, and the Responder's answer settles the page's promise. The other way, `emit`
 * evaluates a call into the script, which runs the listeners kept in the page. Until `set_view` is
 * called, events are dropped and no page counts as local.
 */
#include "platform/linux/script_bridge.h"

#include <nlohmann/json.hpp>

#include "platform/linux/environment.h"
#include "shell/shell_commands.h"

namespace qv::linux_shell {
namespace {

// The same name is spelled out in the page script's `messageHandlers` lookup and in the signal
// detail in `attach`; all three must change together, or posts no longer reach `on_message`.
constexpr const char* kHandlerName = "quenvale";

// `listen` stores the handler before it asks the host, so an event that overtakes the reply still
// finds it, and takes it out again if the host refuses. `emit` walks a copy of the map, so
// handlers may unlisten while it runs.
constexpr const char* kPageScript = R"JS((() => {
  if (window.__QUENVALE_SHELL__) return;
  const channel = window.webkit.messageHandlers.quenvale;
  const listeners = new Map();
  let nextId = 1;
  const invoke = (name, args) => {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return channel.postMessage({ cmd: String(name), args: text }).then(
      (reply) => {
        if (reply && reply.ok === true) return reply.value;
        throw reply && typeof reply.error === 'string' ? reply.error : 'invalid reply';
      },
      (e) => { throw String(e && e.message ? e.message : e); });
  };
  const unlisten = (event, id) => {
    const set = listeners.get(event);
    if (set) set.delete(id);
    return invoke('event:unlisten', { event, eventId: id });
  };
  const listen = (event, handler) => {
    const id = nextId++;
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Map()));
    set.set(id, handler);
    return invoke('event:listen', { event, handler: id }).then(
      () => () => unlisten(event, id),
      (e) => { set.delete(id); throw e; });
  };
  const emit = (event, payloadText) => {
    const set = listeners.get(event);
    if (!set) return;
    let payload;
    try { payload = JSON.parse(payloadText); } catch (e) { return; }
    for (const [id, handler] of [...set]) {
      try { handler({ event, id, payload }); } catch (e) { console.error(e); }
    }
  };
  // Drag regions: a primary press on an element that itself carries data-shell-drag-region="true"
  // (not on something inside it) moves the whole window; a double press toggles maximise.
  window.addEventListener('mousedown', (e) => {
    const t = e.target;
    if (e.button !== 0 || !(t instanceof Element) || t.getAttribute('data-shell-drag-region') !== 'true') return;
    e.preventDefault();
    invoke(e.detail === 2 ? 'window:toggle_maximize' : 'window:start_dragging').catch(() => {});
  });
  // The overlay offers no menu of the web view on a right-click (its context-menu handler
  // refuses one). The default is refused in the page too, so the view is not asked for a menu
  // at all: while it waits for one it drops the pointer's events, and a lost release of the
  // right button left the page taking the button as held, so the next press made no
  // pointerdown. The page's own listeners still hear the event.
  window.addEventListener('contextmenu', (e) => e.preventDefault());
  const shell = Object.freeze({ invoke, listen, unlisten });
  Object.defineProperty(window, '__QUENVALE_SHELL__', { value: shell, enumerable: false });
  Object.defineProperty(window, '__QUENVALE_SHELL_EMIT__', { value: emit, enumerable: false });
})();
)JS";

// Gives an empty string for a property that is missing or not a string; nothing is converted, so a
// `cmd` of 5 yields "" and not "5".
std::string js_string_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  if (v != nullptr && jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  if (v != nullptr) g_object_unref(v);
  return out;
}

}  // namespace

// `app`, `context` and `handler` are kept as references and must outlive the bridge; only the
// label is owned.
ScriptBridge::ScriptBridge(shell::App& app, const shell::AppContext& context,
                           const shell::CommandHandler& handler, std::string window_label)
    : app_(app), context_(context), handler_(handler), window_label_(std::move(window_label)) {}

ScriptBridge::~ScriptBridge() = default;

shell::Result<std::unique_ptr<ScriptBridge>> ScriptBridge::attach(
    shell::App& app, const shell::AppContext& context, const shell::CommandHandler& handler,
    WebKitUserContentManager* content, std::string window_label) {
  // The constructor is private, out of reach of std::make_unique. The object's address stays the
  // same when the pointer is moved to the caller, so it can serve as signal data below.
  std::unique_ptr<ScriptBridge> bridge(
      new ScriptBridge(app, context, handler, std::move(window_label)));
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                              nullptr)) {
    return shell::error("the script message handler could not be registered");
  }
  g_signal_connect(content, "script-message-with-reply-received::quenvale", G_CALLBACK(on_message),
                   bridge.get());
  // Injection at document start defines the global before the page's own scripts run, and only in
  // the top frame. No URL filter is given, so pages from elsewhere get it too; `on_message`
  // therefore tells the shell whether the page is local.
  WebKitUserScript* script =
      webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  return bridge;
}

// Asked afresh for each shell command, so navigating the view changes the answer for the next one.
bool ScriptBridge::shows_local_page() const {
  const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  return uri != nullptr && is_app_uri(uri);
}

void ScriptBridge::emit(std::string_view event, std::string_view payload_json) {
  if (view_ == nullptr) return;
  // The payload is dumped as a JSON string, not pasted as an object: event `tick` with payload
  // `{"n":1}` passes `"tick"` and `"{\"n\":1}"`, and the page parses the second. The `&&` makes
  // this do nothing in a document without the script.
  std::string source = "window.__QUENVALE_SHELL_EMIT__ && window.__QUENVALE_SHELL_EMIT__(" +
                       nlohmann::json(std::string(event)).dump() + "," +
                       nlohmann::json(std::string(payload_json)).dump() + ")";
  webkit_web_view_evaluate_javascript(view_, source.c_str(), static_cast<gssize>(source.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean ScriptBridge::on_message(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self) {
  auto* bridge = static_cast<ScriptBridge*>(self);
  shell::App& app = bridge->app_;
  // The answer may come after this function has returned, so the reply and the context are each
  // held by a reference that `deliver` drops.
  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  // Answered once, from any thread: the reply itself is given back on the main thread.
  shell::Responder responder([&app, reply, js](shell::Result<std::string> answer) {
    std::string text = shell::reply_envelope(answer);
    auto deliver = [reply, js, text] {
      JSCValue* result = jsc_value_new_from_json(js, text.c_str());
      // When the text yields no value, an error envelope takes its place, so the page's promise
      // still settles.
      if (result == nullptr) {
        result = jsc_value_new_from_json(
            js, shell::reply_envelope(shell::error("the reply is not JSON")).c_str());
      }
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    // If the main loop does not take the call, it runs here, so the references are still released.
    if (!app.post_main(deliver)) deliver();
  });

  if (!jsc_value_is_object(value)) {
    responder.reject("a bridge message must be an object");
    return TRUE;
  }
  shell::CommandCall call{.name = js_string_property(value, "cmd"),
                          .args_json = js_string_property(value, "args"),
                          .app = &app,
                          .window_label = bridge->window_label_,
                          .responder = responder};
  // Arguments that JSON.stringify cannot express, such as a function, arrive without text;
  // commands then see an empty object.
  if (call.args_json.empty()) call.args_json = "{}";

  // A colon anywhere decides: `window:start_dragging` goes to the shell, while a name like `save`
  // goes to the program's handler. A handler that returns false leaves the answering to the
  // rejection below.
  if (call.name.find(':') != std::string::npos) {
    shell::serve_shell_command(app, bridge->context_, call, bridge->shows_local_page());
  } else if (!bridge->handler_ || !bridge->handler_(call)) {
    responder.reject(shell::command_not_found_error(call.name));
  }
  return TRUE;
}

}  // namespace qv::linux_shell
