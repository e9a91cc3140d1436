/*
 * Makes and checks the signed storage address an upload is sent to. upload_target writes the key,
 * expiry, size or max_size, type and signature into a path and query. verify_upload reads them
 * back, recomputes the signature with the same secret and compares the two. Both go through
 * signature(), so they always sign the same fields in the same order.
 */
#include "api/import/upload_address.hpp"

#include "crypto/secrets.hpp"

namespace skivra::server::api::import {
namespace {

std::string signature(const UploadGrant& grant, std::string_view secret) {
  // A limit signs differently from an exact size, so neither passes for the other.
  const std::string size = (grant.size_is_limit ? "<=" : "") + std::to_string(grant.size);
  // Method, key, size, type and expiry are all signed, so changing any of them breaks the
  // signature.
  return crypto::sign_values(
      secret, {"PUT", grant.key, size, grant.content_type, std::to_string(grant.expires_at)});
}

}  // namespace

std::string upload_target(const UploadGrant& grant, std::string_view secret) {
  return std::string(kStoragePrefix) + grant.key + "?expires=" + std::to_string(grant.expires_at) +
         (grant.size_is_limit ? "&max_size=" : "&size=") + std::to_string(grant.size) +
         "&type=" + http::percent_encode(grant.content_type) +
         "&signature=" + signature(grant, secret);
}

std::expected<UploadGrant, std::string_view> verify_upload(const http::Request& request,
                                                           std::string_view secret,
                                                           std::int64_t now) {
  const auto key = request.path_param("key");
  const auto expires = request.query_integer("expires");
  const auto exact = request.query_integer("size");
  const auto limit = request.query_integer("max_size");
  const auto type = request.query_param("type");
  const auto given = request.query_param("signature");
  // Exactly one of size and max_size must be present; both or neither is refused as a bad
  // signature.
  if (!key || !expires || exact.has_value() == limit.has_value() || !type || !given) {
    return std::unexpected(text::kBadSignature);
  }
  UploadGrant grant{std::string(*key), exact.value_or(limit.value_or(0)), *type, *expires,
                    limit.has_value()};
  if (grant.content_type.find('\n') != std::string::npos ||
      !crypto::equal_constant_time(*given, signature(grant, secret))) {
    return std::unexpected(text::kBadSignature);
  }
  // Checked after the signature, so an address is good until, but not at, its expires second.
  if (now >= grant.expires_at) return std::unexpected(text::kExpired);
  return grant;
}

}  // namespace skivra::server::api::import
