/*
 * Answers the server's HTTP requests: the JSON pairing and profile calls, the HTML approval form
 * and static files from disk. answer_alone handles what needs no shared state, and handle routes
 * the rest. Database work is queued as a job on reads_ or writes_, and its completion sends the
 * answer through a copy of reply, so a request may finish after handle has returned. Pairing runs
 * in a fixed order: pair_start gives out a code, approve claims it in memory, store_pairing writes
 * the device, and hand_over then leaves the token for the next pair_poll.
 */
#include "core/api.h"

#include <sys/stat.h>

#include <ctime>
#include <iostream>
#include <memory>

#include "core/approval_page.h"
#include "core/conditional.h"
#include "core/protocol.h"
#include "core/secrets.h"
#include "core/text.h"
#include "core/url.h"

namespace qv::dispatch {
namespace {

// What an answer given later needs of its request: the header without the body.
std::shared_ptr<const Request> head_of(const Request& req) {
  // Only the header is copied, with the body left empty; version and keep-alive, which
  // make_response reads, live there. Whatever a later step needs from the body has to be taken out
  // before the job is queued.
  return std::make_shared<const Request>(req.base());
}

// API answers may be read by any page: no credentials are ever involved.
Response json_response(const Request& req, http::status status, const Json& body) {
  Response res = make_response(req, status, json_text(body), "application/json");
  res.set(http::field::access_control_allow_origin, "*");
  res.set(http::field::cache_control, "no-store");
  return res;
}

Response json_error(const Request& req, http::status status, std::string_view error) {
  return json_response(req, status, Json{{"error", error}});
}

Response retry_later(Response res) {
  res.set(http::field::retry_after, "5");
  return res;
}

// A failed store: another writer holding the database longer than the store waits is
// "storage_busy" (503, try again); anything else is "server_error" (500).
Response server_error(const Request& req, const Error& error) {
  std::cerr << "[dispatch] " << error << "\n";
  if (is_busy(error))
    return retry_later(json_error(req, http::status::service_unavailable, "storage_busy"));
  return json_error(req, http::status::internal_server_error, "server_error");
}

// Too much store work is waiting already.
Response storage_busy(const Request& req) {
  return retry_later(json_error(req, http::status::service_unavailable, "storage_busy"));
}

// A page of the approval road; `script` (none or one) runs under a policy that allows exactly it.
Response html_page(const Request& req, http::status status, std::string_view title,
                   std::string_view body_html, std::string_view script = {}) {
  // The title is escaped here, but body_html and script go in as they are, so callers escape any
  // typed or stored text before they pass it.
  std::string page = cat(
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>",
      html_escape(title),
      "</title><style>"
      "body{font-family:system-ui,sans-serif;background:#07080a;color:#e8e8e8;max-width:28rem;"
      "margin:3rem auto;padding:0 1rem}input,button{font:inherit;padding:.5rem;width:100%;"
      "box-sizing:border-box;margin:.25rem 0 1rem}label{display:block}"
      ".code{font-family:monospace;letter-spacing:.15em}.left{color:#f0b44c}.gone{color:#ff7a6b}"
      "</style></head><body><h1>",
      html_escape(title), "</h1>", body_html,
      script.empty() ? std::string() : cat("<script>", script, "</script>"), "</body></html>\n");
  Response res = make_response(req, status, std::move(page), "text/html; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  // script_hash_source must see the very text that stands between the script tags: a space or
  // newline added on one side changes the hash, and the browser refuses the script. form-action,
  // frame-ancestors and base-uri are named because default-src does not cover them.
  res.set("Content-Security-Policy",
          cat("default-src 'none'; style-src 'unsafe-inline'; ",
              script.empty() ? std::string() : cat("script-src ", script_hash_source(script), "; "),
              "form-action 'self'; frame-ancestors 'none'; base-uri 'none'"));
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

// An HTTP date (RFC 9110) for Last-Modified.
std::string http_date(std::time_t when) {
  std::tm tm{};
  gmtime_r(&when, &tm);
  // The fixed form takes 29 characters and a null, which fits. %a and %b follow the process
  // locale, so the English names HTTP asks for rely on the C locale for time.
  char text[40];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

}  // namespace

Response make_response(const Request& req, http::status status, std::string body,
                       std::string_view content_type) {
  // The version goes in first because keep_alive chooses its Connection header by it, and
  // prepare_payload comes last because it takes Content-Length from the finished body.
  Response res{status, req.version()};
  res.set(http::field::server, "quenvale-dispatch");
  res.set(http::field::content_type, content_type);
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

namespace {

// The routes whose answers need the shared state: pairing codes, rate limits, the store.
enum class StateRoute { kNone, kPairStart, kPairPoll, kProfile, kApproval };

StateRoute state_route(std::string_view path) {
  if (path == "/api/radio/pair/start") return StateRoute::kPairStart;
  if (path == "/api/radio/pair/poll") return StateRoute::kPairPoll;
  if (path == "/api/radio/profile") return StateRoute::kProfile;
  if (path == "/radio/pair") return StateRoute::kApproval;
  return StateRoute::kNone;
}

}  // namespace

// Returns nullopt for the routes that need shared state, which handle then serves; every other
// request gets its answer here, without a rate limit or the store. handle relies on this when it
// leaves kNone unanswered.
std::optional<Answer> Api::answer_alone(const Request& req) const {
  std::string_view target(req.target().data(), req.target().size());
  std::string_view path = target_path(target);
  bool api = path.starts_with("/api/");
  // A CORS preflight is answered ahead of the route test, so one for /api/radio/pair/start ends
  // here and is not put to the pairing limits.
  if (api && req.method() == http::verb::options) {
    Response res = make_response(req, http::status::no_content, "", "text/plain");
    res.set(http::field::access_control_allow_origin, "*");
    res.set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
    res.set(http::field::access_control_allow_headers, "Content-Type, Accept");
    res.set(http::field::access_control_max_age, "600");
    return res;
  }
  if (state_route(path) != StateRoute::kNone) return std::nullopt;
  if (api) return json_error(req, http::status::not_found, "not_found");
  if (req.method() == http::verb::get || req.method() == http::verb::head) return static_file(req);
  return make_response(req, http::status::method_not_allowed, "method not allowed\n", "text/plain");
}

// A request is answered through reply once, either before this returns or later from a store
// completion. pair_start and approval_page return their response, while profile and approve take
// reply along because their answer may have to wait for the store.
void Api::handle(const Request& req, const Peer& peer, SteadyTime now, Reply reply) {
  if (auto answer = answer_alone(req)) {
    reply(std::move(*answer));
    return;
  }
  std::string_view target(req.target().data(), req.target().size());
  auto method_not_allowed = [&] {
    reply(json_error(req, http::status::method_not_allowed, "method"));
  };
  switch (state_route(target_path(target))) {
    case StateRoute::kPairStart:
      if (req.method() != http::verb::post) return method_not_allowed();
      reply(pair_start(req, peer, now));
      return;
    case StateRoute::kPairPoll:
      if (req.method() != http::verb::get) return method_not_allowed();
      pair_poll(req, peer, now, std::move(reply));
      return;
    case StateRoute::kProfile:
      if (req.method() != http::verb::post) return method_not_allowed();
      profile(req, std::move(reply));
      return;
    case StateRoute::kApproval:
      if (req.method() == http::verb::get) {
        reply(approval_page(req, now));
      } else if (req.method() == http::verb::post) {
        approve(req, peer, now, std::move(reply));
      } else {
        reply(html_page(req, http::status::method_not_allowed, "Not allowed", ""));
      }
      return;
    case StateRoute::kNone:  // answered above
      return;
  }
}

Response Api::pair_start(const Request& req, const Peer& peer, SteadyTime now) {
  // The narrower limit is asked first, so a client over its own limit does not reach the range's.
  // For IPv4, neighbours in one /24 have separate client limits and share the range limit; for
  // IPv6 both keys are the same /64.
  if (!limits_.pair_start.allow(peer.client, now)) return too_many(req);
  if (!limits_.pair_start_range.allow(peer.range, now)) return too_many(req);
  auto code = pairing_.start(peer.range, now);
  if (!code) return json_error(req, http::status::service_unavailable, "busy");
  return json_response(req, http::status::ok,
                       Json{{"code", *code}, {"expires_in", pairing_.lifetime().count()}});
}

void Api::pair_poll(const Request& req, const Peer& peer, SteadyTime now, Reply reply) {
  if (!limits_.poll.allow(peer.client, now)) return reply(too_many(req));
  std::string_view target(req.target().data(), req.target().size());
  auto code = query_param(target, "code");
  if (!code || code->empty()) return reply(json_error(req, http::status::bad_request, "no_code"));
  // The code is looked up just as sent, without the normalize_typed step that the approval form
  // applies to what a person typed.
  Pairing::Status status = pairing_.poll(*code, now);
  if (status.state == Pairing::State::kGone)
    return reply(json_error(req, http::status::not_found, "expired"));
  if (status.state == Pairing::State::kPending)
    return reply(json_response(req, http::status::ok, Json{{"status", "pending"}}));
  // Claimed: the device was stored by the approval, and its token goes out once.
  const Community& community = status.claim->community;
  // community_icon_url is present even without an icon, then as null; the profile answer leaves
  // its icon_url out instead.
  reply(json_response(
      req, http::status::ok,
      Json{{"status", "claimed"},
           {"token", status.claim->token},
           {"community", community.gid},
           {"community_name", community.name},
           {"community_icon_url", community.icon_url ? Json(*community.icon_url) : Json()}}));
}

// Keeps three outcomes apart: an error when the store fails, an empty optional when the token has
// no identity, and otherwise the profile. The channels are read before the identity is moved from,
// as the lookup needs its community id.
Result<std::optional<Profile>> load_profile(Store& store, const std::string& token) {
  auto identity = store.identity(token);
  if (!identity) return std::unexpected(identity.error());
  if (!*identity) return std::optional<Profile>{};
  auto channels = store.channels((*identity)->community.id);
  if (!channels) return std::unexpected(channels.error());
  return Profile{std::move(**identity), std::move(*channels)};
}

void Api::profile(const Request& req, Reply reply) {
  // With exceptions off, bad JSON comes back as a discarded value. The tests run left to right, so
  // body["token"] is read only from an object that has it.
  Json body = Json::parse(req.body(), nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("token") ||
      !body["token"].is_string())
    return reply(json_error(req, http::status::bad_request, "bad_request"));
  auto head = head_of(req);
  auto job = [token = body["token"].get<std::string>()](Store& store) {
    return load_profile(store, token);
  };
  auto done = [head, reply](Result<std::optional<Profile>> found) {
    if (!found) return reply(server_error(*head, found.error()));
    if (!*found) return reply(json_error(*head, http::status::unauthorized, "unauthorized"));
    // A radio has no use for a community without channels; none is ever paired to one, but a
    // data file from before that rule may hold such a device.
    if ((*found)->channels.empty())
      return reply(json_error(*head, http::status::service_unavailable, "no_channels"));
    const Community& community = (*found)->identity.community;
    Json list = Json::array();
    for (const auto& channel : (*found)->channels) list.push_back(channel_json(channel));
    Json community_json{{"gid", community.gid}, {"name", community.name}};
    if (community.icon_url) community_json["icon_url"] = *community.icon_url;
    reply(json_response(*head, http::status::ok,
                        Json{{"community", community_json},
                             {"channels", list},
                             {"rev", community.channels_rev},
                             {"callsign", (*found)->identity.unit.callsign}}));
  };
  // done took a copy of reply, so this one can still answer when run returns false and the job was
  // not accepted.
  if (!reads_.run(std::move(job), std::move(done))) reply(storage_busy(req));
}

Response Api::approval_page(const Request& req, SteadyTime now) {
  std::string_view target(req.target().data(), req.target().size());
  ApprovalForm form;
  form.code = query_param(target, "code").value_or("");
  form.pick = query_param(target, "pick").value_or("") == "1";
  if (!form.code.empty()) form.left = pairing_.time_left(normalize_typed(form.code), now);
  std::string body =
      "<p>Enter the unit key that your community's administrator gave you to pair the radio "
      "that shows this code.</p>";
  if (form.pick)
    body +=
        "<p>This radio is adding a further community: the unit key you enter decides which "
        "community it joins.</p>";
  body += approval_form_html(form);
  return html_page(req, http::status::ok, "Approve a radio", body, approval_countdown_script());
}

// Every answer that does not approve gives the form back as it was sent, with the code's time
// left as it is now and the field to change focused.
Response Api::refusal_page(const Request& req, http::status status, std::string_view title,
                           std::string_view reason_html, ApprovalForm form,
                           ApprovalForm::Focus focus) {
  // form is a copy, so setting focus and left leaves the caller's values alone. The clock is read
  // afresh because a refusal may come from a store completion, well after the request's own now.
  // reason_html is inserted unescaped; the callers pass fixed text.
  form.focus = focus;
  if (!form.code.empty())
    form.left = pairing_.time_left(normalize_typed(form.code), std::chrono::steady_clock::now());
  return html_page(req, status, title, cat(reason_html, approval_form_html(form)),
                   approval_countdown_script());
}

void Api::approve(const Request& req, const Peer& peer, SteadyTime now, Reply reply) {
  ApprovalForm typed;
  typed.code = form_param(req.body(), "code").value_or("");
  typed.key = form_param(req.body(), "key").value_or("");
  typed.pick = form_param(req.body(), "pick").value_or("") == "1";
  // Takes the request as an argument because it serves both the live request and, in the
  // completion, the saved header; typed is captured by value for the same reason.
  auto refused = [this, typed](const Request& r, http::status status, std::string_view title,
                               std::string_view reason_html, ApprovalForm::Focus focus) {
    return refusal_page(r, status, title, reason_html, typed, focus);
  };
  using Focus = ApprovalForm::Focus;
  if (!limits_.approve.allow(peer.client, now)) {
    Response res = refused(req, http::status::too_many_requests, "Too many attempts",
                           "<p>Too many attempts from your address. Wait a minute and try "
                           "again.</p>",
                           Focus::kNone);
    res.set(http::field::retry_after, "60");
    return reply(std::move(res));
  }
  if (typed.code.empty() || typed.key.empty())
    return reply(refused(req, http::status::bad_request, "Not approved",
                         "<p>Enter both the code and your unit key.</p>",
                         typed.code.empty() ? Focus::kCode : Focus::kKey));
  auto busy = [refused](const Request& r) {
    return retry_later(refused(r, http::status::service_unavailable, "Not approved",
                               "<p>The server is busy. Try again in a moment.</p>", Focus::kNone));
  };
  auto head = head_of(req);
  // The job gathers what the completion decides on: the unit for the key, the community's name and
  // whether it has channels. An unknown key is an empty optional and not an error. A failed
  // community lookup costs just the name, which is then empty on the final page.
  auto job = [key = typed.key](Store& store) -> Result<std::optional<Approver>> {
    auto unit = store.unit_by_key(key);
    if (!unit) return std::unexpected(unit.error());
    if (!*unit) return std::optional<Approver>{};
    auto channels = store.channels((*unit)->community_id);
    if (!channels) return std::unexpected(channels.error());
    auto community = store.community((*unit)->community_id);
    return Approver{std::move(**unit), community ? community->name : std::string(),
                    !channels->empty()};
  };
  // The completion captures this, so the Api has to outlive work it has queued. Its checks run
  // from key to channels to code: a wrong key or a community without channels is refused while the
  // code is still untouched and can be entered again.
  auto done = [this, head, busy, refused, reply, form = typed,
               typed_code = normalize_typed(typed.code)](Result<std::optional<Approver>> approver) {
    // Takes the place of the outer parameter of the same name, which must not be used here because
    // that request may be gone.
    const Request& req = *head;
    if (!approver) {
      std::cerr << "[dispatch] " << approver.error() << "\n";
      if (is_busy(approver.error())) return reply(busy(req));
      return reply(refused(req, http::status::internal_server_error, "Not approved",
                           "<p>The server could not check the key. Try again later.</p>",
                           Focus::kNone));
    }
    if (!*approver)
      return reply(refused(req, http::status::forbidden, "Not approved",
                           "<p>That unit key is not valid. Check it and try again.</p>",
                           Focus::kKey));
    if (!(*approver)->has_channels)
      return reply(refused(
          req, http::status::conflict, "Not approved",
          "<p>Your community has no radio channels yet, so a radio could not use it. Ask its "
          "administrator to add one, then enter the code again.</p>",
          Focus::kNone));
    // From kApproved on, the code is held for this request and has to be released if the device
    // cannot be stored. So this is the last check: the refusals above it have nothing to undo.
    switch (pairing_.approve(typed_code, std::chrono::steady_clock::now())) {
      case Pairing::Approval::kUnknown:
        // The form's own line says that this code is unknown or has run out.
        return reply(refused(req, http::status::not_found, "Not approved", "", Focus::kCode));
      case Pairing::Approval::kAlreadyApproved:
        return reply(refused(req, http::status::conflict, "Not approved",
                             "<p>That code has been approved already.</p>", Focus::kNone));
      case Pairing::Approval::kApproved:
        break;
    }
    store_pairing(head, typed_code, std::move(**approver), form, reply);
  };
  if (!writes_.run(std::move(job), std::move(done))) reply(busy(req));
}

// The page says "approved" only once the store holds the device: a pairing the store could
// not keep (a read-only or full disk) is reported as not done, and the code may be tried again.
void Api::store_pairing(const std::shared_ptr<const Request>& head, const std::string& code,
                        Approver approver, const ApprovalForm& typed, const Reply& reply) {
  std::string token = new_device_token();
  // One job adds the device and reads its identity back, because hand_over needs the device id and
  // community. The token is made outside the job since the store and the radio must get the same
  // one.
  auto job = [token, unit_id = approver.unit.id](Store& store) -> Result<std::optional<Identity>> {
    auto device = store.add_device(unit_id, token);
    if (!device) return std::unexpected(device.error());
    return store.identity(token);
  };
  // Undoes the approval: release comes before the page is built, so the time left is asked about a
  // code that can be approved again. It also runs when the queue refuses the job, with busy set to
  // true.
  auto not_stored = [this, head, code, typed, reply](bool busy) {
    pairing_.release(code);
    Response res = refusal_page(
        *head, busy ? http::status::service_unavailable : http::status::internal_server_error,
        "Not approved",
        busy ? "<p>The server is busy. Try again in a moment.</p>"
             : "<p>The server could not store the pairing, so the radio is not paired. Tell "
               "your community's administrator; the code stays valid for another try.</p>",
        typed, ApprovalForm::Focus::kNone);
    if (busy) res = retry_later(std::move(res));
    reply(std::move(res));
  };
  auto done = [this, head, code, token, not_stored, typed, reply,
               approver = std::move(approver)](Result<std::optional<Identity>> identity) {
    if (!identity || !*identity) {
      Error error = identity ? "store: a new device has no identity" : identity.error();
      std::cerr << "[dispatch] the pairing of " << approver.unit.callsign
                << " was not stored: " << error << "\n";
      return not_stored(is_busy(error));
    }
    const Identity& who = **identity;
    // The code can run out while the store is writing. The device is then already stored with a
    // token that no poll will deliver, so it is revoked.
    if (!pairing_.hand_over(code, {token, who.device_id, who.community})) {
      revoke_lapsed({who.device_id});
      // The form's own line says that the code has run out.
      return reply(refusal_page(*head, http::status::not_found, "Not approved", "", typed,
                                ApprovalForm::Focus::kCode));
    }
    reply(html_page(
        *head, http::status::ok, "Radio approved",
        cat("<p>The radio showing <span class=\"code\">", html_escape(code),
            "</span> is paired as <b>", html_escape(approver.unit.callsign), "</b> with ",
            html_escape(approver.community_name), ". It connects within a few seconds.</p>")));
  };
  // Nothing was stored, but the code is already approved in memory, so a plain busy answer would
  // leave it held; not_stored releases it first.
  if (!writes_.run(std::move(job), std::move(done))) not_stored(true);
}

void Api::revoke_lapsed(std::vector<int64_t> device_ids) {
  if (device_ids.empty()) return;
  // Nobody waits for this: the first failure ends the loop and is logged, and the return of run is
  // dropped. The list is copied into the job because it runs later.
  auto job = [device_ids](Store& store) -> Result<void> {
    for (int64_t id : device_ids) {
      if (auto r = store.revoke_device(id); !r) return r;
    }
    return {};
  };
  auto done = [](Result<void> revoked) {
    if (!revoked) std::cerr << "[dispatch] " << revoked.error() << "\n";
  };
  (void)writes_.run(std::move(job), std::move(done));
}

// Files are streamed from disk. Files under assets/ carry a content hash in their names and
// never change; the rest may, index.html on every release.
Answer Api::static_file(const Request& req) const {
  auto not_found = [&] {
    return make_response(req, http::status::not_found, "not found\n", "text/plain");
  };
  if (!web_root_) return not_found();
  std::string_view target(req.target().data(), req.target().size());
  // Decoded before the path is split, so that %2e%2e and %2F meet the checks below as .. and /.
  auto decoded = percent_decode(target_path(target));
  if (!decoded || decoded->empty() || decoded->front() != '/') return not_found();
  std::filesystem::path relative;
  std::string_view rest(*decoded);
  // Builds the path piece by piece: /a//./b gives a/b, while .. is refused outright, even in
  // /a/../b. No piece holds a slash, so /= appends; an absolute piece would replace what is there.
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
  // Compares whole path components, so the root /srv/web does not match /srv/web2/x as a string
  // prefix would. Reaching root.end() means that each component of the root was found in front.
  auto [mismatch, unused] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  (void)unused;
  if (mismatch != root.end()) return not_found();

  http::file_body::value_type body;
  boost::beast::error_code open_ec;
  body.open(real.c_str(), boost::beast::file_mode::scan, open_ec);
  // The size and time come from the open handle and not from the path, so the tag and dates
  // describe the very file that is streamed, even if the path is replaced meanwhile.
  struct stat info {};
  if (open_ec || ::fstat(body.file().native_handle(), &info) != 0) return not_found();
  // A file of 1024 bytes changed at second 90 and 7 nanoseconds gets the tag "1024-90.7", quotes
  // included.
  std::string etag =
      cat("\"", static_cast<int64_t>(info.st_size), "-", static_cast<int64_t>(info.st_mtim.tv_sec),
          ".", static_cast<int64_t>(info.st_mtim.tv_nsec), "\"");
  // The first component after the root. Something must follow assets, so a plain file of that name
  // at the top is not taken for a hashed one.
  auto inside = std::next(real.begin(), std::distance(root.begin(), root.end()));
  bool hashed = inside != real.end() && *inside == "assets" && std::next(inside) != real.end();
  // Generic because it fills both string and file responses. index.html is tested first, so it
  // gets no-cache even under assets/; no-cache lets a browser keep the page but makes it ask
  // again.
  auto headers = [&](auto& res) {
    res.set(http::field::server, "quenvale-dispatch");
    res.set(http::field::content_type, content_type_for(real));
    res.set(http::field::cache_control, real.filename() == "index.html" ? "no-cache"
                                        : hashed ? "public, max-age=31536000, immutable"
                                                 : "public, max-age=300");
    res.set(http::field::etag, etag);
    res.set(http::field::last_modified, http_date(info.st_mtim.tv_sec));
    res.set("X-Content-Type-Options", "nosniff");
    res.keep_alive(req.keep_alive());
  };
  // RFC 9110 13.1: If-None-Match (weak comparison, any tag of a list) decides when present;
  // else If-Modified-Since, to the second of the file's last change.
  auto if_none_match = req[http::field::if_none_match];
  auto if_modified_since = req[http::field::if_modified_since];
  bool unchanged = false;
  if (!if_none_match.empty()) {
    unchanged = none_match_fails(if_none_match, etag);
  } else if (!if_modified_since.empty()) {
    // A date that cannot be parsed leaves unchanged false, and the file is sent. The comparison is
    // in whole seconds, as the header has no fraction: a file changed at 90.7 s counts as
    // unchanged since 90.
    auto since = parse_http_date(if_modified_since);
    unchanged = since && static_cast<int64_t>(info.st_mtim.tv_sec) <= *since;
  }
  if (unchanged) {
    Response res{http::status::not_modified, req.version()};
    headers(res);
    res.erase(http::field::content_type);
    return res;
  }
  if (req.method() == http::verb::head) {
    Response res{http::status::ok, req.version()};
    headers(res);
    // Set by hand to the file's size: prepare_payload would count the empty body and announce 0.
    res.content_length(static_cast<std::uint64_t>(info.st_size));
    return res;
  }
  // The open file moves into the response, which reads it while sending. body is not to be used
  // from here on, so the headers rely on info and etag, taken earlier.
  FileResponse res{std::piecewise_construct, std::make_tuple(std::move(body)),
                   std::make_tuple(http::status::ok, req.version())};
  headers(res);
  res.prepare_payload();
  return res;
}

}  // namespace qv::dispatch
