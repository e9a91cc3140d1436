#pragma once
// Random tokens, digests and password hashes. Everything secret that the
// server hands out or keeps goes through here, so the choice of primitives
// lives in one place.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace skivra::server::crypto {

using Digest = std::array<std::byte, 32>;

// Must run once before any other function here (libsodium's own set-up).
bool init();

// Base64url without padding (RFC 4648 section 5).
std::string base64url(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

// `bytes` raw random bytes from the system's secure generator.
std::string random_bytes(std::size_t bytes);
// The same, Base64url encoded.
std::string random_token(std::size_t bytes);

// A uniformly drawn decimal string of `digits` digits (leading zeros kept).
std::string random_digits(int digits);

Digest sha256(std::string_view data);
std::string digest_bytes(const Digest& digest);  // the 32 raw bytes as a string

// Comparison whose duration depends only on the lengths.
bool equal_constant_time(std::string_view a, std::string_view b);

// RFC 7636 S256: Base64url(SHA-256(verifier)).
std::string pkce_challenge(std::string_view verifier);

// Argon2id cost. `interactive` is the default; tests and benchmarks seeding
// many accounts use `minimum`, which is only acceptable for throwaway data.
struct PasswordCost {
  std::uint64_t ops;
  std::size_t mem;
  static PasswordCost interactive();
  static PasswordCost minimum();
};

std::expected<std::string, std::string> hash_password(std::string_view password, PasswordCost cost);
bool verify_password(std::string_view stored_hash, std::string_view password);

}  // namespace skivra::server::crypto
