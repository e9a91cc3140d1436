#include "api/import/upload_address.hpp"

#include <charconv>

#include "crypto/secrets.hpp"

namespace skivra::server::api::import {
namespace {

// Every signed value, each on its own line; none may hold a line break.
std::string signed_text(const UploadGrant& grant) {
  return "PUT\n" + grant.key + "\n" + (grant.size_is_limit ? "<=" : "") +
         std::to_string(grant.size) + "\n" + grant.content_type + "\n" +
         std::to_string(grant.expires_at);
}

std::string signature(const UploadGrant& grant, std::string_view secret) {
  return crypto::base64url(crypto::hmac_sha256(secret, signed_text(grant)));
}

std::optional<std::int64_t> integer(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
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
  const auto expires = integer(request.query_param("expires"));
  const auto exact = integer(request.query_param("size"));
  const auto limit = integer(request.query_param("max_size"));
  const auto type = request.query_param("type");
  const auto given = request.query_param("signature");
  if (!key || !expires || exact.has_value() == limit.has_value() || !type || !given) {
    return std::unexpected(text::kBadSignature);
  }
  UploadGrant grant{std::string(*key), exact.value_or(limit.value_or(0)), *type, *expires,
                    limit.has_value()};
  if (grant.content_type.find('\n') != std::string::npos ||
      !crypto::equal_constant_time(*given, signature(grant, secret))) {
    return std::unexpected(text::kBadSignature);
  }
  if (now >= grant.expires_at) return std::unexpected(text::kExpired);
  return grant;
}

}  // namespace skivra::server::api::import
