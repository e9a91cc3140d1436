#pragma once
// Signed upload addresses. The address itself is the permission to store one
// file: it names the media key, the exact size (or, for a recording whose
// size is not known in advance, the most it may be) and content type the
// caller declared and when it expires, signed with the server's upload key,
// so the storage route needs no session and trusts nothing it could not
// check.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace skivra::server::api::import {

inline constexpr std::string_view kStoragePrefix = "/storage/media/";

struct UploadGrant {
  std::string key;
  std::int64_t size = 0;
  std::string content_type;     // empty: any type (the decoder reads the content)
  std::int64_t expires_at = 0;  // epoch seconds
  bool size_is_limit = false;   // `size` is the most the body may be, not its size
};

// Path and query of the storage PUT for `grant`.
std::string upload_target(const UploadGrant& grant, std::string_view secret);

// The grant a storage request carries (its {key} path parameter and query),
// when the signature matches and it has not expired; otherwise the reason.
std::expected<UploadGrant, std::string_view> verify_upload(const http::Request& request,
                                                           std::string_view secret,
                                                           std::int64_t now);

namespace text {
inline constexpr std::string_view kBadSignature = "The upload address is not valid";
inline constexpr std::string_view kExpired = "The upload address has expired";
}  // namespace text

}  // namespace skivra::server::api::import
