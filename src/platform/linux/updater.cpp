/*
 * Fetches update data over HTTP with libsoup and swaps the running program's file for a downloaded
 * one. make_updater hands a SoupUpdatePlatform to the shared SignedUpdater, which reaches the
 * network and the disk through its get and install. Each get blocks its caller, using a session of
 * its own and a TransferWatch that judges the answer's size and pace as it arrives. Installing
 * ends in replace_executable, which leaves the target untouched until its last step.
 */
#include "platform/linux/updater.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "shell/signed_updater.h"
#include "shell/transfer_watch.h"

#ifdef QV_E2E_HOOKS
#include "shell/update_test_overrides.h"
#endif

namespace qv::linux_shell {
namespace {

// Lives on the stack of get for one request. The certificate stays null when its file cannot be
// read, and accept_loopback then refuses.
struct TrustedLoopback {
  GTlsCertificate* cert;
};

// Accepts the loopback certificate given on the command line, for the loopback host alone.
gboolean accept_loopback(SoupMessage* message, GTlsCertificate* peer, GTlsCertificateFlags,
                         gpointer data) {
  auto* trusted = static_cast<TrustedLoopback*>(data);
  // The message's present address, which follows redirects, so a redirect to another host loses
  // the exception. The host is compared as text: "localhost" does not match.
  GUri* uri = soup_message_get_uri(message);
  const char* host = uri != nullptr ? g_uri_get_host(uri) : nullptr;
  return host != nullptr && std::strcmp(host, "127.0.0.1") == 0 && trusted->cert != nullptr &&
         g_tls_certificate_is_same(peer, trusted->cert);
}

// Takes ownership of `err` and frees it, so callers must not touch it afterwards.
std::string take_error(GError* err, const char* otherwise) {
  std::string why = err != nullptr ? err->message : otherwise;
  if (err != nullptr) g_error_free(err);
  return why;
}

// Sends `message` and reads its answer, held to `watch`'s limits as it comes in.
shell::Result<shell::HttpAnswer> read_answer(SoupSession* session, SoupMessage* message,
                                             shell::TransferWatch& watch) {
  GError* err = nullptr;
  GInputStream* stream = soup_session_send(session, message, nullptr, &err);
  if (stream == nullptr) return shell::error(take_error(err, "no answer"));
  // The HTTP status is passed on as it is; an error status is no failure here.
  shell::HttpAnswer answer{static_cast<int>(soup_message_get_status(message)), {}};
  SoupMessageHeaders* headers = soup_message_get_response_headers(message);
  shell::Status kept;
  // An announced length can be refused before any of the body is read, in which case the loop is
  // skipped. A chunked answer announces none and is judged only as its pieces come in.
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
    kept = watch.announced(
        static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers)));
  }
  char buffer[64 * 1024];
  while (kept) {
    gssize read = g_input_stream_read(stream, buffer, sizeof(buffer), nullptr, &err);
    if (read < 0) {
      // Must be asked before take_error, which frees the error.
      const bool timed_out = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
      std::string why = take_error(err, "the answer could not be read");
      kept = shell::error(timed_out ? watch.stalled() : why);
    } else if (read == 0) {
      kept = watch.finished();
      break;
    } else {
      kept = watch.take(answer.body, std::string_view(buffer, static_cast<size_t>(read)),
                        shell::TransferWatch::Clock::now());
    }
  }
  g_input_stream_close(stream, nullptr, nullptr);
  g_object_unref(stream);
  if (!kept) return shell::error(kept.error());
  return answer;
}

class SoupUpdatePlatform final : public shell::UpdatePlatform {
 public:
  explicit SoupUpdatePlatform(std::string trusted_cert) : trusted_cert_(std::move(trusted_cert)) {
    std::error_code ec;
    // Resolved at construction, because once the file has been replaced the link would read as the
    // old path marked deleted. On failure the path stays empty and install refuses.
    executable_ = std::filesystem::read_symlink("/proc/self/exe", ec);
  }

  shell::Result<shell::HttpAnswer> get(const std::string& url,
                                       const shell::TransferLimits& limits) override {
    using Clock = shell::TransferWatch::Clock;
    shell::TransferWatch watch(limits, Clock::now());
    // A read waits one stall window at most (whole seconds, as the session counts them).
    const auto window_s = std::chrono::ceil<std::chrono::seconds>(limits.stall_window).count();
    SoupSession* session = soup_session_new_with_options(
        "timeout", static_cast<guint>(std::max<long>(window_s, 1)), nullptr);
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
    auto answer = read_answer(session, message, watch);
    g_object_unref(message);
    g_object_unref(session);
    if (trusted.cert != nullptr) g_object_unref(trusted.cert);
    if (!answer) return shell::error("update request failed: " + answer.error());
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
                                             const shell::ShellOptions& options) {
  auto settings = shell::updater_settings(context, "linux");
#ifdef QV_E2E_HOOKS
  // Has to come before the settings are moved into the updater.
  shell::apply_update_test_overrides(settings);
#endif
  return std::make_unique<shell::SignedUpdater>(
      std::move(settings), std::make_unique<SoupUpdatePlatform>(options.trust_loopback_cert));
}

shell::Status replace_executable(const std::filesystem::path& target, std::string_view bytes) {
  std::filesystem::path tmp = target;
  // A sibling, such as "radio.update" beside "radio", stays on the same file system, which rename
  // needs to replace the target in one step.
  tmp += ".update";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  auto failed = [&](const char* what) {
    // The message is built first because close and unlink may change errno.
    std::string text = std::string("cannot install the update: ") + what + " " + tmp.string() +
                       ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return shell::error(text);
  };
  if (fd < 0) return failed("open");
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part: if 4096 of 10000 bytes go through, the next round starts at
    // offset 4096 with 5904 left.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failed("write");
    done += static_cast<size_t>(n);
  }
  // The mode given to open is cut by the umask (077 would leave 0700) and is ignored for a
  // leftover file, so it is set again here.
  if (::fchmod(fd, 0755) != 0) return failed("chmod");
  // Flushed before the rename, so that after a crash the target's name does not point to data that
  // never reached the disk.
  if (::fsync(fd) != 0) return failed("fsync");
  if (::close(fd) != 0) {
    // Linux releases the descriptor even when close fails; -1 keeps `failed` from closing a number
    // that another thread may have been given since.
    fd = -1;
    return failed("close");
  }
  fd = -1;
  // The running process keeps the old file's contents open, so the new program takes effect at the
  // next start.
  if (::rename(tmp.c_str(), target.c_str()) != 0) return failed("rename");
  return {};
}

}  // namespace qv::linux_shell
