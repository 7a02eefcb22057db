#include "net/server.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/signal_set.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "net/common.h"
#include "net/home.h"
#include "net/io_thread.h"
#include "net/listener.h"
#include "net/tls.h"

namespace qv::dispatch {
namespace {

// Descriptors kept for the store, the log, the threads and the refusals being answered.
constexpr rlim_t kReservedFiles = 64;

}  // namespace

int serve(const ServeOptions& options) {
  pthread_setname_np(pthread_self(), "dispatch-home");
  beast::error_code ec;
  auto address = asio::ip::make_address(options.address, ec);
  if (ec) {
    std::cerr << "[dispatch] bad listen address " << options.address << "\n";
    return 2;
  }
  bool tls = options.tls_cert && options.tls_key;
  if (options.tls_cert.has_value() != options.tls_key.has_value()) {
    std::cerr << "[dispatch] give both --tls-cert and --tls-key\n";
    return 2;
  }
  if (!tls && !is_loopback(address)) {
    std::cerr << "[dispatch] plain HTTP is only served on loopback; give --tls-cert and "
                 "--tls-key to listen on "
              << options.address << "\n";
    return 2;
  }
  auto file = database_in(options.data_dir, options.create);
  if (!file) {
    std::cerr << "[dispatch] " << file.error() << "\n";
    return 1;
  }
  const std::string folder = file->parent_path().string();
  // One server per data folder: the lock goes with the process, however it ends.
  std::filesystem::path lock_file = file->parent_path() / "dispatch.lock";
  int lock = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) {
    std::cerr << "[dispatch] cannot write in the data folder " << folder << " (making "
              << lock_file.string() << ": " << std::strerror(errno) << ")\n";
    return 1;
  }
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    std::cerr << "[dispatch] another server is serving " << folder << " (it holds "
              << lock_file.string() << ")\n";
    return 1;
  }
  auto store = Store::open(*file);
  if (!store) {
    std::cerr << "[dispatch] " << store.error() << "\n";
    return 1;
  }
  if (store->read_only()) {
    std::cerr << "[dispatch] cannot write " << file->string()
              << ": the file or its folder is read-only for this user, and pairings, mutes and "
                 "emergencies are kept there\n";
    return 1;
  }
  // Reads go through a connection of their own, so they never wait behind a write (WAL).
  auto reader = Store::open(*file);
  if (!reader) {
    std::cerr << "[dispatch] " << reader.error() << "\n";
    return 1;
  }
  // Mutes and emergencies outlive a restart; read before the store moves to its thread.
  auto mutes = store->mutes();
  auto emergencies = store->emergencies();
  if (!mutes || !emergencies) {
    std::cerr << "[dispatch] " << (mutes ? emergencies.error() : mutes.error()) << "\n";
    return 1;
  }
  auto tokens = store->token_index();
  if (!tokens) {
    std::cerr << "[dispatch] " << tokens.error() << "\n";
    return 1;
  }

  // Every connection takes a descriptor: take all the system allows, and keep the
  // connection caps below it.
  ConnectionCaps caps = options.connections;
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    if (files.rlim_cur < files.rlim_max) {
      rlimit raised = files;
      raised.rlim_cur = files.rlim_max;
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
    }
    if (files.rlim_cur != RLIM_INFINITY) {
      std::size_t usable = files.rlim_cur > 2 * kReservedFiles
                               ? static_cast<std::size_t>(files.rlim_cur - kReservedFiles)
                               : static_cast<std::size_t>(files.rlim_cur / 2);
      // Sockets ended to make room hold their descriptors until their threads close them.
      caps.closing = std::min(caps.closing, usable / 8);
      caps.total = std::min(caps.total, usable - caps.closing);
    }
  }
  caps.unproven = std::max<std::size_t>(1, std::min(caps.unproven, caps.total / 2));
  std::cerr << "[dispatch] connections: at most " << caps.total << ", " << caps.per_client
            << " per address; " << caps.unproven << " not signed in, " << caps.unproven_per_client
            << " per address\n";

  // The I/O threads outlive the home thread's context and the radio state, so that whatever
  // still holds a connection when the server stops drops it while its socket's context is alive.
  std::size_t io_thread_count = options.io_threads;
  if (io_thread_count == 0)
    io_thread_count = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
  std::vector<std::unique_ptr<IoThread>> io_threads;
  for (std::size_t i = 0; i < io_thread_count; ++i)
    io_threads.push_back(std::make_unique<IoThread>(static_cast<int>(i + 1)));
  asio::io_context io(1);
  Home home(io, io_threads, std::move(*store), std::move(*reader), options, caps);
  home.hub.restore(*mutes, *emergencies);
  home.tokens = std::move(*tokens);
  if (tls) {
    auto ctx = make_tls(*options.tls_cert, *options.tls_key);
    if (!ctx) {
      std::cerr << "[dispatch] " << ctx.error() << "\n";
      return 1;
    }
    home.tls.emplace(std::move(*ctx));
  }

  tcp::acceptor acceptor(io);
  tcp::endpoint endpoint(address, options.port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::cerr << "[dispatch] cannot listen on " << options.address << ":" << options.port << ": "
              << ec.message() << "\n";
    return 1;
  }
  auto bound = acceptor.local_endpoint();
  std::string host = bound.address().is_v6() ? "[" + bound.address().to_string() + "]"
                                             : bound.address().to_string();
  std::make_shared<Listener>(home, std::move(acceptor))->run();
  home.start_timers();

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&io](beast::error_code, int) { io.stop(); });
  std::cerr << "[dispatch] listening on " << (tls ? "https://" : "http://") << host << ":"
            << bound.port() << "\n";
  io.run();
  for (auto& thread : io_threads) thread->stop();
  std::cerr << "[dispatch] stopped\n";
  return 0;
}

}  // namespace qv::dispatch
