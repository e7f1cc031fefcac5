#include "fixing/digest.h"

#include <nettle/sha2.h>

namespace fixing {

std::string digest_of(std::string_view bytes) {
    sha256_ctx context;
    sha256_init(&context);
    // Nettle takes a length of size_t: a file of any size is one update.
    sha256_update(&context, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * sizeof digest);
    for (const std::uint8_t b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

}  // namespace fixing
