/* The WebSocket client side the load generators share: the upgrade request, masked client
 * frames and the header of a server frame. Loopback only; frames sent are under 126 bytes. */
#pragma once
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

static void die(const char* what) {
  perror(what);
  exit(1);
}

/* Sends everything, waiting out a full socket (the frames are small). */
static void write_all(int fd, const void* data, size_t n) {
  const char* p = data;
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno == EPIPE || errno == ECONNRESET) return; /* the reader sees the end */
      die("send");
    }
    p += w;
    n -= (size_t)w;
  }
}

/* A masked client frame of one opcode. */
static void send_frame(int fd, int opcode, const void* payload, size_t len) {
  unsigned char out[256];
  static const unsigned char mask[4] = {0x37, 0xfa, 0x21, 0x3d};
  size_t h = 0;
  out[h++] = (unsigned char)(0x80 | opcode);
  out[h++] = (unsigned char)(0x80 | len);
  memcpy(out + h, mask, 4);
  h += 4;
  for (size_t i = 0; i < len; i++) out[h + i] = ((const unsigned char*)payload)[i] ^ mask[i & 3];
  write_all(fd, out, h + len);
}

static void send_text(int fd, const char* text) {
  send_frame(fd, 1, text, strlen(text));
}

static void send_upgrade(int fd, const char* path, int port) {
  char req[2048];
  int n = snprintf(req, sizeof req,
                   "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n",
                   path, port);
  write_all(fd, req, (size_t)n);
}

/* The header of the server frame at `b` (`avail` bytes there): 0 when it is not all there. */
static int frame_header(const unsigned char* b, size_t avail, int* opcode, size_t* len,
                        size_t* head) {
  if (avail < 2) return 0;
  *opcode = b[0] & 0x0f;
  *len = b[1] & 0x7f;
  *head = 2;
  if (*len == 126) {
    if (avail < 4) return 0;
    *len = ((size_t)b[2] << 8) | b[3];
    *head = 4;
  } else if (*len == 127) {
    if (avail < 10) return 0;
    *len = 0;
    for (int i = 0; i < 8; i++) *len = (*len << 8) | b[2 + i];
    *head = 10;
  }
  return 1;
}

/* One path per line of `file` (a token per radio), or `count` times `path` itself. */
static char** read_paths(const char* arg, int count) {
  char** paths = calloc((size_t)count, sizeof(char*));
  if (arg[0] != '@') {
    for (int i = 0; i < count; i++) paths[i] = (char*)arg;
    return paths;
  }
  FILE* f = fopen(arg + 1, "r");
  if (!f) die(arg + 1);
  char line[1024];
  for (int i = 0; i < count; i++) {
    if (!fgets(line, sizeof line, f)) {
      fprintf(stderr, "%s holds fewer than %d paths\n", arg + 1, count);
      exit(1);
    }
    line[strcspn(line, "\r\n")] = 0;
    paths[i] = strdup(line);
  }
  fclose(f);
  return paths;
}
