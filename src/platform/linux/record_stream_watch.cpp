#include "platform/linux/record_stream_watch.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/glib-mainloop.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <list>
#include <map>
#include <sstream>
#include <string>

#include "shell/json_text.h"
#include "shell/log.h"

namespace qv::linux_shell {

// A stream's move from one source to another, while the source it left is looked up.
struct Move {
  RecordStreamWatch::Connection* connection;
  std::uint32_t to;
  bool left_source_stays = false;
};

struct RecordStreamWatch::Connection {
  explicit Connection(shell::App& owner) : app(owner) {}
  ~Connection() {
    if (context != nullptr) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_set_subscribe_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop != nullptr) pa_glib_mainloop_free(loop);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  shell::App& app;
  pa_glib_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  // The source each of the web engine's record streams reads, by stream index.
  std::map<std::uint32_t, std::uint32_t> sources;
  // Moves whose left source is being looked up (the answers point into this list).
  std::list<Move> moves;
  bool failure_logged = false;
};

namespace {

using Connection = RecordStreamWatch::Connection;

void drop(pa_operation* operation) {
  if (operation != nullptr) pa_operation_unref(operation);
}

void log_failure(Connection& c, std::string_view why) {
  if (c.failure_logged) return;
  c.failure_logged = true;
  shell::log_line("microphone watch: cannot follow the sound server (" + std::string(why) +
                  "); the microphone named may not be the one in use");
}

// The parent of a process, from /proc; 0 when it cannot be read.
pid_t parent_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << file.rdbuf();
  const std::string stat = text.str();
  // "pid (name) state ppid ...": the name may hold blanks and parentheses.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  rest >> state >> parent;
  return rest ? parent : 0;
}

// Whether the process named by a stream's process id is this process or one it started (the
// web engine's processes run under it).
bool started_here(const char* pid_text) {
  if (pid_text == nullptr) return false;
  const std::string_view text(pid_text);
  pid_t pid = 0;
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (failed != std::errc() || end != text.data() + text.size()) return false;
  const pid_t own = getpid();
  for (int depth = 0; depth < 8 && pid > 1; ++depth) {
    if (pid == own) return true;
    pid = parent_of(pid);
  }
  return false;
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  if (eol != 0 || info == nullptr) return;
  auto& c = *static_cast<Connection*>(data);
  const char* description = info->description != nullptr ? info->description : info->name;
  if (description == nullptr) return;
  const std::string payload = shell::write_json({{"description", description}});
  if (auto sent = c.app.emit("microphone://moved", payload); !sent) {
    shell::log_line("microphone watch: " + sent.error());
  }
}

// Only a move from a source that is still there is a move of the recording (the sound settings,
// or a change of the default the stream follows). A source that went away has had its streams
// moved off it by the server before it was removed, and by the time this answer comes it is
// gone: the page's own handling of a microphone that went away names what it records from then,
// told by "microphone://gone" that it did (the browser's device list, read after a device that
// came straight back, cannot show it).
void on_left_source(pa_context* context, const pa_source_info* info, int eol, void* data) {
  auto* move = static_cast<Move*>(data);
  if (eol == 0) {
    if (info != nullptr) move->left_source_stays = true;
    return;
  }
  auto& c = *move->connection;
  if (move->left_source_stays) {
    drop(pa_context_get_source_info_by_index(context, move->to, on_source, &c));
  } else if (auto sent = c.app.emit("microphone://gone", "{}"); !sent) {
    shell::log_line("microphone watch: " + sent.error());
  }
  c.moves.remove_if([move](const Move& m) { return &m == move; });
}

void on_output(pa_context* context, const pa_source_output_info* info, int eol, void* data) {
  if (eol != 0 || info == nullptr) return;
  auto& c = *static_cast<Connection*>(data);
  if (!started_here(pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID))) return;
  const auto [known, added] = c.sources.try_emplace(info->index, info->source);
  if (added || known->second == info->source) return;
  const std::uint32_t left = known->second;
  known->second = info->source;
  Move& move = c.moves.emplace_back(Move{.connection = &c, .to = info->source});
  pa_operation* lookup = pa_context_get_source_info_by_index(context, left, on_left_source, &move);
  if (lookup == nullptr) c.moves.pop_back();
  drop(lookup);
}

void on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
              void* data) {
  if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT) return;
  auto& c = *static_cast<Connection*>(data);
  if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
    c.sources.erase(index);
    return;
  }
  drop(pa_context_get_source_output_info(context, index, on_output, data));
}

void on_state(pa_context* context, void* data) {
  auto& c = *static_cast<Connection*>(data);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      pa_context_set_subscribe_callback(context, on_event, data);
      drop(pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT, nullptr, nullptr));
      drop(pa_context_get_source_output_info_list(context, on_output, data));
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      log_failure(c, pa_strerror(pa_context_errno(context)));
      break;
    default:
      break;
  }
}

}  // namespace

RecordStreamWatch::RecordStreamWatch(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

RecordStreamWatch::~RecordStreamWatch() = default;

std::unique_ptr<RecordStreamWatch> RecordStreamWatch::start(shell::App& app) {
  auto c = std::make_unique<Connection>(app);
  c->loop = pa_glib_mainloop_new(nullptr);
  c->context = c->loop != nullptr
                   ? pa_context_new(pa_glib_mainloop_get_api(c->loop), "Quenvale Radio")
                   : nullptr;
  if (c->context == nullptr) {
    log_failure(*c, "no connection could be made");
  } else {
    pa_context_set_state_callback(c->context, on_state, c.get());
    if (pa_context_connect(c->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      log_failure(*c, pa_strerror(pa_context_errno(c->context)));
    }
  }
  return std::unique_ptr<RecordStreamWatch>(new RecordStreamWatch(std::move(c)));
}

}  // namespace qv::linux_shell
