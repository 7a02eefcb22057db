/*
 * Carries the answer of a command call back to its sink and reads the call's arguments. All
 * answers pass through deliver, which lets one through. For arguments, raw_object_members
 * validates the text and cuts it into members, arg_raw picks one by key, and the typed readers
 * parse that piece and check its type. Each read scans the whole object again, so readers share no
 * state and may run in any order.
 */
#include "shell/command.h"

#include <nlohmann/json.hpp>

#include "shell/json_text.h"

namespace qv::shell {

Responder::Responder(Sink sink) : shared_(std::make_shared<Shared>()) {
  shared_->sink = std::move(sink);
}

void Responder::deliver(Result<std::string> answer) {
  // The exchange sets the flag and returns its former value in one step, so of several threads
  // answering together just one sees false and goes on.
  if (shared_->done.exchange(true)) return;
  // With an empty sink the answer is dropped, yet the call still counts as answered.
  if (shared_->sink) shared_->sink(std::move(answer));
}

void Responder::resolve(std::string json_text) {
  deliver(std::move(json_text));
}

void Responder::reject(std::string message) {
  deliver(error(std::move(message)));
}

void Responder::answer(const Status& status) {
  if (status) {
    resolve("null");
  } else {
    reject(status.error());
  }
}

bool Responder::answered() const {
  return shared_->done.load();
}

std::string command_not_found_error(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

std::string invalid_argument_error(std::string_view command, std::string_view key,
                                   std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

namespace {

size_t skip_space(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

// End of the string token starting at the quote at `i` (one past its closing quote).
size_t skip_string(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// End of the (valid) JSON value starting at `i`.
size_t skip_value(std::string_view s, size_t i) {
  // `i` must lie inside the text, on the value's first character, since it is read without a
  // bounds check.
  if (s[i] == '"') return skip_string(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      // Strings are skipped whole, so brackets inside them do not change the depth: in {"a":"}"}
      // only the last brace closes the object.
      if (c == '"') {
        i = skip_string(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        // For [1,[2]] the depth runs 1, 2, 1, 0, and the end is one past the outer bracket.
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  // Numbers, true, false and null have no closing mark of their own; they run up to a separator, a
  // bracket or the end.
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\t' &&
         s[i] != '\n' && s[i] != '\r') {
    ++i;
  }
  return i;
}

Result<nlohmann::json> arg_value(const CommandCall& call, std::string_view key) {
  auto raw = arg_raw(call, key);
  if (!raw) return error(raw.error());
  return nlohmann::json::parse(*raw);
}

}  // namespace

Result<std::vector<RawMember>> raw_object_members(std::string_view text) {
  // Validating the whole text first lets the skip functions look only for borders and leave out
  // syntax checks.
  if (!nlohmann::json::accept(text)) return error("the text is not valid JSON");
  size_t i = skip_space(text, 0);
  if (i >= text.size() || text[i] != '{') return error("the value is not an object");
  std::vector<RawMember> members;
  i = skip_space(text, i + 1);
  while (i < text.size() && text[i] != '}') {
    size_t key_end = skip_string(text, i);
    std::string key = nlohmann::json::parse(text.substr(i, key_end - i)).get<std::string>();
    i = skip_space(text, key_end);
    i = skip_space(text, i + 1);  // the colon
    size_t value_end = skip_value(text, i);
    // The value is a view into `text`, so the members must not outlive the caller's buffer.
    members.push_back({std::move(key), text.substr(i, value_end - i)});
    i = skip_space(text, value_end);
    if (i < text.size() && text[i] == ',') i = skip_space(text, i + 1);
  }
  return members;
}

Result<std::string> arg_raw(const CommandCall& call, std::string_view key) {
  auto members = raw_object_members(call.args_json);
  if (!members) return error(invalid_argument_error(call.name, key, members.error()));
  // Searching from the back makes the last duplicate win: {"a":1,"a":2} gives 2 for a.
  for (auto it = members->rbegin(); it != members->rend(); ++it) {
    if (it->key == key) return std::string(it->value);
  }
  return error(invalid_argument_error(call.name, key, "missing required key " + std::string(key)));
}

Result<bool> arg_bool(const CommandCall& call, std::string_view key) {
  auto v = arg_value(call, key);
  if (!v) return error(v.error());
  if (!v->is_boolean()) {
    return error(invalid_argument_error(
        call.name, key, "invalid type: " + describe_json(*v) + ", expected a boolean"));
  }
  return v->get<bool>();
}

Result<double> arg_number(const CommandCall& call, std::string_view key) {
  auto v = arg_value(call, key);
  if (!v) return error(v.error());
  // Integers pass as well as fractions, so 3 is read as 3.0, while the string "3" is refused.
  if (!v->is_number()) {
    return error(invalid_argument_error(call.name, key,
                                        "invalid type: " + describe_json(*v) + ", expected f64"));
  }
  return v->get<double>();
}

Result<std::string> arg_string(const CommandCall& call, std::string_view key) {
  auto v = arg_value(call, key);
  if (!v) return error(v.error());
  if (!v->is_string()) {
    return error(invalid_argument_error(
        call.name, key, "invalid type: " + describe_json(*v) + ", expected a string"));
  }
  return v->get<std::string>();
}

Result<std::string> arg_window(const CommandCall& call) {
  if (!call.window_label) {
    return error(invalid_argument_error(call.name, "window",
                                        "the calling web view is not held by a window"));
  }
  return *call.window_label;
}

}  // namespace qv::shell
