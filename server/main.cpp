// quenvale-dispatch: the community dispatch server ("serve") and its administration ("admin").
#include <charconv>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/admin.h"
#include "core/secrets.h"
#include "net/server.h"

namespace {

// Goes to stderr with exit code 2 when the command is missing or unknown, an option of serve is
// unknown or lacks its value, or --data is absent. A value out of range gets only its own short
// line.
constexpr const char* kUsage =
    "usage: quenvale-dispatch serve --data DIR [--create] [--listen ADDRESS] [--port PORT]\n"
    "           [--tls-cert FILE --tls-key FILE] [--web-root DIR] [--code-lifetime SECONDS]\n"
    "           [--ping-interval MS] [--max-talk SECONDS] [--approve-limit PER_MINUTE]\n"
    "           [--sign-in-limit PER_MINUTE] [--max-connections N] [--max-per-address N]\n"
    "           [--max-unauthenticated-per-address N] [--pairing-memory MIB]\n"
    "           [--codes-per-range N] [--io-threads N] [--max-downloads N]\n"
    "           [--max-downloads-per-address N]\n"
    "       quenvale-dispatch admin --data DIR [--create] COMMAND ... (admin --help lists them)\n"
    "Plain HTTP is served on loopback addresses only; anything else needs TLS.\n"
    "serve opens only a folder that holds a database, unless given --create.\n";

// The whole text must be one decimal number within min and max, both included; anything else gives
// nullopt. With 0 to 65535, "8080" gives 8080, while "70000" parses but is above max.
std::optional<long> number(const std::string& text, long min, long max) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports empty text and overflow through ec, but stops quietly at the first
  // character that is no digit: for "80x" it yields 80 with end at the x, so end has to be
  // compared too.
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
    return std::nullopt;
  return value;
}

// Goes through the arguments as name and value pairs, filling in the options, and returns 2 at the
// first mistake, before anything is started. An option given twice keeps its last value. Otherwise
// the exit code is whatever the server returns.
int run_serve(const std::vector<std::string>& args) {
  qv::dispatch::ServeOptions options;
  bool have_data = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    // The one option without a value, so it is handled before the check below, which would refuse
    // it as the last argument.
    if (name == "--create") {
      options.create = true;
      continue;
    }
    if (i + 1 >= args.size()) {
      std::cerr << "serve: " << name << " needs a value\n" << kUsage;
      return 2;
    }
    // Steps past the value as well, so that the loop's own increment lands on the next option
    // name.
    const std::string& value = args[++i];
    // Returns the exit code so that a branch can report and leave in one statement. It refers to
    // this round's name and value and is not kept beyond it.
    auto bad = [&] {
      std::cerr << "serve: bad value for " << name << ": " << value << "\n";
      return 2;
    };
    if (name == "--data") {
      options.data_dir = value;
      have_data = true;
    } else if (name == "--listen") {
      options.address = value;
    } else if (name == "--port") {
      // The upper bound is what makes the cast to unsigned short lossless; 0 is accepted too.
      auto port = number(value, 0, 65535);
      if (!port) return bad();
      options.port = static_cast<unsigned short>(*port);
    } else if (name == "--tls-cert") {
      options.tls_cert = value;
    } else if (name == "--tls-key") {
      options.tls_key = value;
    } else if (name == "--web-root") {
      options.web_root = value;
    } else if (name == "--code-lifetime") {
      auto seconds = number(value, 1, 86400);
      if (!seconds) return bad();
      options.code_lifetime = std::chrono::seconds(*seconds);
    } else if (name == "--ping-interval") {
      auto ms = number(value, 100, 20000);
      if (!ms) return bad();
      options.ping_interval = std::chrono::milliseconds(*ms);
    } else if (name == "--max-talk") {
      auto seconds = number(value, 1, 3600);
      if (!seconds) return bad();
      options.max_talk = std::chrono::seconds(*seconds);
    } else if (name == "--approve-limit") {
      auto limit = number(value, 1, 100000);
      if (!limit) return bad();
      options.approve_limit = static_cast<int>(*limit);
    } else if (name == "--sign-in-limit") {
      auto limit = number(value, 1, 100000);
      if (!limit) return bad();
      options.sign_in_limit = static_cast<int>(*limit);
    } else if (name == "--max-connections") {
      // At least 2, because half of it becomes the cap on unproven connections: 2 leaves room for
      // 1, where a total of 1 would leave room for none.
      auto n = number(value, 2, 10000000);
      if (!n) return bad();
      options.connections.total = static_cast<std::size_t>(*n);
      // The division rounds down, so a total of 1001 allows 500 unproven connections. No option
      // sets this share on its own.
      options.connections.unproven = options.connections.total / 2;
    } else if (name == "--max-per-address") {
      auto n = number(value, 1, 10000000);
      if (!n) return bad();
      options.connections.per_client = static_cast<std::size_t>(*n);
    } else if (name == "--max-unauthenticated-per-address") {
      auto n = number(value, 1, 10000000);
      if (!n) return bad();
      options.connections.unproven_per_client = static_cast<std::size_t>(*n);
    } else if (name == "--pairing-memory") {
      // The top is 1048576 MiB. Home multiplies the figure by 1024 * 1024 to get bytes, which at
      // the top makes 2 to the power 40 and still fits a 64-bit size_t.
      auto mib = number(value, 1, 1 << 20);
      if (!mib) return bad();
      options.pairing_memory_mib = static_cast<std::size_t>(*mib);
    } else if (name == "--io-threads") {
      auto n = number(value, 1, 64);
      if (!n) return bad();
      options.io_threads = static_cast<std::size_t>(*n);
    } else if (name == "--max-downloads") {
      auto n = number(value, 1, 10000000);
      if (!n) return bad();
      options.downloads.total = static_cast<std::size_t>(*n);
    } else if (name == "--max-downloads-per-address") {
      auto n = number(value, 1, 10000000);
      if (!n) return bad();
      options.downloads.per_client = static_cast<std::size_t>(*n);
    } else if (name == "--codes-per-range") {
      auto n = number(value, 1, 10000000);
      if (!n) return bad();
      options.codes_per_range = static_cast<std::size_t>(*n);
    } else {
      std::cerr << "serve: unknown option " << name << "\n" << kUsage;
      return 2;
    }
  }
  // Checked after the loop because the options may come in any order. The flag records that the
  // option was given, whatever its value.
  if (!have_data) {
    std::cerr << kUsage;
    return 2;
  }
  return qv::dispatch::serve(options);
}

}  // namespace

// Exits with 2 for a command line it cannot use and 1 when libsodium does not start; otherwise the
// code comes from the command that ran.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  // Comes before the command is looked at, so that both serve and admin run with libsodium
  // started.
  if (!qv::dispatch::init_secrets()) {
    std::cerr << "[dispatch] libsodium failed to start\n";
    return 1;
  }
  std::string command = args.front();
  // What remains is the command's own arguments, which both commands read from index 0.
  args.erase(args.begin());
  if (command == "serve") return run_serve(args);
  if (command == "admin") {
    // Help that was asked for goes to stdout with exit code 0, unlike the usage text after a
    // mistake. It is caught here only directly after "admin"; in a later place it is passed on to
    // run_admin.
    if (!args.empty() && args.front() == "--help") {
      std::cout << qv::dispatch::kAdminUsage;
      return 0;
    }
    return qv::dispatch::run_admin(args, std::cout, std::cerr);
  }
  std::cerr << kUsage;
  return 2;
}
