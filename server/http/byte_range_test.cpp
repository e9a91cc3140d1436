/*
 * A table test of choose_range. Each case gives a header (or none), a file size and the expected
 * choice. The cases cover single ranges, open and suffix ranges, ends brought in to the file,
 * unsatisfiable starts and empty files. They also cover headers that are ignored and give the
 * whole file, including one that overflows 64 bits and one whose end is the largest 64-bit value.
 */
#include "http/byte_range.hpp"

#include <gtest/gtest.h>

#include <string>

namespace skivra::server::http {
namespace {

TEST(ByteRange, OneRangeIsServedAndEverythingElseGetsTheWholeFile) {
  struct Case {
    std::optional<std::string> header;
    std::uint64_t size;
    RangeChoice expected;
  };
  const Case cases[] = {
      {std::nullopt, 1000, WholeFile{}},
      {"bytes=0-0", 1000, ByteRange{0, 0}},  // the first byte
      {"bytes=100-199", 1000, ByteRange{100, 199}},
      {"bytes=500-", 1000, ByteRange{500, 999}},
      {"bytes=900-5000", 1000, ByteRange{900, 999}},  // the end is brought in
      {"bytes=999-999", 1000, ByteRange{999, 999}},
      {"bytes=-100", 1000, ByteRange{900, 999}},  // the last 100 bytes
      {"bytes=-5000", 1000, ByteRange{0, 999}},
      {"bytes= 10 - 20 ", 1000, ByteRange{10, 20}},
      {"Bytes=1-2", 1000, ByteRange{1, 2}},
      {"bytes=1000-", 1000, Unsatisfiable{}},  // past the end
      {"bytes=1000-1005", 1000, Unsatisfiable{}},
      {"bytes=-0", 1000, Unsatisfiable{}},
      {"bytes=0-", 0, Unsatisfiable{}},  // an empty file has no bytes to give
      {"bytes=-1", 0, Unsatisfiable{}},
      {std::nullopt, 0, WholeFile{}},
      // Not one well-formed byte range: ignored.
      {"bytes=5-2", 1000, WholeFile{}},
      {"bytes=0-1,5-6", 1000, WholeFile{}},
      {"items=0-1", 1000, WholeFile{}},
      {"bytes", 1000, WholeFile{}},
      {"bytes=abc", 1000, WholeFile{}},
      {"bytes=-", 1000, WholeFile{}},
      {"bytes=+1-2", 1000, WholeFile{}},
      {"bytes=1--2", 1000, WholeFile{}},
      {"bytes=18446744073709551616-", 1000, WholeFile{}},  // 2^64
      {"bytes=0-18446744073709551615", 1000, ByteRange{0, 999}},
  };
  for (const Case& c : cases) {
    // The views point into the case's own string, which lives for the whole loop.
    const auto header = c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
    EXPECT_EQ(choose_range(header, c.size), c.expected)
        << c.header.value_or("(none)") << " of " << c.size << " bytes";
  }
}

}  // namespace
}  // namespace skivra::server::http
