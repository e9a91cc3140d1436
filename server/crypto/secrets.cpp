/*
 * Wraps OpenSSL's random generator and libsodium's HMAC-SHA-256 and Argon2id behind plain string
 * functions. Every random value passes through fill_random, which ends the process instead of
 * returning when RAND_bytes fails. random_token and random_digits are built on random_bytes.
 * sign_values joins its values with newlines and signs them with hmac_sha256. init has to succeed
 * before the libsodium calls are used. The password functions write and check libsodium's Argon2id
 * strings, which carry their own salt and cost, so no other state is kept.
 */
#include "crypto/secrets.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace skivra::server::crypto {
namespace {

// A secret drawn from a broken generator would be guessable; stopping is the
// only safe answer and OpenSSL practically never refuses.
void fill_random(unsigned char* out, std::size_t size) {
  // RAND_bytes takes an int length, so the size is cast. It returns 1 only on success. Any other
  // result means the buffer cannot be relied on as random, so the process stops here instead of
  // handing it out.
  if (RAND_bytes(out, static_cast<int>(size)) != 1) {
    std::fputs("skivra-server: secure random generator failed\n", stderr);
    std::abort();
  }
}

}  // namespace

// sodium_init returns 0 on the first success and 1 when already set up, and both count as success.
// Only a negative result is a failure.
bool init() { return sodium_init() >= 0; }

std::string random_bytes(std::size_t bytes) {
  // The string is used as a byte buffer of exactly `bytes` bytes, and it may hold NULs.
  std::string raw(bytes, '\0');
  fill_random(reinterpret_cast<unsigned char*>(raw.data()), raw.size());
  return raw;
}

std::string random_token(std::size_t bytes) {
  std::string raw = random_bytes(bytes);
  std::string token = base64url(raw);
  // The raw bytes are wiped once they are encoded, so only the Base64url text leaves. For 32 bytes
  // the token is 43 characters, as the tests check.
  OPENSSL_cleanse(raw.data(), raw.size());
  return token;
}

std::string random_digits(int digits) {
  std::string out;
  out.reserve(static_cast<std::size_t>(digits));
  while (static_cast<int>(out.size()) < digits) {
    unsigned char byte = 0;
    fill_random(&byte, 1);
    // Only bytes 0 to 249 are kept. 250 is a multiple of 10, so each digit owns 25 of the kept
    // values. Bytes 250 to 255 are drawn again, which is why the loop counts digits and not draws.
    // For example, byte 137 gives '7'.
    if (byte < 250) out.push_back(static_cast<char>('0' + byte % 10));  // no modulo bias
  }
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view message) {
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()),
                              key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                                message.size());
  std::string mac(crypto_auth_hmacsha256_BYTES, '\0');
  crypto_auth_hmacsha256_final(&state, reinterpret_cast<unsigned char*>(mac.data()));
  return mac;
}

std::string sign_values(std::string_view key, std::initializer_list<std::string_view> values) {
  std::string text;
  for (const std::string_view value : values) {
    // A newline goes before every value except the first, so {"a","b"} signs "a\nb". An empty list
    // signs the empty string.
    if (!text.empty()) text += '\n';
    text += value;
  }
  return base64url(hmac_sha256(key, text));
}

bool equal_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // CRYPTO_memcmp is skipped for empty views, whose data pointer may be null. Two empty views
  // compare equal.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

PasswordCost PasswordCost::interactive() {
  return {crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE, crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE};
}

PasswordCost PasswordCost::minimum() {
  return {crypto_pwhash_argon2id_OPSLIMIT_MIN, crypto_pwhash_argon2id_MEMLIMIT_MIN};
}

std::expected<std::string, std::string> hash_password(std::string_view password,
                                                      PasswordCost cost) {
  // STRBYTES bounds the encoded hash including its terminator. The returned string stops at the
  // first NUL.
  std::vector<char> out(crypto_pwhash_argon2id_STRBYTES, '\0');
  if (crypto_pwhash_argon2id_str(out.data(), password.data(), password.size(), cost.ops,
                                 cost.mem) != 0) {
    return std::unexpected("password hashing ran out of memory");
  }
  return std::string(out.data());
}

bool verify_password(std::string_view stored_hash, std::string_view password) {
  // A stored hash must fit in STRBYTES together with its NUL, so empty or oversized input is
  // refused before libsodium reads it. The copy supplies the terminator that a string_view lacks.
  if (stored_hash.empty() || stored_hash.size() >= crypto_pwhash_argon2id_STRBYTES) return false;
  std::string terminated(stored_hash);
  return crypto_pwhash_argon2id_str_verify(terminated.c_str(), password.data(), password.size()) ==
         0;
}

}  // namespace skivra::server::crypto
