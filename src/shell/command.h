// The script bridge's command call as the host's command handler receives it, its one-shot
// responder, and the argument reader with its invalid-argument error.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace qv::shell {

class App;

// Answers one command call exactly once. Copies share the call: the first answer wins and
// later answers are ignored. Safe to answer from any thread.
class Responder {
 public:
  // Receives the answer: JSON text on success, the error text otherwise.
  using Sink = std::function<void(Result<std::string>)>;

  explicit Responder(Sink sink);

  // Success: `json_text` (one JSON value) becomes the result of the page's call.
  void resolve(std::string json_text);
  // Failure: the page's call is rejected with `message`.
  void reject(std::string message);
  // Answers with a status: null on success, the error text otherwise.
  void answer(const Status& status);
  bool answered() const;

 private:
  struct Shared {
    std::atomic<bool> done{false};
    Sink sink;
  };
  void deliver(Result<std::string> answer);
  std::shared_ptr<Shared> shared_;
};

// One call of a program command by a page script.
struct CommandCall {
  std::string name;
  // The arguments: one JSON object (as text) whose keys are the argument names.
  std::string args_json;
  App* app = nullptr;
  // Label of the window that holds the calling web view; none when the web view is not held
  // by a window of its own.
  std::optional<std::string> window_label;
  Responder responder;
};

// Receives every program command; returns false for a name it does not know, in which case
// the shell answers the call with its not-found error.
using CommandHandler = std::function<bool(CommandCall&)>;

// The shell's not-found answer for a command nobody handled.
std::string command_not_found_error(std::string_view name);

// Argument readers. Each reads the argument `key` from the call's arguments object and
// fails with the shell's invalid-argument error (naming the key, the command and the
// reason) when it is missing or has another JSON type. A key given twice counts its last
// value; keys that no reader asks for are ignored.
std::string invalid_argument_error(std::string_view command, std::string_view key,
                                   std::string_view reason);
Result<bool> arg_bool(const CommandCall& call, std::string_view key);
// Any JSON number, as a double.
Result<double> arg_number(const CommandCall& call, std::string_view key);
Result<std::string> arg_string(const CommandCall& call, std::string_view key);
// The argument's JSON text exactly as sent (members in their order, duplicates kept).
Result<std::string> arg_raw(const CommandCall& call, std::string_view key);
// The label of the calling web view's window; refused when the web view has none.
Result<std::string> arg_window(const CommandCall& call);

// The members of a JSON object text, each with its value's text as written. Fails when the
// text is not one JSON object. Exposed for readers that need order and duplicates.
struct RawMember {
  std::string key;
  std::string_view value;
};
Result<std::vector<RawMember>> raw_object_members(std::string_view json_text);

}  // namespace qv::shell
