#pragma once
// Lines of ordinary meeting talk from which the demo seed builds its
// transcripts; long meetings repeat them in a fixed pseudo-random order.

#include <span>
#include <string_view>

namespace skivra::server::seed {

std::span<const std::string_view> english_lines();
std::span<const std::string_view> chinese_lines();

}  // namespace skivra::server::seed
