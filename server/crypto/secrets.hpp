#pragma once
// Random tokens, digests and password hashes. Everything secret that the
// server hands out or keeps goes through here, so the choice of primitives
// lives in one place.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "base/digest.hpp"

namespace skivra::server::crypto {

// Base64url and digests come from the base layer; the server spells them here
// with the rest of its secrets.
using Digest = base::Sha256;
using base::base64url;
using base::digest_bytes;
using base::pkce_challenge;
using base::sha256;

// Must run once before any other function here (libsodium's own set-up).
bool init();

// `bytes` raw random bytes from the system's secure generator.
std::string random_bytes(std::size_t bytes);
// The same, Base64url encoded.
std::string random_token(std::size_t bytes);

// A uniformly drawn decimal string of `digits` digits (leading zeros kept).
std::string random_digits(int digits);

// HMAC-SHA-256 of `message` under `key`, as raw bytes.
std::string hmac_sha256(std::string_view key, std::string_view message);

// The signature of a signed address: HMAC-SHA-256 under `key` of the
// values, one a line, Base64url. Callers refuse values that hold a line
// break, so no two lists of values sign the same text.
std::string sign_values(std::string_view key, std::initializer_list<std::string_view> values);

// Comparison whose duration depends only on the lengths.
bool equal_constant_time(std::string_view a, std::string_view b);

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
