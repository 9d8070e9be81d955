/* limit.c - the least a client can do to save a body: one GET, then 64 KiB blocks written
 * straight to the file (chunk sizes parsed in place, each chunk's data written from the block),
 * a plain body over plain TCP spliced from the socket into the file through a pipe of 1 MiB,
 * and over TLS SSL_read into the block. No checks beyond what it needs to get the bytes
 * right: it is the bench's floor, not a client.
 *
 *   limit URL FILE      (http://HOST:PORT/PATH or https://HOST:PORT/PATH; HOST resolves to
 *                        127.0.0.1 or is an IPv4 address; SSL_CERT_FILE names the authority) */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <ctype.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#define BLOCK (64 * 1024)

static char block[BLOCK];
static SSL* tls;
static int sock = -1;
static int file = -1;

static void Fail(const char* what) {
  perror(what);
  exit(1);
}

static long Receive(char* into, size_t size) {
  if (tls != NULL) {
    int got = SSL_read(tls, into, (int)size);
    if (got > 0) return got;
    int reason = SSL_get_error(tls, got);
    if (reason == SSL_ERROR_ZERO_RETURN || (reason == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) return 0;
    fprintf(stderr, "SSL_read failed\n");
    exit(1);
  }
  long got = recv(sock, into, size, 0);
  if (got < 0) Fail("recv");
  return got;
}

static void Save(const char* bytes, size_t n) {
  while (n > 0) {
    ssize_t written = write(file, bytes, n);
    if (written <= 0) Fail("write");
    bytes += written;
    n -= (size_t)written;
  }
}

/* The chunked coding over one block at a time: sizes, extensions and line ends skipped in
 * place, data written where it lies. Returns 1 once the last chunk's line has passed. */
enum { SIZE, EXTENSION, DATA, DATA_END };
static int state = SIZE;
static unsigned long long left;

static int Chunked(const char* p, size_t n) {
  const char* end = p + n;
  while (p < end) {
    if (state == DATA) {
      size_t span = (size_t)(end - p) < left ? (size_t)(end - p) : (size_t)left;
      Save(p, span);
      p += span;
      left -= span;
      if (left == 0) state = DATA_END;
      continue;
    }
    char c = *p++;
    if (state == DATA_END) {
      if (c == '\n') state = SIZE;
    } else if (c == '\n') {
      if (left == 0) return 1;
      state = DATA;
    } else if (state == SIZE && isxdigit((unsigned char)c)) {
      left = left * 16 + (unsigned long long)(isdigit((unsigned char)c) ? c - '0' : (c | 0x20) - 'a' + 10);
    } else {
      state = EXTENSION;
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: limit URL FILE\n");
    return 2;
  }
  int secure = strncmp(argv[1], "https://", 8) == 0;
  char host[256];
  int port = 0;
  const char* rest = strstr(argv[1], "://") + 3;
  const char* colon = strchr(rest, ':');
  const char* slash = strchr(rest, '/');
  if (colon == NULL || slash == NULL || colon > slash || (size_t)(colon - rest) >= sizeof host) return 2;
  memcpy(host, rest, (size_t)(colon - rest));
  host[colon - rest] = '\0';
  port = atoi(colon + 1);

  struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
  if (inet_pton(AF_INET, host, &address.sin_addr) != 1) address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sock = socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0 || connect(sock, (struct sockaddr*)&address, sizeof address) != 0) Fail("connect");
  if (secure) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    const char* authority = getenv("SSL_CERT_FILE");
    if (context == NULL || authority == NULL || SSL_CTX_load_verify_locations(context, authority, NULL) != 1) return 1;
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, NULL);
    tls = SSL_new(context);
    SSL_set_tlsext_host_name(tls, host);
    SSL_set1_host(tls, host);
    SSL_set_fd(tls, sock);
    if (SSL_connect(tls) != 1) {
      fprintf(stderr, "TLS handshake failed\n");
      return 1;
    }
  }
  char request[1024];
  int length = snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n\r\n", slash,
                        host, port);
  if (tls != NULL ? SSL_write(tls, request, length) != length : send(sock, request, (size_t)length, 0) != length)
    Fail("send");
  file = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (file < 0) Fail(argv[2]);

  /* The header: blocks until its empty line; what follows it is the body's start. */
  size_t have = 0;
  char* body = NULL;
  while (body == NULL) {
    long got = Receive(block + have, BLOCK - 1 - have);
    if (got <= 0) return 1;
    have += (size_t)got;
    block[have] = '\0';
    body = strstr(block, "\r\n\r\n");
  }
  body += 4;
  *(body - 2) = '\0';
  int chunked = strcasestr(block, "\ntransfer-encoding: chunked") != NULL;
  size_t first = have - (size_t)(body - block);

  if (chunked) {
    int done = Chunked(body, first);
    while (!done) {
      long got = Receive(block, BLOCK);
      if (got <= 0) return 1;
      done = Chunked(block, (size_t)got);
    }
  } else {
    Save(body, first);
    int pipes[2];
    if (tls == NULL && pipe(pipes) == 0) {
      /* The largest pipe an unprivileged process gets: a pass moves up to 1 MiB. */
      fcntl(pipes[1], F_SETPIPE_SZ, 1 << 20);
      int capacity = fcntl(pipes[1], F_GETPIPE_SZ);
      for (;;) {
        ssize_t moved = splice(sock, NULL, pipes[1], NULL, (size_t)capacity, SPLICE_F_MOVE);
        if (moved < 0) Fail("splice");
        if (moved == 0) break;
        while (moved > 0) {
          ssize_t out = splice(pipes[0], NULL, file, NULL, (size_t)moved, SPLICE_F_MOVE);
          if (out <= 0) Fail("splice");
          moved -= out;
        }
      }
    } else {
      for (long got; (got = Receive(block, BLOCK)) > 0;) Save(block, (size_t)got);
    }
  }
  if (close(file) != 0) Fail("close");
  return 0;
}
