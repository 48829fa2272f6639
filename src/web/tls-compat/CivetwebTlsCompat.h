#pragma once
// The shared library that lets Debian's CivetWeb 1.15 load OpenSSL 3 (see
// CivetwebTlsCompat.c). Calling this keeps it linked into the program.

extern "C" int VortanCivetwebTlsCompat(void);
