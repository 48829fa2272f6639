/*
 * Lets Debian's CivetWeb 1.15 load OpenSSL 3.
 *
 * That library loads OpenSSL at run time by the names "libssl.so" and
 * "libcrypto.so" and looks up every function it uses, among them
 * SSL_get_peer_certificate, which OpenSSL 3 no longer exports (it became a
 * macro for SSL_get1_peer_certificate). One missing name fails the whole
 * load: without TLS the library reports no TLS feature and a TLS
 * connection calls a null function.
 *
 * This file is built as a shared library whose file and internal name are
 * "libssl.so", linked to the real libssl.so.3. The program loads it at
 * start, so CivetWeb's request for "libssl.so" is answered with it; every
 * other OpenSSL function is found in its dependency, the real library.
 */

#include <openssl/ssl.h>

#undef SSL_get_peer_certificate

/* Same reference counting as the old call: the caller frees the result. */
X509* SSL_get_peer_certificate(const SSL* ssl) { return SSL_get1_peer_certificate(ssl); }

/* Called by the web server before it sets up CivetWeb, so the linker keeps
 * this library in the program and it is loaded first. */
int VortanCivetwebTlsCompat(void) { return 1; }
