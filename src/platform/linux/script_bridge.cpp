#include "platform/linux/script_bridge.h"

#include <nlohmann/json.hpp>

#include "platform/linux/linux_app.h"
#include "platform/linux/overlay_window.h"
#include "platform/linux/web_view.h"
#include "shell/log.h"

namespace qv::linux_shell {
namespace {

constexpr const char* kHandlerName = "quenvale";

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
  const shell = Object.freeze({ invoke, listen, unlisten });
  Object.defineProperty(window, '__QUENVALE_SHELL__', { value: shell, enumerable: false });
  Object.defineProperty(window, '__QUENVALE_SHELL_EMIT__', { value: emit, enumerable: false });
})();
)JS";

std::string envelope_ok(std::string_view value_json) {
  return std::string(R"({"ok":true,"value":)") + std::string(value_json) + "}";
}

std::string envelope_error(std::string_view text) {
  return nlohmann::json{{"ok", false}, {"error", std::string(text)}}.dump();
}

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

ScriptBridge::ScriptBridge(LinuxApp& app, PageView& page, std::string window_label)
    : app_(app), page_(page), window_label_(std::move(window_label)) {}

ScriptBridge::~ScriptBridge() = default;

shell::Result<std::unique_ptr<ScriptBridge>> ScriptBridge::attach(LinuxApp& app, PageView& page,
                                                                  WebKitUserContentManager* content,
                                                                  std::string window_label) {
  std::unique_ptr<ScriptBridge> bridge(new ScriptBridge(app, page, std::move(window_label)));
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                              nullptr)) {
    return shell::error("the script message handler could not be registered");
  }
  g_signal_connect(content, "script-message-with-reply-received::quenvale", G_CALLBACK(on_message),
                   bridge.get());
  WebKitUserScript* script =
      webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  return bridge;
}

void ScriptBridge::emit(std::string_view event, std::string_view payload_json) {
  std::string source = "window.__QUENVALE_SHELL_EMIT__ && window.__QUENVALE_SHELL_EMIT__(" +
                       nlohmann::json(std::string(event)).dump() + "," +
                       nlohmann::json(std::string(payload_json)).dump() + ")";
  page_.run_script(source);
}

gboolean ScriptBridge::on_message(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self) {
  auto* bridge = static_cast<ScriptBridge*>(self);
  LinuxApp& app = bridge->app_;
  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  // Answered once, from any thread: the reply itself is given back on the main thread.
  shell::Responder responder([&app, reply, js](shell::Result<std::string> answer) {
    std::string text = answer ? envelope_ok(*answer) : envelope_error(answer.error());
    auto deliver = [reply, js, text] {
      JSCValue* result = jsc_value_new_from_json(js, text.c_str());
      if (result == nullptr) {
        result = jsc_value_new_from_json(js, envelope_error("the reply is not JSON").c_str());
      }
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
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
  if (call.args_json.empty()) call.args_json = "{}";

  if (call.name.find(':') != std::string::npos) {
    bridge->dispatch_shell_command(call);
  } else if (!app.command_handler() || !app.command_handler()(call)) {
    responder.reject(shell::command_not_found_error(call.name));
  }
  return TRUE;
}

void ScriptBridge::dispatch_shell_command(shell::CommandCall& call) {
  shell::Responder responder = call.responder;
  const std::string& name = call.name;
  if (!app_.context().grants.allows(window_label_, name, page_.shows_local_page())) {
    responder.reject(name + " not allowed on window " + window_label_);
    return;
  }
  if (name == "event:listen" || name == "event:unlisten" || name == "resources:close" ||
      name == "window:toggle_maximize") {
    responder.resolve("null");
  } else if (name == "app:version") {
    responder.resolve(nlohmann::json(app_.context().version).dump());
  } else if (name == "updater:check") {
    auto status = app_.spawn_blocking([this, responder]() mutable {
      auto found = app_.updater().check();
      if (!found) return responder.reject(found.error());
      responder.resolve(found->empty() ? "null" : nlohmann::json{{"version", *found}}.dump());
    });
    if (!status) responder.reject(status.error());
  } else if (name == "updater:download_and_install") {
    auto status = app_.spawn_blocking(
        [this, responder]() mutable { responder.answer(app_.updater().download_and_install()); });
    if (!status) responder.reject(status.error());
  } else if (name == "process:restart") {
    responder.resolve("null");
    app_.process().restart();
  } else if (name == "opener:open_url") {
    auto url = shell::arg_string(call, "url");
    if (!url) return responder.reject(url.error());
    std::string_view u = *url;
    if (!u.starts_with("https://") && !u.starts_with("http://") && !u.starts_with("mailto:") &&
        !u.starts_with("tel:")) {
      return responder.reject("only web, mail and telephone addresses are opened");
    }
    responder.answer(app_.opener().open_url(*url));
  } else if (name == "window:start_dragging") {
    auto window = app_.get_window(window_label_);
    if (!window) return responder.reject("window " + window_label_ + " not found");
    responder.answer(static_cast<OverlayWindow&>(*window).start_dragging());
  } else {
    responder.reject(name + " is not available in this shell");
  }
}

}  // namespace qv::linux_shell
