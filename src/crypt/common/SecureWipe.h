#pragma once
// Wiping of key material. A plain memset before a buffer dies is a dead store
// the optimiser may drop; explicit_bzero is guaranteed to happen, so every
// buffer that held a key, a password or a derived value goes through here.

#include <string.h>

#include <cstddef>

inline void SecureWipe(void* data, size_t length) {
    if (data != nullptr && length > 0) {
        explicit_bzero(data, length);
    }
}

// Wipes a fixed-size local array or struct.
template <typename T>
inline void SecureWipeObject(T& object) {
    SecureWipe(&object, sizeof(object));
}
