#include "fixing/digest.h"

#include <cstdint>

#include <sha2.h>

namespace fixing {

std::string digest_of(std::string_view bytes) {
    SHA2_CTX context;
    SHA256Init(&context);
    // libmd takes a length of size_t: a file of any size is one update.
    SHA256Update(&context, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256Final(digest, &context);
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
