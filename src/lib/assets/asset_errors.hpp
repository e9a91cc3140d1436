// Every text the asset module reports, in one place.
#pragma once

#include <string_view>

namespace skivra::assets::errors {

// Opening a packed table.
inline constexpr std::string_view kTruncated = "asset table is truncated";
// Checked only after the blob is known to hold a full header, so a too-short blob reports
// kTruncated instead.
inline constexpr std::string_view kBadMagic = "not an asset table (bad magic)";
inline constexpr std::string_view kBadVersion = "unsupported asset table version";
// open reports this when the reserved word is nonzero, when exactly one of the entry and bucket
// counts is zero, or when there are more buckets than entries.
inline constexpr std::string_view kBadHeader = "asset table header is inconsistent";
// Also used when the section offsets plus the data size do not add up to the blob size.
inline constexpr std::string_view kBadSize = "asset table size does not match its header";
// Covers a slot whose data range leaves the data area or whose raw length exceeds
// format::kMaxEntrySize.
inline constexpr std::string_view kBadSlot = "asset table entry points outside the table";
// An empty key, a key reaching past the key area, or a key not starting with "/".
inline constexpr std::string_view kBadKey = "asset table key is malformed";
// Also used for a bucket displacement that is not below the entry count.
inline constexpr std::string_view kBadIndex = "asset table index does not match its keys";
// A slot index out of range, a slot listed twice, or keys not in strictly ascending byte order.
inline constexpr std::string_view kBadOrder = "asset table key order is damaged";

// Reading an entry.
inline constexpr std::string_view kNotFound = "no such asset";
inline constexpr std::string_view kDecoderUnavailable = "cannot create a Brotli decoder";
inline constexpr std::string_view kCorruptEntry = "asset data is corrupt";
// Reaches clients as a 500 body after kServerError.
inline constexpr std::string_view kSizeMismatch = "asset data does not have its recorded size";

// Packing a table.
inline constexpr std::string_view kDuplicateKey = "duplicate asset key: ";
inline constexpr std::string_view kInvalidKey = "asset key must start with \"/\": ";
inline constexpr std::string_view kTooLarge = "asset is too large: ";
inline constexpr std::string_view kTooManyEntries = "too many assets for one table";
inline constexpr std::string_view kCompressFailed = "Brotli compression failed: ";
inline constexpr std::string_view kNoPerfectHash = "could not build the perfect-hash index";

// Serving (response bodies).
inline constexpr std::string_view kBadRequestEncoding = "Bad Request: malformed percent-encoding";
// Tested on the decoded path, so an encoded "%00" ends up here too.
inline constexpr std::string_view kBadRequestNul = "Bad Request: the path contains a NUL byte";
// Only a whole decoded segment counts, so "/app..desktop" is not refused.
inline constexpr std::string_view kBadRequestDotDot = "Bad Request: the path contains \"..\"";
// Sent with status 414 when the path before query and fragment is longer than kMaxRequestPath.
inline constexpr std::string_view kUriTooLong = "URI Too Long";
inline constexpr std::string_view kNotFoundBody = "Not Found";
// serve_entry appends the decompression error text, giving for example "Internal Server Error:
// asset data does not have its recorded size".
inline constexpr std::string_view kServerError = "Internal Server Error: ";

}  // namespace skivra::assets::errors
