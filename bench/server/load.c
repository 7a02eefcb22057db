/* The fan-out load generator: one talker and N listeners over WebSocket on loopback, in C so
 * that the generator is never what the figures measure. The listeners are spread over
 * listener threads, each with an epoll set of its own; the talker sends a 65-byte audio frame
 * (kind 1, a sequence number, its send time) 50 times a second and asks for the floor again
 * now and then; every listener records each frame's delay from the send time carried in it
 * (one clock, one process). Prints one JSON line with the delays' percentiles, frames lost,
 * the relay's CPU over the talking phase, how long its threads waited for a CPU while
 * runnable (others' load shows there), and the generator's own CPU per thread.
 *   load PORT LISTENER_PATH TALKER_PATH LISTENERS SECONDS THREADS RELAY_PID
 * LISTENER_PATH may be @FILE: one path a line, each listener its own (a device holds one
 * session). */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "ws.h"

enum { BUF = 16384, FRAME = 65, MAX_THREADS = 64 };

typedef struct {
  int fd;
  int tuned;
  size_t len;
  unsigned char buf[BUF];
} Sock;

typedef struct {
  int index;
  Sock** socks;
  int count;
  float* delays;
  size_t ndelays, cap;
  double cpu_start, cpu_end;
  pthread_t thread;
} Worker;

static int port;
static atomic_int tuned_count;
static atomic_int phase; /* 0 connecting, 1 talking, 2 stop */

static double mono_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static double thread_cpu_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

static double proc_cpu_s(int pid) {
  char path[64], text[1024];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = 0;
  char* p = strrchr(text, ')');
  if (!p) return 0;
  unsigned long utime = 0, stime = 0;
  /* after ") ": state and fields 4..13, then utime and stime */
  if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
    return 0;
  return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

/* Seconds the relay's threads have waited for a CPU while runnable, all threads summed. */
static double proc_wait_s(int pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task", pid);
  DIR* dir = opendir(path);
  if (!dir) return 0;
  double total = 0;
  struct dirent* entry;
  while ((entry = readdir(dir))) {
    if (entry->d_name[0] == '.') continue;
    char file[320];
    snprintf(file, sizeof file, "/proc/%d/task/%s/schedstat", pid, entry->d_name);
    FILE* f = fopen(file, "r");
    if (!f) continue;
    unsigned long long run = 0, wait = 0;
    if (fscanf(f, "%llu %llu", &run, &wait) == 2) total += (double)wait / 1e9;
    fclose(f);
  }
  closedir(dir);
  return total;
}

/* Connects and upgrades; what the server sent after its answer stays in s->buf. */
static Sock* open_socket(const char* path) {
  Sock* s = calloc(1, sizeof(Sock));
  s->fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s->fd, (struct sockaddr*)&addr, sizeof addr)) die("connect");
  int one = 1;
  setsockopt(s->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  send_upgrade(s->fd, path, port);
  for (;;) {
    ssize_t r = recv(s->fd, s->buf + s->len, BUF - 1 - s->len, 0);
    if (r <= 0) die("handshake");
    s->len += (size_t)r;
    s->buf[s->len] = 0;
    char* end = strstr((char*)s->buf, "\r\n\r\n");
    if (!end) continue;
    if (strncmp((char*)s->buf, "HTTP/1.1 101", 12) != 0) {
      fprintf(stderr, "load: upgrade refused: %.*s\n", (int)(end - (char*)s->buf), s->buf);
      exit(1);
    }
    size_t used = (size_t)(end + 4 - (char*)s->buf);
    memmove(s->buf, s->buf + used, s->len - used);
    s->len -= used;
    return s;
  }
}

/* Handles every complete server frame in s->buf. */
static void frames(Worker* w, Sock* s, double now) {
  size_t at = 0;
  for (;;) {
    unsigned char* b = s->buf + at;
    int opcode;
    size_t len, head;
    if (!frame_header(b, s->len - at, &opcode, &len, &head)) break;
    if (head + len > BUF - 1) {
      fprintf(stderr, "load: a frame of %zu bytes\n", len);
      exit(1);
    }
    if (s->len - at < head + len) break;
    unsigned char* payload = b + head;
    if (opcode == 2 && len == FRAME && payload[0] == 1) {
      uint64_t bits = 0;
      for (int i = 0; i < 8; i++) bits = (bits << 8) | payload[5 + i];
      double sent;
      memcpy(&sent, &bits, sizeof sent);
      if (w->ndelays < w->cap) w->delays[w->ndelays++] = (float)(now - sent);
    } else if (opcode == 1 && !s->tuned && memmem(payload, len, "\"tuned\"", 7)) {
      s->tuned = 1;
      atomic_fetch_add(&tuned_count, 1);
    }
    at += head + len;
  }
  memmove(s->buf, s->buf + at, s->len - at);
  s->len -= at;
}

static void* listen_thread(void* arg) {
  Worker* w = arg;
  int ep = epoll_create1(0);
  for (int i = 0; i < w->count; i++) {
    struct epoll_event ev = {.events = EPOLLIN, .data.ptr = w->socks[i]};
    if (epoll_ctl(ep, EPOLL_CTL_ADD, w->socks[i]->fd, &ev)) die("epoll_ctl");
    frames(w, w->socks[i], mono_ms()); /* what came with the upgrade answer */
  }
  int marked = 0;
  struct epoll_event events[256];
  while (atomic_load(&phase) < 2) {
    if (!marked && atomic_load(&phase) == 1) {
      w->cpu_start = thread_cpu_s();
      marked = 1;
    }
    int n = epoll_wait(ep, events, 256, 20);
    double now = mono_ms();
    for (int i = 0; i < n; i++) {
      Sock* s = events[i].data.ptr;
      ssize_t r = recv(s->fd, s->buf + s->len, BUF - 1 - s->len, MSG_DONTWAIT);
      if (r == 0) {
        fprintf(stderr, "load: a listener was closed by the relay\n");
        epoll_ctl(ep, EPOLL_CTL_DEL, s->fd, NULL);
        continue;
      }
      if (r < 0) continue;
      s->len += (size_t)r;
      frames(w, s, now);
    }
  }
  w->cpu_end = thread_cpu_s();
  if (!marked) w->cpu_start = w->cpu_end;
  close(ep);
  return NULL;
}

static int by_value(const void* a, const void* b) {
  float x = *(const float*)a, y = *(const float*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc != 8) {
    fprintf(stderr, "usage: load PORT LISTENER_PATH TALKER_PATH LISTENERS SECONDS THREADS PID\n");
    return 2;
  }
  port = atoi(argv[1]);
  /* "@FILE": one path a line, a token for each listener */
  const char* listener_path = argv[2];
  const char* talker_path = argv[3];
  int n = atoi(argv[4]);
  int seconds = atoi(argv[5]);
  int nthreads = atoi(argv[6]);
  int relay = atoi(argv[7]);
  if (nthreads < 1 || nthreads > MAX_THREADS) nthreads = 1;
  int frames_total = seconds * 50;
  static const char tune[] = "{\"type\":\"tune\",\"data\":{\"freq\":\"106900\"}}";
  static const char tx_start[] = "{\"type\":\"tx_start\",\"data\":{\"emergency\":false}}";

  Worker workers[MAX_THREADS] = {0};
  for (int t = 0; t < nthreads; t++) {
    workers[t].index = t;
    workers[t].socks = calloc((size_t)n / (size_t)nthreads + 1, sizeof(Sock*));
  }
  char** listener_paths = read_paths(listener_path, n);
  for (int i = 0; i < n; i++) {
    Sock* s = open_socket(listener_paths[i]);
    send_text(s->fd, tune);
    Worker* w = &workers[i % nthreads];
    w->socks[w->count++] = s;
  }
  for (int t = 0; t < nthreads; t++) {
    Worker* w = &workers[t];
    w->cap = (size_t)w->count * (size_t)frames_total + 16;
    w->delays = malloc(w->cap * sizeof(float));
    pthread_create(&w->thread, NULL, listen_thread, w);
  }
  double waited = mono_ms();
  while (atomic_load(&tuned_count) < n) {
    if (mono_ms() - waited > 30000) {
      fprintf(stderr, "load: only %d of %d listeners tuned\n", atomic_load(&tuned_count), n);
      return 1;
    }
    usleep(5000);
  }

  Sock* talker = open_socket(talker_path);
  send_text(talker->fd, tune);
  usleep(100000);
  send_text(talker->fd, tx_start);
  usleep(50000);

  double cpu_before = proc_cpu_s(relay);
  double wait_before = proc_wait_s(relay);
  double talker_cpu = thread_cpu_s();
  atomic_store(&phase, 1);
  double started = mono_ms();
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  unsigned char packet[FRAME] = {0};
  packet[0] = 1;
  char sink[4096];
  for (int seq = 0; seq < frames_total; seq++) {
    if (seq > 0 && seq % 40 == 0) send_text(talker->fd, tx_start);
    double now = mono_ms();
    uint64_t bits;
    memcpy(&bits, &now, sizeof bits);
    packet[1] = (unsigned char)(seq >> 24);
    packet[2] = (unsigned char)(seq >> 16);
    packet[3] = (unsigned char)(seq >> 8);
    packet[4] = (unsigned char)seq;
    for (int i = 0; i < 8; i++) packet[5 + i] = (unsigned char)(bits >> (56 - 8 * i));
    send_frame(talker->fd, 2, packet, FRAME);
    /* The talker only drains what it is sent, so that its socket never fills. */
    while (recv(talker->fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    next.tv_nsec += 20 * 1000000;
    if (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      next.tv_sec++;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
  }
  usleep(300000);
  double wall = (mono_ms() - started) / 1e3;
  double cpu_after = proc_cpu_s(relay);
  double wait_after = proc_wait_s(relay);
  talker_cpu = thread_cpu_s() - talker_cpu;
  atomic_store(&phase, 2);
  double load_total = talker_cpu, busiest = talker_cpu;
  size_t count = 0;
  for (int t = 0; t < nthreads; t++) {
    pthread_join(workers[t].thread, NULL);
    double used = workers[t].cpu_end - workers[t].cpu_start;
    load_total += used;
    if (used > busiest) busiest = used;
    count += workers[t].ndelays;
  }
  float* all = malloc((count + 1) * sizeof(float));
  size_t at = 0;
  for (int t = 0; t < nthreads; t++) {
    memcpy(all + at, workers[t].delays, workers[t].ndelays * sizeof(float));
    at += workers[t].ndelays;
  }
  qsort(all, count, sizeof(float), by_value);
#define PCT(p)                                                                                     \
  (count                                                                                           \
       ? all[(size_t)((p) / 100.0 * (double)count) < count ? (size_t)((p) / 100.0 * (double)count) \
                                                           : count - 1]                            \
       : -1.0)
  printf(
      "{\"p50\":%.3f,\"p99\":%.3f,\"p999\":%.3f,\"max\":%.3f,\"lost\":%ld,\"cpu\":%.1f,\"wait\":%."
      "1f,"
      "\"loadTotal\":%.1f,\"loadBusiest\":%.1f}\n",
      PCT(50), PCT(99), PCT(99.9), count ? all[count - 1] : -1.0,
      (long)frames_total * n - (long)count, (cpu_after - cpu_before) / wall * 100,
      (wait_after - wait_before) / wall * 100, load_total / wall * 100, busiest / wall * 100);
  return 0;
}
