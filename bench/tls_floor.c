/* The least a start of `connect` could cost on the system's OpenSSL: a bare client that makes
 * COUNT TLS handshakes (certificate and name checked) to 127.0.0.1:PORT, one after the other on
 * one thread with one SSL_CTX, and sends nothing. latency_bench.py times it next to connect.
 *
 *   tls_floor PORT COUNT CA_FILE */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

static int fail(const char *what) {
  fprintf(stderr, "tls_floor: %s\n", what);
  ERR_print_errors_fp(stderr);
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 4) return fail("usage: tls_floor PORT COUNT CA_FILE");
  int port = atoi(argv[1]), count = atoi(argv[2]);
  if (port <= 0 || port > 65535 || count < 0) return fail("bad PORT or COUNT");
  SSL_CTX *ctx = NULL;
  for (int i = 0; i < count; i++) {
    if (ctx == NULL) {
      ctx = SSL_CTX_new(TLS_client_method());
      if (ctx == NULL || SSL_CTX_load_verify_locations(ctx, argv[3], NULL) != 1) {
        return fail("cannot load CA_FILE");
      }
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
    }
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || connect(s, (struct sockaddr *)&to, sizeof to) != 0) return fail("connect");
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, s);
    SSL_set1_host(ssl, "127.0.0.1");
    if (SSL_connect(ssl) != 1) return fail("handshake");
    SSL_free(ssl);
    close(s);
  }
  SSL_CTX_free(ctx);
  return 0;
}
