#pragma once
// The Range header of a GET for a file of known size (RFC 9110 section 14).
// One range is served as 206; anything else the header may say (several
// ranges, another unit, a malformed value) is ignored and the whole file is
// sent, which the standard allows. A range that starts past the end is
// unsatisfiable (416).

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace skivra::server::http {

// Bytes first..last of the file, both included.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t length() const { return last - first + 1; }
  bool operator==(const ByteRange&) const = default;
};

struct WholeFile {
  bool operator==(const WholeFile&) const = default;
};
struct Unsatisfiable {
  bool operator==(const Unsatisfiable&) const = default;
};

using RangeChoice = std::variant<WholeFile, ByteRange, Unsatisfiable>;

// What to send for `header` (the Range value, if the request had one) of a
// file of `size` bytes.
RangeChoice choose_range(std::optional<std::string_view> header, std::uint64_t size);

}  // namespace skivra::server::http
