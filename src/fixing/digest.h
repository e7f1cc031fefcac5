// The digests a fix in place records of what a file held and what it was
// given: SHA-256 (libmd), in lower-case hex, so that an undo can tell a
// file it may put back from one changed since.
#pragma once

#include <string>
#include <string_view>

namespace fixing {

// The SHA-256 of `bytes`, as 64 hex digits.
std::string digest_of(std::string_view bytes);

}  // namespace fixing
