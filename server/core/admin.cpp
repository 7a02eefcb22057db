#include "core/admin.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <optional>

#include "core/store.h"

namespace qv::dispatch {
namespace {

// Positional words and --name [value] options; flags listed in `flags` take no value.
struct Args {
  std::vector<std::string> words;
  std::map<std::string, std::string> options;
};

Result<Args> split(const std::vector<std::string>& args) {
  static const std::vector<std::string> kFlags = {"--bridged", "--create", "--dispatcher"};
  Args out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!a.starts_with("--")) {
      out.words.push_back(a);
    } else if (std::find(kFlags.begin(), kFlags.end(), a) != kFlags.end()) {
      out.options[a] = "";
    } else if (i + 1 < args.size()) {
      out.options[a] = args[++i];
    } else {
      return std::unexpected("admin: " + a + " needs a value");
    }
  }
  return out;
}

std::vector<std::string> comma_list(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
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
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

Result<void> list(Store& store, const Args& a, std::ostream& out) {
  auto all = store.communities();
  if (!all) return std::unexpected(all.error());
  for (const auto& c : *all) {
    if (a.words.size() > 1 && a.words[1] != c.gid) continue;
    out << "community " << c.gid << " \"" << c.name << "\" channels rev " << c.channels_rev << "\n";
    auto departments = store.departments(c.gid);
    if (!departments) return std::unexpected(departments.error());
    for (const auto& d : *departments)
      out << "  department " << d.code << " \"" << d.name << "\"\n";
    auto channels = store.channels(c.id);
    if (!channels) return std::unexpected(channels.error());
    for (const auto& ch : *channels)
      out << "  channel " << ch.freq_khz << " \"" << ch.name << "\" access "
          << (ch.open ? std::string("open") : join(ch.access)) << (ch.bridged ? " bridged" : "")
          << "\n";
    auto units = store.units(c.gid);
    if (!units) return std::unexpected(units.error());
    for (const auto& u : *units)
      out << "  unit " << u.callsign << " departments " << join(u.departments)
          << (u.dispatcher ? " dispatcher" : "") << "\n";
  }
  return {};
}

Result<void> run(Store& store, const Args& a, std::ostream& out) {
  const auto& w = a.words;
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
      out << "device " << d.id << " community " << d.community_gid << " unit " << d.callsign
          << " paired " << d.created_at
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
  // A mistyped folder must not quietly become a new, empty community database.
  std::filesystem::path file = std::filesystem::path(data->second) / "dispatch.db";
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    if (!parsed->options.contains("--create")) {
      err << "admin: there is no database in " << data->second
          << " (give --create to start a new one there)\n";
      return 1;
    }
    std::filesystem::create_directories(data->second, ec);
  }
  auto store = Store::open(file);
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
