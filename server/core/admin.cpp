/*
 * Carries out one administration command, from the typed words to an exit code. run_admin splits
 * the words, checks the options and only then opens the database, so a bad option ends with code 2
 * and the usage text before a store exists. run picks the command, checks its argument count and
 * calls the store; a wrong count is therefore found after opening and ends with code 1. Failures
 * travel up as error strings, and run_admin alone prints them to err.
 */
#include "core/admin.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

#include "core/store.h"
#include "core/utf8.h"

namespace qv::dispatch {
namespace {

// Positional words and --name [value] options.
struct Args {
  // The first word is the command; run_admin refuses an empty list before anything calls front()
  // or reads w[0].
  std::vector<std::string> words;
  // A flag is stored with an empty value, so its presence in the map is what counts. A repeated
  // option keeps the last value given.
  std::map<std::string, std::string> options;
};

const std::vector<std::string> kFlags = {"--bridged", "--create", "--dispatcher"};
const std::vector<std::string> kValued = {"--access", "--data", "--departments", "--icon"};

bool listed(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Everything typed is checked before the store is opened: a mistyped option or a name that is
// not UTF-8 changes nothing.
Result<Args> split(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (!is_utf8(a))
      return std::unexpected("admin: \"" + escape_text(a) +
                             "\" is not UTF-8 text; give names in UTF-8");
  }
  Args out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!a.starts_with("--")) {
      out.words.push_back(a);
    } else if (listed(kFlags, a)) {
      out.options[a] = "";
    } else if (!listed(kValued, a)) {
      return std::unexpected("admin: unknown option " + escape_text(a));
    } else if (i + 1 < args.size()) {
      // The following word is taken as the value whatever it looks like, and the increment keeps
      // it from being read again: --icon X list yields the option --icon = X and the one word
      // list.
      out.options[a] = args[++i];
    } else {
      return std::unexpected("admin: " + a + " needs a value");
    }
  }
  return out;
}

// The options a command takes besides --data and --create.
Result<void> check_options(const Args& a) {
  static const std::map<std::string, std::vector<std::string>> kTaken = {
      {"community-add", {"--icon"}},
      {"channel-add", {"--access", "--bridged"}},
      {"unit-add", {"--departments", "--dispatcher"}},
  };
  // A command missing from the table takes no options of its own. An unknown command passes here
  // when it has none, and run refuses it at its end.
  auto taken = kTaken.find(a.words.front());
  for (const auto& [name, value] : a.options) {
    if (name == "--data" || name == "--create") continue;
    if (taken == kTaken.end() || !listed(taken->second, name))
      return std::unexpected("admin: " + escape_text(a.words.front()) + " takes no option " + name);
  }
  return {};
}

std::vector<std::string> comma_list(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Empty parts are dropped: "A,,B," gives A and B, the last round starting at size() and finding
  // an empty part, and empty text gives an empty list.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string part =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!part.empty()) out.push_back(part);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

std::optional<int64_t> number(const std::string& text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one decimal integer that fits: "118500" passes, "118.5" stops at the
  // point and "+5" or " 5" at its first character, and an overflow sets ec, all giving nullopt.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Stored names are printed escaped: a name must not forge a line of the listing.
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + escape_text(item);
  return out;
}

// Lines are written as the store is read, so a failure part way leaves the earlier ones in the
// output. A GID that matches no community prints nothing and still counts as success.
Result<void> list(Store& store, const Args& a, std::ostream& out) {
  auto all = store.communities();
  if (!all) return std::unexpected(all.error());
  for (const auto& c : *all) {
    if (a.words.size() > 1 && a.words[1] != c.gid) continue;
    out << "community " << escape_text(c.gid) << " \"" << escape_text(c.name) << "\" channels rev "
        << c.channels_rev << "\n";
    auto departments = store.departments(c.gid);
    if (!departments) return std::unexpected(departments.error());
    for (const auto& d : *departments)
      out << "  department " << escape_text(d.code) << " \"" << escape_text(d.name) << "\"\n";
    auto channels = store.channels(c.id);
    if (!channels) return std::unexpected(channels.error());
    for (const auto& ch : *channels)
      out << "  channel " << ch.freq_khz << " \"" << escape_text(ch.name) << "\" access "
          << (ch.open ? std::string("open") : join(ch.access)) << (ch.bridged ? " bridged" : "")
          << "\n";
    auto units = store.units(c.gid);
    if (!units) return std::unexpected(units.error());
    for (const auto& u : *units)
      out << "  unit " << escape_text(u.callsign) << " departments " << join(u.departments)
          << (u.dispatcher ? " dispatcher" : "") << "\n";
  }
  return {};
}

Result<void> run(Store& store, const Args& a, std::ostream& out) {
  const auto& w = a.words;
  // w holds the command too, hence n + 1: revoke needs 1 argument, so w.size() must be 2. The
  // branches call this before they index w; list and devices skip it and test the size themselves,
  // since their GID is optional.
  auto need = [&](std::size_t n) -> Result<void> {
    if (w.size() != n + 1)
      return std::unexpected("admin: " + w[0] + " takes " + std::to_string(n) + " arguments");
    return {};
  };
  auto option = [&](const char* name) -> std::optional<std::string> {
    auto it = a.options.find(name);
    if (it == a.options.end()) return std::nullopt;
    return it->second;
  };
  const std::string& command = w[0];
  if (command == "community-add") {
    if (auto r = need(2); !r) return r;
    auto icon = option("--icon");
    // The view points into icon, so that local has to live until add_community returns.
    auto c = store.add_community(w[1], w[2],
                                 icon ? std::optional<std::string_view>(*icon) : std::nullopt);
    if (!c) return std::unexpected(c.error());
    out << "community " << c->gid << " added\n";
    return {};
  }
  if (command == "department-add") {
    if (auto r = need(3); !r) return r;
    if (auto r = store.add_department(w[1], w[2], w[3]); !r) return r;
    out << "department " << w[2] << " added\n";
    return {};
  }
  if (command == "channel-add") {
    if (auto r = need(3); !r) return r;
    auto freq = number(w[2]);
    if (!freq) return std::unexpected("admin: " + w[2] + " is not a frequency in kHz");
    Channel channel{w[3], *freq, true, {}, a.options.contains("--bridged")};
    // A channel starts open, and --access open changes nothing. Any other value closes it:
    // --access A,B gives open = false and the codes A and B.
    if (auto access = option("--access"); access && *access != "open") {
      channel.open = false;
      channel.access = comma_list(*access);
    }
    if (auto r = store.add_channel(w[1], channel); !r) return r;
    out << "channel " << *freq << " added\n";
    return {};
  }
  if (command == "channel-remove") {
    if (auto r = need(2); !r) return r;
    auto freq = number(w[2]);
    if (!freq) return std::unexpected("admin: " + w[2] + " is not a frequency in kHz");
    if (auto r = store.remove_channel(w[1], *freq); !r) return r;
    out << "channel " << *freq << " removed\n";
    return {};
  }
  if (command == "unit-add" || command == "unit-rekey") {
    if (auto r = need(2); !r) return r;
    // Both calls answer the key as a Result, so one branch prints either; the option reads apply
    // to unit-add alone, as check_options lets unit-rekey have none.
    auto key = command == "unit-add"
                   ? store.add_unit(w[1], w[2], comma_list(option("--departments").value_or("")),
                                    a.options.contains("--dispatcher"))
                   : store.rekey_unit(w[1], w[2]);
    if (!key) return std::unexpected(key.error());
    out << "unit " << w[2] << " key: " << *key << "\n";
    return {};
  }
  if (command == "list") return list(store, a, out);
  if (command == "devices") {
    auto devices =
        store.devices(w.size() > 1 ? std::optional<std::string_view>(w[1]) : std::nullopt);
    if (!devices) return std::unexpected(devices.error());
    for (const auto& d : *devices)
      out << "device " << d.id << " community " << escape_text(d.community_gid) << " unit "
          << escape_text(d.callsign) << " paired " << d.created_at
          << (d.revoked_at ? " revoked " + std::to_string(*d.revoked_at) : std::string()) << "\n";
    return {};
  }
  if (command == "revoke") {
    if (auto r = need(1); !r) return r;
    auto id = number(w[1]);
    if (!id) return std::unexpected("admin: " + w[1] + " is not a device id");
    if (auto r = store.revoke_device(*id); !r) return r;
    out << "device " << *id << " revoked\n";
    return {};
  }
  return std::unexpected("admin: unknown command " + command);
}

}  // namespace

int run_admin(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto parsed = split(args);
  if (!parsed) {
    err << parsed.error() << "\n" << kAdminUsage;
    return 2;
  }
  auto data = parsed->options.find("--data");
  if (data == parsed->options.end() || parsed->words.empty()) {
    err << kAdminUsage;
    return 2;
  }
  if (auto r = check_options(*parsed); !r) {
    err << r.error() << "\n" << kAdminUsage;
    return 2;
  }
  auto file = database_in(data->second, parsed->options.contains("--create"));
  if (!file) {
    err << "admin: " << file.error() << "\n";
    return 1;
  }
  auto store = Store::open(*file);
  if (!store) {
    err << store.error() << "\n";
    return 1;
  }
  if (auto r = run(*store, *parsed, out); !r) {
    err << r.error() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace qv::dispatch
