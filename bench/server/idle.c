/* Idle radios for the dispatch-server bench: COUNT WebSocket connections on loopback, each with
 * its own token (one path a line in PATHS), each tuned to FREQ and then only reading: it
 * answers the server's WebSocket pings and counts a radio signed in at its first "ping"
 * message. A dropped radio connects again after the radio's own back-off (500, 1000, 2000,
 * 5000, 10000 ms, each varied by up to 30 %). Prints, with the wall clock in milliseconds:
 *   ready MS      every radio is signed in (the first time)
 *   down MS       the first radio dropped after that
 *   up MS         every radio is signed in again
 * and runs until SIGTERM. The sockets come from 127.0.x.y, 250 radios an address.
 *   idle PORT @PATHS COUNT FREQ */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "ws.h"

enum { BUF = 8192 };
enum State { WAITING, CONNECTING, UPGRADING, OPEN };

typedef struct {
  int fd;
  enum State state;
  int signed_in;
  int attempt;
  double retry_at; /* monotonic ms, while WAITING */
  size_t len;
  unsigned char buf[BUF];
} Radio;

static int port, count;
static char** paths;
static char tune[128];
static Radio* radios;
static int ep, signed_count, all_up_once, down_told;
static volatile sig_atomic_t stop;

static double mono_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static long long wall_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static void on_term(int sig) {
  (void)sig;
  stop = 1;
}

static double backoff_ms(int attempt) {
  static const double steps[] = {500, 1000, 2000, 5000, 10000};
  int last = 4;
  double step = steps[attempt < last ? attempt : last];
  double r = (double)rand() / ((double)RAND_MAX + 1);
  double a = attempt >= last ? r : 2 * r - 1;
  return step * (1 + a * 0.3);
}

static void start(Radio* r, int index) {
  r->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (r->fd < 0) die("socket");
  int one = 1;
  setsockopt(r->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(r->fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  struct sockaddr_in from = {.sin_family = AF_INET};
  from.sin_addr.s_addr =
      htonl(0x7f000000u | (uint32_t)(1 + index / 250 / 250) << 16 |
            (uint32_t)(1 + index / 250 % 250) << 8 | (uint32_t)(1 + index % 250));
  if (bind(r->fd, (struct sockaddr*)&from, sizeof from)) die("bind");
  struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  r->state = CONNECTING;
  r->len = 0;
  if (connect(r->fd, (struct sockaddr*)&to, sizeof to) && errno != EINPROGRESS) die("connect");
  struct epoll_event ev = {.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP, .data.u32 = (uint32_t)index};
  if (epoll_ctl(ep, EPOLL_CTL_ADD, r->fd, &ev)) die("epoll_ctl");
}

static void drop(Radio* r) {
  close(r->fd);
  r->fd = -1;
  if (r->signed_in) {
    r->signed_in = 0;
    signed_count--;
    if (all_up_once && !down_told) {
      printf("down %lld\n", wall_ms());
      fflush(stdout);
      down_told = 1;
    }
  }
  r->state = WAITING;
  r->retry_at = mono_ms() + backoff_ms(r->attempt++);
}

static void signed_in(Radio* r) {
  r->signed_in = 1;
  if (++signed_count < count) return;
  printf("%s %lld\n", all_up_once ? "up" : "ready", wall_ms());
  fflush(stdout);
  all_up_once = 1;
  down_told = 0;
}

/* Handles what the server sent; false when the radio dropped. */
static int readable(Radio* r) {
  for (;;) {
    ssize_t n = recv(r->fd, r->buf + r->len, BUF - 1 - r->len, 0);
    if (n == 0) return 0;
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    r->len += (size_t)n;
    if (r->state == UPGRADING) {
      r->buf[r->len] = 0;
      char* end = strstr((char*)r->buf, "\r\n\r\n");
      if (!end) continue;
      if (strncmp((char*)r->buf, "HTTP/1.1 101", 12) != 0) return 0; /* refused: try again */
      size_t used = (size_t)(end + 4 - (char*)r->buf);
      memmove(r->buf, r->buf + used, r->len - used);
      r->len -= used;
      r->state = OPEN;
      r->attempt = 0;
      send_text(r->fd, tune);
    }
    size_t at = 0;
    for (;;) {
      int opcode;
      size_t len, head;
      if (!frame_header(r->buf + at, r->len - at, &opcode, &len, &head)) break;
      if (head + len > BUF - 1) return 0;
      if (r->len - at < head + len) break;
      const unsigned char* payload = r->buf + at + head;
      if (opcode == 8) return 0;
      if (opcode == 9) send_frame(r->fd, 10, payload, len < 125 ? len : 125);
      if (opcode == 1 && !r->signed_in && memmem(payload, len, "\"ping\"", 6)) signed_in(r);
      at += head + len;
    }
    memmove(r->buf, r->buf + at, r->len - at);
    r->len -= at;
  }
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: idle PORT @PATHS COUNT FREQ\n");
    return 2;
  }
  port = atoi(argv[1]);
  count = atoi(argv[3]);
  paths = read_paths(argv[2], count);
  snprintf(tune, sizeof tune, "{\"type\":\"tune\",\"data\":{\"freq\":\"%s\"}}", argv[4]);
  struct rlimit files;
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  signal(SIGTERM, on_term);
  signal(SIGPIPE, SIG_IGN);
  srand((unsigned)getpid());
  ep = epoll_create1(0);
  radios = calloc((size_t)count, sizeof(Radio));
  /* Connect in waves so the first start is not a storm of its own. */
  double now = mono_ms();
  for (int i = 0; i < count; i++) {
    radios[i].fd = -1;
    radios[i].state = WAITING;
    radios[i].retry_at = now + i / 200;
  }
  struct epoll_event events[512];
  double last_scan = 0;
  while (!stop) {
    int n = epoll_wait(ep, events, 512, 5);
    for (int e = 0; e < n; e++) {
      Radio* r = &radios[events[e].data.u32];
      if (r->fd < 0) continue;
      if (r->state == CONNECTING) {
        int err = 0;
        socklen_t l = sizeof err;
        getsockopt(r->fd, SOL_SOCKET, SO_ERROR, &err, &l);
        if (err || (events[e].events & (EPOLLERR | EPOLLHUP))) {
          drop(r);
          continue;
        }
        struct epoll_event ev = {.events = EPOLLIN | EPOLLRDHUP, .data.u32 = events[e].data.u32};
        epoll_ctl(ep, EPOLL_CTL_MOD, r->fd, &ev);
        r->state = UPGRADING;
        send_upgrade(r->fd, paths[events[e].data.u32], port);
        continue;
      }
      if (!readable(r)) drop(r);
    }
    now = mono_ms();
    if (now - last_scan >= 5) {
      last_scan = now;
      for (int i = 0; i < count; i++) {
        if (radios[i].state == WAITING && radios[i].retry_at <= now) start(&radios[i], i);
      }
    }
  }
  return 0;
}
