// What unread file downloads may hold: each one being written keeps a socket send buffer full
// in the kernel, so only so many run at once, per address and in all, and each socket's send
// buffer is fixed instead of growing to the kernel's largest.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qv::dispatch {

struct DownloadCaps {
  std::size_t per_client = 8;  // a browser fetches six files at once
  std::size_t total = 256;
  int send_buffer = 128 * 1024;  // asked of the kernel, which doubles it
};

// Shared by the I/O threads.
class Downloads {
 public:
  explicit Downloads(DownloadCaps caps) : caps_(caps) {}
  // False when `client`, or the server, has as many downloads running as it may.
  bool take(const std::string& client) {
    std::lock_guard lock(mutex_);
    auto& count = per_client_[client];
    if (count >= caps_.per_client || total_ >= caps_.total) {
      if (count == 0) per_client_.erase(client);
      return false;
    }
    ++count;
    ++total_;
    return true;
  }
  void give(const std::string& client) {
    std::lock_guard lock(mutex_);
    auto it = per_client_.find(client);
    if (it == per_client_.end()) return;
    if (--it->second == 0) per_client_.erase(it);
    --total_;
  }
  const DownloadCaps& caps() const { return caps_; }

 private:
  DownloadCaps caps_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> per_client_;
  std::size_t total_ = 0;
};

}  // namespace qv::dispatch
