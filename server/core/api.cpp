#include "core/api.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "core/protocol.h"
#include "core/secrets.h"
#include "core/text.h"
#include "core/url.h"

namespace qv::dispatch {
namespace {

constexpr std::size_t kMaxStaticBytes = 32 * 1024 * 1024;

Response make_response(const Request& req, http::status status, std::string body,
                       std::string_view content_type) {
  Response res{status, req.version()};
  res.set(http::field::server, "quenvale-dispatch");
  res.set(http::field::content_type, content_type);
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// API answers may be read by any page: no credentials are ever involved.
Response json_response(const Request& req, http::status status, const Json& body) {
  Response res = make_response(req, status, body.dump(), "application/json");
  res.set(http::field::access_control_allow_origin, "*");
  res.set(http::field::cache_control, "no-store");
  return res;
}

Response json_error(const Request& req, http::status status, std::string_view error) {
  return json_response(req, status, Json{{"error", error}});
}

Response server_error(const Request& req, const Error& error) {
  std::cerr << "[dispatch] " << error << "\n";
  return json_error(req, http::status::internal_server_error, "server_error");
}

Response html_page(const Request& req, http::status status, std::string_view title,
                   std::string_view body_html) {
  std::string page =
      cat("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
          "<title>",
          html_escape(title),
          "</title><style>"
          "body{font-family:system-ui,sans-serif;background:#07080a;color:#e8e8e8;max-width:28rem;"
          "margin:3rem auto;padding:0 1rem}input,button{font:inherit;padding:.5rem;width:100%;"
          "box-sizing:border-box;margin:.25rem 0 1rem}label{display:block}"
          ".code{font-family:monospace;letter-spacing:.15em}</style></head><body><h1>",
          html_escape(title), "</h1>", body_html, "</body></html>\n");
  Response res = make_response(req, status, std::move(page), "text/html; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.set("Content-Security-Policy",
          "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
          "frame-ancestors 'none'; base-uri 'none'");
  res.set("X-Frame-Options", "DENY");
  res.set("Referrer-Policy", "no-referrer");
  return res;
}

Response too_many(const Request& req) {
  Response res = json_error(req, http::status::too_many_requests, "rate_limited");
  res.set(http::field::retry_after, "60");
  return res;
}

Json channel_json(const Channel& channel) {
  Json access;
  if (channel.open) {
    access = "open";
  } else {
    access = Json::array();
    for (const auto& code : channel.access) access.push_back(code);
  }
  return Json{{"name", channel.name},
              {"freq_khz", channel.freq_khz},
              {"access", access},
              {"bridged", channel.bridged}};
}

std::string_view content_type_for(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json" || ext == ".map") return "application/json";
  if (ext == ".webmanifest") return "application/manifest+json";
  if (ext == ".wasm") return "application/wasm";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".woff") return "font/woff";
  if (ext == ".ttf") return "font/ttf";
  if (ext == ".ogg" || ext == ".opus") return "audio/ogg";
  if (ext == ".mp3") return "audio/mpeg";
  if (ext == ".wav") return "audio/wav";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace

Response Api::handle(const Request& req, std::string_view remote, SteadyTime now) {
  std::string_view target(req.target().data(), req.target().size());
  std::string_view path = target_path(target);
  bool api = path.starts_with("/api/");
  if (api && req.method() == http::verb::options) {
    Response res = make_response(req, http::status::no_content, "", "text/plain");
    res.set(http::field::access_control_allow_origin, "*");
    res.set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
    res.set(http::field::access_control_allow_headers, "Content-Type, Accept");
    res.set(http::field::access_control_max_age, "600");
    return res;
  }
  if (path == "/api/radio/pair/start") {
    if (req.method() != http::verb::post)
      return json_error(req, http::status::method_not_allowed, "method");
    return pair_start(req, remote, now);
  }
  if (path == "/api/radio/pair/poll") {
    if (req.method() != http::verb::get)
      return json_error(req, http::status::method_not_allowed, "method");
    return pair_poll(req, remote, now);
  }
  if (path == "/api/radio/profile") {
    if (req.method() != http::verb::post)
      return json_error(req, http::status::method_not_allowed, "method");
    return profile(req);
  }
  if (api) return json_error(req, http::status::not_found, "not_found");
  if (path == "/radio/pair") {
    if (req.method() == http::verb::get) return approval_page(req);
    if (req.method() == http::verb::post) return approve(req, remote, now);
    return html_page(req, http::status::method_not_allowed, "Not allowed", "");
  }
  if (req.method() == http::verb::get || req.method() == http::verb::head) return static_file(req);
  return make_response(req, http::status::method_not_allowed, "method not allowed\n", "text/plain");
}

Response Api::pair_start(const Request& req, std::string_view remote, SteadyTime now) {
  if (!limits_.pair_start.allow(remote, now)) return too_many(req);
  auto code = pairing_.start(now);
  if (!code) return json_error(req, http::status::service_unavailable, "busy");
  return json_response(req, http::status::ok,
                       Json{{"code", *code}, {"expires_in", pairing_.lifetime().count()}});
}

Response Api::pair_poll(const Request& req, std::string_view remote, SteadyTime now) {
  if (!limits_.poll.allow(remote, now)) return too_many(req);
  std::string_view target(req.target().data(), req.target().size());
  auto code = query_param(target, "code");
  if (!code || code->empty()) return json_error(req, http::status::bad_request, "no_code");
  Pairing::Status status = pairing_.poll(*code, now);
  if (status.state == Pairing::State::kGone)
    return json_error(req, http::status::not_found, "expired");
  if (status.state == Pairing::State::kPending)
    return json_response(req, http::status::ok, Json{{"status", "pending"}});
  // Approved: the device and its token come to life now, and the token goes out once.
  std::string token = new_device_token();
  auto device = store_.add_device(status.unit_id, token);
  if (!device) return server_error(req, device.error());
  auto identity = store_.identity(token);
  if (!identity) return server_error(req, identity.error());
  if (!*identity) return server_error(req, "store: a new device has no identity");
  pairing_.finish(*code);
  const Community& community = (*identity)->community;
  return json_response(
      req, http::status::ok,
      Json{{"status", "claimed"},
           {"token", token},
           {"community", community.gid},
           {"community_name", community.name},
           {"community_icon_url", community.icon_url ? Json(*community.icon_url) : Json()}});
}

Response Api::profile(const Request& req) {
  Json body = Json::parse(req.body(), nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("token") ||
      !body["token"].is_string())
    return json_error(req, http::status::bad_request, "bad_request");
  auto identity = store_.identity(body["token"].get<std::string>());
  if (!identity) return server_error(req, identity.error());
  if (!*identity) return json_error(req, http::status::unauthorized, "unauthorized");
  const Community& community = (*identity)->community;
  auto channels = store_.channels(community.id);
  if (!channels) return server_error(req, channels.error());
  // A radio has no use for a community without channels; none is ever paired to one, but a
  // data file from before that rule may hold such a device.
  if (channels->empty()) return json_error(req, http::status::service_unavailable, "no_channels");
  Json list = Json::array();
  for (const auto& channel : *channels) list.push_back(channel_json(channel));
  Json community_json{{"gid", community.gid}, {"name", community.name}};
  if (community.icon_url) community_json["icon_url"] = *community.icon_url;
  return json_response(req, http::status::ok,
                       Json{{"community", community_json},
                            {"channels", list},
                            {"rev", community.channels_rev},
                            {"callsign", (*identity)->unit.callsign}});
}

Response Api::approval_page(const Request& req) {
  std::string_view target(req.target().data(), req.target().size());
  std::string code = query_param(target, "code").value_or("");
  bool pick = query_param(target, "pick").value_or("") == "1";
  std::string body =
      "<p>Enter the unit key that your community's administrator gave you to pair the radio "
      "that shows this code.</p>";
  if (pick)
    body +=
        "<p>This radio is adding a further community: the unit key you enter decides which "
        "community it joins.</p>";
  body +=
      cat("<form method=\"post\" action=\"/radio/pair\"><label for=\"code\">Code shown on the "
          "radio</label><input id=\"code\" name=\"code\" class=\"code\" autocomplete=\"off\" "
          "autocapitalize=\"characters\" required value=\"",
          html_escape(code),
          "\"><label for=\"key\">Unit key</label><input id=\"key\" name=\"key\" type=\"password\" "
          "autocomplete=\"off\" required>",
          pick ? "<input type=\"hidden\" name=\"pick\" value=\"1\">" : "",
          "<button type=\"submit\">Approve</button></form>");
  return html_page(req, http::status::ok, "Approve a radio", body);
}

Response Api::approve(const Request& req, std::string_view remote, SteadyTime now) {
  if (!limits_.approve.allow(remote, now)) {
    Response res = html_page(req, http::status::too_many_requests, "Too many attempts",
                             "<p>Too many attempts from your address. Wait a minute and try "
                             "again.</p>");
    res.set(http::field::retry_after, "60");
    return res;
  }
  auto code = form_param(req.body(), "code");
  auto key = form_param(req.body(), "key");
  if (!code || !key || code->empty() || key->empty())
    return html_page(req, http::status::bad_request, "Not approved",
                     "<p>Enter both the code and your unit key.</p>");
  std::string typed_code = normalize_typed(*code);
  auto unit = store_.unit_by_key(*key);
  if (!unit) {
    std::cerr << "[dispatch] " << unit.error() << "\n";
    return html_page(req, http::status::internal_server_error, "Not approved",
                     "<p>The server could not check the key. Try again later.</p>");
  }
  if (!*unit)
    return html_page(req, http::status::forbidden, "Not approved",
                     "<p>That unit key is not valid.</p>");
  auto channels = store_.channels((*unit)->community_id);
  if (!channels) {
    std::cerr << "[dispatch] " << channels.error() << "\n";
    return html_page(req, http::status::internal_server_error, "Not approved",
                     "<p>The server could not check the community. Try again later.</p>");
  }
  if (channels->empty())
    return html_page(req, http::status::conflict, "Not approved",
                     "<p>Your community has no radio channels yet, so a radio could not use it. "
                     "Ask its administrator to add one, then enter the code again.</p>");
  switch (pairing_.approve(typed_code, (*unit)->id, now)) {
    case Pairing::Approval::kUnknown:
      return html_page(req, http::status::not_found, "Not approved",
                       "<p>That code is unknown or has expired. The radio shows a new code by "
                       "now; enter that one.</p>");
    case Pairing::Approval::kAlreadyApproved:
      return html_page(req, http::status::conflict, "Not approved",
                       "<p>That code has been approved already.</p>");
    case Pairing::Approval::kApproved:
      break;
  }
  auto community = store_.community((*unit)->community_id);
  std::string name = community ? community->name : std::string();
  return html_page(req, http::status::ok, "Radio approved",
                   cat("<p>The radio showing <span class=\"code\">", html_escape(typed_code),
                       "</span> is paired as <b>", html_escape((*unit)->callsign), "</b> with ",
                       html_escape(name), ". It connects within a few seconds.</p>"));
}

Response Api::static_file(const Request& req) {
  auto not_found = [&] {
    return make_response(req, http::status::not_found, "not found\n", "text/plain");
  };
  if (!web_root_) return not_found();
  std::string_view target(req.target().data(), req.target().size());
  auto decoded = percent_decode(target_path(target));
  if (!decoded || decoded->empty() || decoded->front() != '/') return not_found();
  std::filesystem::path relative;
  std::string_view rest(*decoded);
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == ".." || part.find('\\') != std::string_view::npos) return not_found();
    relative /= std::string(part);
  }
  std::error_code ec;
  std::filesystem::path file = *web_root_ / relative;
  if (std::filesystem::is_directory(file, ec)) file /= "index.html";
  // Symbolic links must not lead out of the root.
  auto real = std::filesystem::weakly_canonical(file, ec);
  auto root = std::filesystem::weakly_canonical(*web_root_, ec);
  if (ec || !std::filesystem::is_regular_file(real, ec)) return not_found();
  auto [mismatch, unused] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  (void)unused;
  if (mismatch != root.end()) return not_found();
  auto size = std::filesystem::file_size(real, ec);
  if (ec || size > kMaxStaticBytes) return not_found();
  std::ifstream in(real, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  if (!in && !in.eof()) return not_found();
  Response res = make_response(req, http::status::ok, content.str(), content_type_for(real));
  res.set(http::field::cache_control,
          real.filename() == "index.html" ? "no-cache" : "public, max-age=300");
  res.set("X-Content-Type-Options", "nosniff");
  if (req.method() == http::verb::head) {
    auto length = res.body().size();
    res.body().clear();
    res.content_length(length);
  }
  return res;
}

}  // namespace qv::dispatch
