/*
 * Gives the signed updater its Linux platform: a blocking HTTP GET over libsoup, and the
 * replacement of the running executable. make_updater passes both to it as one platform object.
 * install forwards the package bytes unchanged to replace_executable, so they must have been
 * verified before that call.
 */
#include "platform/linux/linux_updater.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shell/signed_updater.h"

#ifdef QV_E2E_HOOKS
#include "shell/update_test_overrides.h"
#endif

namespace qv::linux_shell {
namespace {

struct TrustedLoopback {
  GTlsCertificate* cert;
};

// Accepts the loopback certificate given on the command line, for the loopback host alone.
gboolean accept_loopback(SoupMessage* message, GTlsCertificate* peer, GTlsCertificateFlags,
                         gpointer data) {
  auto* trusted = static_cast<TrustedLoopback*>(data);
  // A FALSE answer leaves the certificate refused. The host is compared as text, so "localhost"
  // does not match.
  GUri* uri = soup_message_get_uri(message);
  const char* host = uri != nullptr ? g_uri_get_host(uri) : nullptr;
  return host != nullptr && std::strcmp(host, "127.0.0.1") == 0 && trusted->cert != nullptr &&
         g_tls_certificate_is_same(peer, trusted->cert);
}

class SoupUpdatePlatform final : public shell::UpdatePlatform {
 public:
  explicit SoupUpdatePlatform(std::string trusted_cert) : trusted_cert_(std::move(trusted_cert)) {
    std::error_code ec;
    // Read at construction because Linux appends " (deleted)" to this link once the file is
    // replaced. On failure the path stays empty and install reports it.
    executable_ = std::filesystem::read_symlink("/proc/self/exe", ec);
  }

  shell::Result<shell::HttpAnswer> get(const std::string& url) override {
    SoupSession* session = soup_session_new_with_options("timeout", 30, nullptr);
    SoupMessage* message = soup_message_new("GET", url.c_str());
    if (message == nullptr) {
      g_object_unref(session);
      return shell::error("malformed update url " + url);
    }
    TrustedLoopback trusted{nullptr};
    if (!trusted_cert_.empty()) {
      trusted.cert = g_tls_certificate_new_from_file(trusted_cert_.c_str(), nullptr);
      // The handler keeps a pointer to a local: the request is synchronous and the message is
      // released before this function returns.
      g_signal_connect(message, "accept-certificate", G_CALLBACK(accept_loopback), &trusted);
    }
    GError* err = nullptr;
    GBytes* body = soup_session_send_and_read(session, message, nullptr, &err);
    // Must be read before the message is released. A 404 comes back as an answer with that status,
    // not as an error.
    int status = static_cast<int>(soup_message_get_status(message));
    g_object_unref(message);
    g_object_unref(session);
    if (trusted.cert != nullptr) g_object_unref(trusted.cert);
    if (body == nullptr) {
      std::string why = err != nullptr ? err->message : "no answer";
      if (err != nullptr) g_error_free(err);
      return shell::error("update request failed: " + why);
    }
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
    shell::HttpAnswer answer{status, std::string(bytes != nullptr ? bytes : "", size)};
    g_bytes_unref(body);
    return answer;
  }

  shell::Status install(const shell::UpdateOffer&, std::string_view package) override {
    if (executable_.empty()) return shell::error("cannot find the executable to replace");
    return replace_executable(executable_, package);
  }

 private:
  std::string trusted_cert_;
  std::filesystem::path executable_;
};

}  // namespace

std::unique_ptr<shell::Updater> make_updater(const shell::AppContext& context,
                                             const ShellOptions& options) {
  auto settings = shell::updater_settings(context, "linux");
#ifdef QV_E2E_HOOKS
  shell::apply_update_test_overrides(settings);
#endif
  return std::make_unique<shell::SignedUpdater>(
      std::move(settings), std::make_unique<SoupUpdatePlatform>(options.trust_loopback_cert));
}

shell::Status replace_executable(const std::filesystem::path& target, std::string_view bytes) {
  // The new file sits beside the target because rename cannot cross file systems. Opening the
  // running executable for writing would fail with ETXTBSY.
  std::filesystem::path tmp = target;
  tmp += ".update";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  auto failed = [&](const char* what) {
    // The text is built first, as close and unlink can overwrite errno.
    std::string text = std::string("cannot install the update: ") + what + " " + tmp.string() +
                       ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return shell::error(text);
  };
  if (fd < 0) return failed("open");
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may be short: if 4 of 10 bytes are taken, the next pass sends 6 from offset 4.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failed("write");
    done += static_cast<size_t>(n);
  }
  // The mode given to open is cut by the umask (077 would leave 0700) and ignored for a leftover
  // file.
  if (::fchmod(fd, 0755) != 0) return failed("chmod");
  if (::fsync(fd) != 0) return failed("fsync");
  if (::close(fd) != 0) {
    // The descriptor is gone even when close fails, so failed, which sees fd by reference, must
    // not close it again.
    fd = -1;
    return failed("close");
  }
  fd = -1;
  // The swap is atomic: the path names either the old file or the complete new one, and the
  // running process keeps the old one.
  if (::rename(tmp.c_str(), target.c_str()) != 0) return failed("rename");
  return {};
}

}  // namespace qv::linux_shell
