/* The fan-out floor: the least a relay can do on this machine. It accepts WebSocket
 * connections on loopback (any path, no authentication), answers every text frame with
 * {"type":"tuned"} so the bench's clients start, and writes each binary frame it receives,
 * framed once, to every other connection with one non-blocking write per socket on one thread.
 * A socket that cannot take the whole frame at once loses it. No protocol, queue or storage.
 *   floor   (prints "listening on 127.0.0.1:PORT" on standard error, runs until SIGTERM) */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

enum { MAX_CONN = 65536, BUF = 16384 };

typedef struct {
  int upgraded;
  size_t len;
  unsigned char buf[BUF];
} Conn;

static Conn* conns[MAX_CONN];
static int fds[MAX_CONN]; /* upgraded sockets, in no order */
static int nfds;
static volatile sig_atomic_t stop;

static void on_term(int sig) {
  (void)sig;
  stop = 1;
}

static void drop(int fd) {
  if (conns[fd] && conns[fd]->upgraded) {
    for (int i = 0; i < nfds; i++) {
      if (fds[i] == fd) {
        fds[i] = fds[--nfds];
        break;
      }
    }
  }
  free(conns[fd]);
  conns[fd] = NULL;
  close(fd);
}

static void send_all(int fd, const void* data, size_t n) {
  ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
  (void)w; /* a short or failed write loses the frame, as a slow listener loses audio */
}

/* Answers the upgrade request in c->buf once its header is complete; 0 while incomplete. */
static int handshake(int fd, Conn* c) {
  c->buf[c->len < BUF ? c->len : BUF - 1] = 0;
  char* end = strstr((char*)c->buf, "\r\n\r\n");
  if (!end) return c->len >= BUF - 1 ? -1 : 0;
  char* key = NULL;
  for (char* line = strstr((char*)c->buf, "\r\n"); line && line < end;
       line = strstr(line + 2, "\r\n")) {
    if (strncasecmp(line + 2, "Sec-WebSocket-Key:", 18) == 0) {
      key = line + 20;
      while (*key == ' ') key++;
      break;
    }
  }
  if (!key) return -1;
  size_t klen = strcspn(key, "\r ");
  char joined[128];
  if (klen > 64) return -1;
  snprintf(joined, sizeof joined, "%.*s258EAFA5-E914-47DA-95CA-C5AB0DC85B11", (int)klen, key);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1((unsigned char*)joined, strlen(joined), digest);
  char accept[64];
  EVP_EncodeBlock((unsigned char*)accept, digest, SHA_DIGEST_LENGTH);
  char reply[256];
  int n =
      snprintf(reply, sizeof reply,
               "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: %s\r\n\r\n",
               accept);
  send_all(fd, reply, (size_t)n);
  size_t used = (size_t)(end + 4 - (char*)c->buf);
  memmove(c->buf, c->buf + used, c->len - used);
  c->len -= used;
  c->upgraded = 1;
  fds[nfds++] = fd;
  return 1;
}

/* Handles every complete client frame in c->buf; -1 to close the connection. */
static int frames(int fd, Conn* c) {
  static const char tuned[] = "\x81\x10{\"type\":\"tuned\"}";
  static unsigned char out[BUF + 10];
  while (c->len >= 2) {
    unsigned char* b = c->buf;
    int opcode = b[0] & 0x0f;
    size_t len = b[1] & 0x7f, head = 2;
    if (len == 126) {
      if (c->len < 4) return 0;
      len = ((size_t)b[2] << 8) | b[3];
      head = 4;
    } else if (len == 127) {
      return -1; /* nothing the bench sends is that long */
    }
    if (!(b[1] & 0x80)) return -1; /* a client frame is masked */
    if (head + 4 + len > BUF) return -1;
    if (c->len < head + 4 + len) return 0;
    unsigned char* mask = b + head;
    unsigned char* payload = mask + 4;
    if (opcode == 0x8) return -1;
    if (opcode == 0x1) send_all(fd, tuned, sizeof tuned - 1);
    if (opcode == 0x2) {
      size_t h = 0;
      out[h++] = 0x82;
      if (len < 126) {
        out[h++] = (unsigned char)len;
      } else {
        out[h++] = 126;
        out[h++] = (unsigned char)(len >> 8);
        out[h++] = (unsigned char)len;
      }
      for (size_t i = 0; i < len; i++) out[h + i] = payload[i] ^ mask[i & 3];
      for (int i = 0; i < nfds; i++) {
        if (fds[i] != fd) send_all(fds[i], out, h + len);
      }
    }
    size_t used = head + 4 + len;
    memmove(c->buf, c->buf + used, c->len - used);
    c->len -= used;
  }
  return 0;
}

int main(void) {
  signal(SIGTERM, on_term);
  signal(SIGINT, on_term);
  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in addr = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  socklen_t alen = sizeof addr;
  if (bind(lfd, (struct sockaddr*)&addr, sizeof addr) || listen(lfd, 4096) ||
      getsockname(lfd, (struct sockaddr*)&addr, &alen)) {
    perror("floor");
    return 1;
  }
  fprintf(stderr, "listening on 127.0.0.1:%d\n", ntohs(addr.sin_port));
  int ep = epoll_create1(0);
  struct epoll_event ev = {.events = EPOLLIN, .data.fd = lfd};
  epoll_ctl(ep, EPOLL_CTL_ADD, lfd, &ev);
  struct epoll_event events[256];
  while (!stop) {
    int n = epoll_wait(ep, events, 256, 200);
    for (int i = 0; i < n; i++) {
      int fd = events[i].data.fd;
      if (fd == lfd) {
        int cfd;
        while ((cfd = accept4(lfd, NULL, NULL, SOCK_NONBLOCK)) >= 0) {
          if (cfd >= MAX_CONN) {
            close(cfd);
            continue;
          }
          setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          conns[cfd] = calloc(1, sizeof(Conn));
          struct epoll_event cev = {.events = EPOLLIN, .data.fd = cfd};
          epoll_ctl(ep, EPOLL_CTL_ADD, cfd, &cev);
        }
        continue;
      }
      Conn* c = conns[fd];
      if (!c) continue;
      ssize_t r = recv(fd, c->buf + c->len, BUF - 1 - c->len, 0);
      if (r <= 0) {
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        drop(fd);
        continue;
      }
      c->len += (size_t)r;
      int state = c->upgraded ? 0 : handshake(fd, c);
      if (state >= 0 && c->upgraded) state = frames(fd, c);
      if (state < 0) drop(fd);
    }
  }
  for (int fd = 0; fd < MAX_CONN; fd++) {
    if (conns[fd]) drop(fd);
  }
  close(lfd);
  close(ep);
  return 0;
}
