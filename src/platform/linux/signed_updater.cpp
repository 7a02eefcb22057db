/*
 * Finds a newer version of the program and puts it in place of the running executable. `check`
 * asks the endpoint and keeps the offered version, url and signature in `pending_`;
 * `download_and_install` needs such an offer, fetches its package, verifies the signature and only
 * then writes to disk. Both go through `fetch`, which blocks the calling thread. The mutex covers
 * `pending_` alone and is not held during requests.
 */
#include "platform/linux/signed_updater.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/linux/environment.h"
#include "platform/linux/minisign.h"

namespace qv::linux_shell {
namespace {

// Searches on after the inserted text, so a replacement that contains `what` is not expanded
// again: "a" to "aa" turns "aba" into "aabaa". `what` must not be empty, since an empty one
// matches at every position and the loop would not end.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.replace(at, what.size(), with);
    at += with.size();
  }
}

// Borrowed by the signal handler; it lives on the stack of `fetch`, which outlasts the blocking
// request. `cert` is null when the file could not be loaded, and then nothing is accepted.
struct TrustedLoopback {
  GTlsCertificate* cert;
};

// Accepts the loopback certificate given on the command line, for the loopback host alone.
gboolean accept_loopback(SoupMessage* message, GTlsCertificate* peer, GTlsCertificateFlags,
                         gpointer data) {
  auto* trusted = static_cast<TrustedLoopback*>(data);
  GUri* uri = soup_message_get_uri(message);
  const char* host = uri != nullptr ? g_uri_get_host(uri) : nullptr;
  return host != nullptr && std::strcmp(host, "127.0.0.1") == 0 && trusted->cert != nullptr &&
         g_tls_certificate_is_same(peer, trusted->cert);
}

}  // namespace

SignedUpdater::SignedUpdater(const shell::AppContext& context, const ShellOptions& options)
    : version_(context.version),
      public_key_(context.updater.public_key),
      trusted_cert_(options.trust_loopback_cert) {
  // Only the first endpoint is used.
  if (!context.updater.endpoints.empty()) endpoint_template_ = context.updater.endpoints.front();
#ifdef QV_E2E_HOOKS
  // Test builds only: the end-to-end suite runs its own update server and signing key.
  if (const char* e = std::getenv("QV_E2E_UPDATE_ENDPOINT")) endpoint_template_ = e;
  if (const char* k = std::getenv("QV_E2E_UPDATE_PUBLIC_KEY")) public_key_ = k;
#endif
  std::error_code ec;
  // Read once at the start: after an install the link would name the old, deleted file. On failure
  // the path stays empty, which `download_and_install` reports.
  executable_ = std::filesystem::read_symlink("/proc/self/exe", ec);
}

// With version 0.6.0, `/{{target}}/{{arch}}/{{current_version}}` becomes `/linux/x86_64/0.6.0`.
// Without a template the result is empty, which `check` takes as not configured.
std::string SignedUpdater::endpoint() const {
  if (endpoint_template_.empty()) return {};
  std::string url = endpoint_template_;
  replace_all(url, "{{target}}", "linux");
  replace_all(url, "{{arch}}", "x86_64");
  replace_all(url, "{{current_version}}", version_);
  return url;
}

// An HTTP status such as 404 is no error here, so callers must look at `status`. It is written
// only once a request has been tried.
shell::Result<std::string> SignedUpdater::fetch(const std::string& url, int* status) {
  if (!url.starts_with("https://")) return shell::error("refusing a non-https update url");
  // The 30 seconds limit a stalled connection, not the length of the whole download.
  SoupSession* session = soup_session_new_with_options("timeout", 30, nullptr);
  SoupMessage* message = soup_message_new("GET", url.c_str());
  if (message == nullptr) {
    g_object_unref(session);
    return shell::error("malformed update url " + url);
  }
  TrustedLoopback trusted{nullptr};
  if (!trusted_cert_.empty()) {
    trusted.cert = g_tls_certificate_new_from_file(trusted_cert_.c_str(), nullptr);
    g_signal_connect(message, "accept-certificate", G_CALLBACK(accept_loopback), &trusted);
  }
  GError* err = nullptr;
  GBytes* body = soup_session_send_and_read(session, message, nullptr, &err);
  *status = static_cast<int>(soup_message_get_status(message));
  g_object_unref(message);
  g_object_unref(session);
  if (trusted.cert != nullptr) g_object_unref(trusted.cert);
  if (body == nullptr) {
    std::string why = err != nullptr ? err->message : "no answer";
    if (err != nullptr) g_error_free(err);
    return shell::error("update request failed: " + why);
  }
  gsize size = 0;
  // An empty body may come with a null pointer, which std::string must not be given.
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
  std::string out(bytes != nullptr ? bytes : "", size);
  g_bytes_unref(body);
  return out;
}

shell::Result<std::string> SignedUpdater::check() {
  std::string url = endpoint();
  if (url.empty()) return shell::error("no update endpoint is configured");
  int status = 0;
  auto body = fetch(url, &status);
  if (!body) return shell::error(body.error());
  // Taken after the request, so a slow server does not block others who need `pending_`.
  std::lock_guard lock(mutex_);
  // Only a 204 clears an earlier offer; a failed check leaves it in place.
  if (status == 204) {
    pending_.reset();
    return std::string();
  }
  if (status != 200) return shell::error("the update server answered " + std::to_string(status));
  // Parses without exceptions: malformed text gives a discarded value, which is no object and so
  // ends in the error below.
  auto doc = nlohmann::json::parse(*body, nullptr, false);
  if (!doc.is_object() || !doc.contains("version") || !doc["version"].is_string() ||
      !doc.contains("url") || !doc["url"].is_string() || !doc.contains("signature") ||
      !doc["signature"].is_string()) {
    return shell::error("the update server's answer lacks version, url or signature");
  }
  pending_ = Pending{doc["version"], doc["url"], doc["signature"]};
  return pending_->version;
}

shell::Status SignedUpdater::download_and_install() {
  std::optional<Pending> pending;
  {
    std::lock_guard lock(mutex_);
    // Works on a copy, so a `check` running meanwhile cannot mix the url of one offer with the
    // signature of another.
    pending = pending_;
  }
  if (!pending) return shell::error("no update is pending: check for one first");
  int status = 0;
  auto package = fetch(pending->url, &status);
  if (!package) return shell::error(package.error());
  if (status != 200) return shell::error("the package download answered " + std::to_string(status));

  std::string signature = pending->signature;
  // The signature may be the plain minisign text, known by its first words, or that text in
  // base64.
  if (!signature.starts_with("untrusted comment:")) {
    auto decoded = decode_base64(signature);
    if (!decoded) return shell::error("update signature rejected: the signature is malformed");
    signature = *decoded;
  }
  auto key = decode_base64(public_key_);
  if (!key) return shell::error("update signature rejected: the configured key is malformed");
  auto bytes = std::span(reinterpret_cast<const uint8_t*>(package->data()), package->size());
  // Verifies the bytes in memory, the same ones that are written afterwards.
  if (auto verified = verify_minisign(bytes, signature, *key); !verified) {
    return shell::error("update signature rejected: " + verified.error());
  }
  if (executable_.empty()) return shell::error("cannot find the executable to replace");
  return replace_executable(executable_, *package);
}

shell::Status replace_executable(const std::filesystem::path& target, std::string_view bytes) {
  // The sibling sits in the target's folder because rename cannot cross file systems; `app` is
  // written as `app.update`.
  std::filesystem::path tmp = target;
  tmp += ".update";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  // Builds the message first, because close and unlink may change errno. It sees `fd` by
  // reference, so setting that to -1 prevents a second close.
  auto failed = [&](const char* what) {
    std::string text = std::string("cannot install the update: ") + what + " " + tmp.string() +
                       ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return shell::error(text);
  };
  if (fd < 0) return failed("open");
  size_t done = 0;
  // A write may take only part: of 10 bytes, 6 and then 4. An interrupted write is repeated, and
  // one that takes nothing counts as a failure, so the loop cannot spin.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failed("write");
    done += static_cast<size_t>(n);
  }
  // The mode given to open is cut by the umask and ignored for a leftover file, so it is set again
  // here.
  if (::fchmod(fd, 0755) != 0) return failed("chmod");
  // Must come before the rename, or a crash could leave the target's name on a file whose data
  // never reached the disk.
  if (::fsync(fd) != 0) return failed("fsync");
  // Linux gives up the descriptor even when close reports an error, so it must not be closed
  // again.
  if (::close(fd) != 0) {
    fd = -1;
    return failed("close");
  }
  fd = -1;
  // The running process keeps the old file open; the next start gets the new one.
  if (::rename(tmp.c_str(), target.c_str()) != 0) return failed("rename");
  return {};
}

}  // namespace qv::linux_shell
