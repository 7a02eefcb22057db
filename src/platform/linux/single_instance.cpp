// The program's one running instance per user and configuration folder on Linux: a lock file held
// for the process's life (the kernel lets go of it however the process ends) and a socket beside
// it on which later starts ask the running instance to show itself. Both live in the user's
// runtime folder (XDG_RUNTIME_DIR, else a folder of the user's own under the temporary folder),
// named after the configuration folder, so that radios with their own folders (the tests'
// homes) do not stand in each other's way.
#include "shell/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <glib.h>

#include "shell/instance_key.h"
#include "shell/log.h"

namespace qv::linux_shell {
namespace {

namespace fs = std::filesystem;

// How long a later start keeps knocking: the running instance may be between taking its lock
// and opening its socket.
constexpr int kKnockAttempts = 30;
constexpr auto kKnockPause = std::chrono::milliseconds(100);

std::string system_error_text() {
  return std::strerror(errno);
}

// The user's runtime folder for the program: made when missing, and refused unless it is a
// folder of this user's alone (others must not stand in for the running instance).
shell::Result<fs::path> runtime_folder(std::string_view identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const fs::path dir =
      runtime != nullptr && runtime[0] == '/'
          ? fs::path(runtime) / identifier
          : fs::temp_directory_path() / (std::string(identifier) + "-" + std::to_string(getuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return shell::error("cannot make " + dir.string() + ": " + system_error_text());
  }
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) {
    return shell::error("cannot look at " + dir.string() + ": " + system_error_text());
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 077) != 0) {
    return shell::error(dir.string() + " is not a folder of this user's alone");
  }
  return dir;
}

// Asks the running instance to show itself: a connection to its socket is the request.
void knock(const sockaddr_un& address) {
  for (int attempt = 0; attempt < kKnockAttempts; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (connected) return;
    std::this_thread::sleep_for(kKnockPause);
  }
}

class InstanceLock final : public shell::SingleInstance {
 public:
  InstanceLock(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}
  ~InstanceLock() override;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Later starts only ever ask to be shown.
  void listen(std::function<void()> on_show, std::function<void()> on_quit) override;

 private:
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);

  int lock_fd_;
  int listen_fd_;
  unsigned watch_ = 0;
  std::function<void()> on_request_;
};

InstanceLock::~InstanceLock() {
  if (watch_ != 0) g_source_remove(watch_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  ::close(lock_fd_);
}

void InstanceLock::listen(std::function<void()> on_show, std::function<void()>) {
  on_request_ = std::move(on_show);
  if (listen_fd_ >= 0 && watch_ == 0)
    watch_ = g_unix_fd_add(listen_fd_, G_IO_IN, on_readable, this);
}

gboolean InstanceLock::on_readable(gint fd, GIOCondition, gpointer self) {
  bool asked = false;
  while (true) {
    int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) break;
    ::close(peer);
    asked = true;
  }
  auto* instance = static_cast<InstanceLock*>(self);
  if (asked && instance->on_request_) instance->on_request_();
  return G_SOURCE_CONTINUE;
}

}  // namespace

}  // namespace qv::linux_shell

namespace qv::shell {

Result<std::unique_ptr<SingleInstance>> claim_single_instance(
    std::string_view identifier, const std::filesystem::path& config_dir) {
  using namespace linux_shell;
  auto dir = runtime_folder(identifier);
  if (!dir) return shell::error(dir.error());
  const std::string key = shell::instance_key(config_dir);
  const fs::path lock_path = *dir / ("instance-" + key + ".lock");
  const fs::path socket_path = *dir / ("instance-" + key + ".sock");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.string().size() >= sizeof address.sun_path) {
    return shell::error(socket_path.string() + " is too long for a socket's name");
  }
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);

  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0)
    return shell::error("cannot open " + lock_path.string() + ": " + system_error_text());
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(lock_fd);
    if (err != EWOULDBLOCK) {
      return shell::error("cannot lock " + lock_path.string() + ": " + std::strerror(err));
    }
    knock(address);
    return nullptr;
  }

  // Holding the lock, any socket of that name was left by an instance that has ended.
  ::unlink(socket_path.c_str());
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd >= 0 &&
      (::bind(listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
       ::listen(listen_fd, 8) != 0)) {
    ::close(listen_fd);
    listen_fd = -1;
  }
  if (listen_fd < 0) {
    // Still the one instance; later starts just cannot bring it forward.
    shell::log_line("[app] later starts cannot ask this radio to show itself: " +
                    system_error_text());
  }
  return std::unique_ptr<SingleInstance>(new InstanceLock(lock_fd, listen_fd));
}

}  // namespace qv::shell
