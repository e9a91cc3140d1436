// SHA-256 over OpenSSL's EVP, and the PKCE S256 challenge both programs compute.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace skivra::base {

using Sha256 = std::array<std::byte, 32>;

// Throws std::runtime_error when OpenSSL refuses, which it does not in practice.
Sha256 sha256(std::string_view data);
// The 32 raw bytes as a string.
std::string digest_bytes(const Sha256& digest);

// RFC 7636 S256: Base64url(SHA-256(verifier)), 43 characters.
std::string pkce_challenge(std::string_view verifier);

}  // namespace skivra::base
