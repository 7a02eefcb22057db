/*
 * Answers the page's calls by name: handle_invoke finds the name in kCommands and runs its body,
 * which reads the arguments, hands the work to the window, settings or ptt code and sees that the
 * call's responder gets the outcome. A body returns as soon as an argument fails, because read has
 * rejected the call by then. Success values travel as JSON text, so a success with nothing to tell
 * is the text null. A shortcut or a binding is put to use first and saved second, and a failed
 * save of either is only logged.
 */
#include "main/commands.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <thread>

#include "main/app_config.h"
#include "main/quit.h"
#include "main/tray.h"
#include "main/webview_permission.h"
#include "ptt/ptt_commands.h"
#include "settings/settings_store.h"
#include "shell/json_text.h"
#include "shell/link_takeover.h"
#include "shell/log.h"
#include "shell/thread.h"
#include "window/click_through.h"
#include "window/hit_rect.h"
#include "window/overlay.h"
#include "window/position.h"
#include "window/toggle_shortcut.h"

namespace qv {
namespace {

using shell::CommandCall;

// Gives the text as a quoted and escaped JSON literal. Bytes that are not valid UTF-8 become the
// replacement character; with the library's default handler, dump would throw on them.
std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The success text goes out as it stands, so the result must already hold JSON.
void answer(CommandCall& call, const shell::Result<std::string>& result) {
  if (result) {
    call.responder.resolve(*result);
  } else {
    call.responder.reject(result.error());
  }
}

// Reads one argument; on failure answers the call with the reader's error and gives none.
template <class T>
std::optional<T> read(CommandCall& call, const shell::Result<T>& arg) {
  // An empty optional means the call has been answered: the caller must return without touching
  // the responder again.
  if (arg) return *arg;
  call.responder.reject(arg.error());
  return std::nullopt;
}

void quit_app(CommandCall& call) {
  quit_program(*call.app);
  call.responder.resolve("null");
}

// The optional argument `parts`: a list of {x, y, width, height} objects of numbers.
shell::Result<std::vector<HitRect>> arg_parts(const CommandCall& call) {
  auto members = shell::raw_object_members(call.args_json);
  // An absent list has to be told from a bad one: without a "parts" member the result is an empty
  // list, while a member of the wrong shape is an error.
  const bool given = members && std::any_of(members->begin(), members->end(),
                                            [](const auto& m) { return m.key == "parts"; });
  if (!given) return std::vector<HitRect>{};
  auto raw = shell::arg_raw(call, "parts");
  if (!raw) return shell::error(raw.error());
  const nlohmann::json value = nlohmann::json::parse(*raw);
  // The message describes the whole value, even when a single rectangle in it is at fault.
  const auto refuse = [&] {
    return shell::error(shell::invalid_argument_error(
        call.name, "parts",
        "invalid type: " + shell::describe_json(value) + ", expected a list of rectangles"));
  };
  if (!value.is_array()) return refuse();
  std::vector<HitRect> parts;
  // One bad item refuses the whole list: [{"x": 0, "y": 0, "width": 10}] has no height, so no
  // rectangles are returned. An empty array passes and gives an empty list.
  for (const auto& item : value) {
    const auto number = [&](const char* key) -> std::optional<double> {
      if (!item.is_object() || !item.contains(key) || !item[key].is_number()) return std::nullopt;
      return item[key].get<double>();
    };
    auto x = number("x"), y = number("y"), width = number("width"), height = number("height");
    if (!x || !y || !width || !height) return refuse();
    parts.push_back(HitRect{*x, *y, *width, *height});
  }
  return parts;
}

// The arguments are read one at a time, each checked before the next, so a call with several bad
// ones is rejected once, for the first of them. Nothing is stored until all have been read.
void set_hit_rect(CommandCall& call) {
  auto x = read(call, shell::arg_number(call, "x"));
  if (!x) return;
  auto y = read(call, shell::arg_number(call, "y"));
  if (!y) return;
  auto width = read(call, shell::arg_number(call, "width"));
  if (!width) return;
  auto height = read(call, shell::arg_number(call, "height"));
  if (!height) return;
  auto parts = read(call, arg_parts(call));
  if (!parts) return;
  auto stored = set_hit_rect_impl(*x, *y, *width, *height, std::move(*parts));
  // A refused report clears the outline too: the whole window takes the mouse.
  if (auto shaped = apply_hit_outline(*call.app); !shaped) {
    shell::log_line("[window] set_input_shape failed: " + shaped.error());
  }
  // The page learns whether the rectangle was accepted; a failure to shape the window goes to the
  // log alone.
  call.responder.answer(stored);
}

// While the settings file is held by another program the page is told so, rather than given
// the defaults that stand in for it; "settings://changed" brings the record once it is read.
void get_settings(CommandCall& call) {
  if (auto held = settings::settings_held_elsewhere(*call.app)) {
    call.responder.reject(*held);
    return;
  }
  call.responder.resolve(shell::write_json(settings::settings_snapshot(*call.app)));
}

// The page's patch as text: refused before it is parsed when it nests too deeply to handle.
shell::Result<settings::RadioSettings> apply_patch(shell::App& app, std::string_view patch) {
  if (shell::nests_deeper_than(patch, shell::kMaxJsonNesting)) {
    return shell::error("settings: patch nests deeper than " +
                        std::to_string(shell::kMaxJsonNesting) + " levels");
  }
  return settings::update_settings(app, shell::parse_json(patch));
}

void set_settings(CommandCall& call) {
  auto patch = read(call, shell::arg_raw(call, "patch"));
  if (!patch) return;
  auto merged = apply_patch(*call.app, *patch);
  // The page gets the full merged record back, not just the members it sent.
  if (merged) {
    call.responder.resolve(shell::write_json(*merged));
  } else {
    // The page only sees the answer; a save that did not happen is the host's to report too.
    shell::log_line(merged.error());
    call.responder.reject(merged.error());
  }
}

void open_external(CommandCall& call) {
  auto url = read(call, shell::arg_string(call, "url"));
  if (!url) return;
  if (!url->starts_with("https://") && !url->starts_with("http://")) {
    call.responder.reject("refusing to open a non-http(s) url");
    return;
  }
  // The page shows the address too, but the player may be looking at the terminal.
  shell::open_outside(*call.app, *url, [responder = call.responder](shell::Status opened) mutable {
    // The answer is sent from the callback, once the outcome of the opening is known. The callback
    // keeps its own copy of the responder, so it does not depend on the call object.
    responder.answer(opened);
  });
}

// The clipboard decides the answer. The tray tooltip is an extra: without a tray icon the call
// still succeeds.
void report_diagnostics(CommandCall& call) {
  auto text = read(call, shell::arg_string(call, "text"));
  if (!text) return;
  shell::App& app = *call.app;
  if (auto copied = app.clipboard().write_text(*text); !copied) {
    call.responder.reject(copied.error());
    return;
  }
  if (auto tray = app.tray_by_id(kTrayId)) {
    (void)tray->set_tooltip(kDiagnosticsCopiedTooltip);
    // The thread is detached and holds the app by reference, so the app must outlive it.
    auto thread =
        shell::spawn_named_thread("tray-tooltip", [&app] { tray_tooltip_refresh_thread(app); });
    if (!thread) shell::fatal("failed to spawn thread: " + thread.error());
    thread->detach();
  }
  call.responder.resolve("null");
}

void set_overlay_visible(CommandCall& call) {
  auto visible = read(call, shell::arg_bool(call, "visible"));
  if (!visible) return;
  call.responder.answer(set_overlay_visible_impl(*call.app, *visible));
}

void toggle_overlay_visible(CommandCall& call) {
  call.responder.answer(toggle_overlay_visibility(*call.app));
}

void set_toggle_shortcut(CommandCall& call) {
  auto accelerator = read(call, shell::arg_string(call, "accelerator"));
  if (!accelerator) return;
  // Registration comes first, so an accelerator that is refused never reaches the settings.
  if (auto registered = register_toggle_shortcut(*call.app, *accelerator); !registered) {
    call.responder.reject(registered.error());
    return;
  }
  nlohmann::json patch = nlohmann::json::object();
  patch["toggleShortcut"] = *accelerator;
  // The shortcut is already registered here, so a failed save does not fail the call; the setting
  // just keeps its earlier value.
  if (auto saved = settings::update_settings(*call.app, patch); !saved) {
    shell::log_line("[window] could not persist toggle shortcut: " + saved.error());
  }
  call.responder.resolve(json_string(*accelerator));
}

void get_toggle_shortcut(CommandCall& call) {
  auto text = registered_toggle_shortcut(*call.app);
  // The page gets null when no shortcut is registered, and a quoted string otherwise.
  call.responder.resolve(text ? json_string(*text) : "null");
}

void get_toggle_key_label(CommandCall& call) {
  // The inner quotes belong to the value, since resolve is given JSON text.
  call.responder.resolve("\"RSHIFT\"");
}

void set_ptt_capture_mode(CommandCall& call) {
  auto enabled = read(call, shell::arg_bool(call, "enabled"));
  if (!enabled) return;
  ptt::set_ptt_capture_mode(*call.app, *enabled);
  call.responder.resolve("null");
}

void set_ptt_binding_command(CommandCall& call) {
  auto raw = read(call, shell::arg_raw(call, "binding"));
  if (!raw) return;
  // The binding arrives as raw JSON text; a parse error is wrapped so that the page sees which
  // command and argument it concerns.
  auto binding = ptt::binding_from_json_text(*raw);
  if (!binding) {
    call.responder.reject(shell::invalid_argument_error(call.name, "binding", binding.error()));
    return;
  }
  answer(call, qv::set_ptt_binding(*call.app, *binding));
}

void get_ptt_binding(CommandCall& call) {
  call.responder.resolve(ptt::get_ptt_binding(*call.app));
}

void get_ptt_catalog(CommandCall& call) {
  call.responder.resolve(ptt::get_ptt_catalog());
}

void set_ptt_enabled(CommandCall& call) {
  auto enabled = read(call, shell::arg_bool(call, "enabled"));
  if (!enabled) return;
  ptt::set_ptt_enabled(*call.app, *enabled);
  call.responder.resolve("null");
}

void set_click_through(CommandCall& call) {
  // This label comes from the call itself and not from the page's arguments, so it identifies the
  // window that is asking.
  auto label = read(call, shell::arg_window(call));
  if (!label) return;
  auto enabled = read(call, shell::arg_bool(call, "enabled"));
  if (!enabled) return;
  // The command changes the calling window only; a page that names a window must name that one.
  if (shell::arg_raw(call, "label")) {
    // A label that is present but not a string is rejected by the reader, not treated as absent.
    auto named = read(call, shell::arg_string(call, "label"));
    if (!named) return;
    if (*named != *label) {
      call.responder.reject("window '" + *named + "' not found");
      return;
    }
  }
  auto window = call.app->get_window(*label);
  if (!window) {
    call.responder.reject("window '" + *label + "' not found");
    return;
  }
  call.responder.answer(set_click_through_impl(*window, *enabled));
}

void reset_permissions(CommandCall& call) {
  // The responder is handed on, so the answer is left to the function called here.
  reset_webview_permissions(*call.app, call.responder);
}

using Body = void (*)(CommandCall&);

// The names are what the page calls and may differ from the functions, as with
// "reset_webview_permissions" and reset_permissions. The size must match the number of rows: too
// small does not compile, and too large leaves rows with an empty name and a null function, which
// an empty call name would match.
constexpr std::array<std::pair<std::string_view, Body>, 18> kCommands{{
    {"quit_app", quit_app},
    {"set_hit_rect", set_hit_rect},
    {"get_settings", get_settings},
    {"set_settings", set_settings},
    {"open_external", open_external},
    {"set_ptt_binding", set_ptt_binding_command},
    {"get_ptt_binding", get_ptt_binding},
    {"get_ptt_catalog", get_ptt_catalog},
    {"set_ptt_enabled", set_ptt_enabled},
    {"set_click_through", set_click_through},
    {"report_diagnostics", report_diagnostics},
    {"set_overlay_visible", set_overlay_visible},
    {"set_toggle_shortcut", set_toggle_shortcut},
    {"get_toggle_shortcut", get_toggle_shortcut},
    {"get_toggle_key_label", get_toggle_key_label},
    {"set_ptt_capture_mode", set_ptt_capture_mode},
    {"toggle_overlay_visible", toggle_overlay_visible},
    {"reset_webview_permissions", reset_permissions},
}};

}  // namespace

// What is saved and returned is the binding install_binding gave back, not the one passed in, so
// the settings and the caller both see what was installed. A refused binding leaves the settings
// untouched.
shell::Result<std::string> set_ptt_binding(shell::App& app, ptt::Binding binding) {
  auto installed = ptt::ptt_state(app).install_binding(binding);
  if (!installed) return shell::error(installed.error());
  nlohmann::json patch = nlohmann::json::object();
  patch["pttBinding"] = ptt::binding_to_json_value(*installed);
  if (auto saved = settings::update_settings(app, patch); !saved) {
    shell::log_line("[ptt] could not persist binding: " + saved.error());
  }
  return ptt::binding_json(*installed);
}

// True means a body took the call, even if it rejected it. False means the name is not in the
// table and the responder has not been used.
bool handle_invoke(CommandCall& call) {
  for (const auto& [name, body] : kCommands) {
    if (call.name == name) {
      body(call);
      return true;
    }
  }
  return false;
}

}  // namespace qv
