// The one failure value of every layer: a result or the text that says what
// went wrong. Modules name their texts as constants in one place.
#pragma once

#include <expected>
#include <string>

namespace skivra::base {

template <class T>
using Result = std::expected<T, std::string>;
using Status = Result<void>;

}  // namespace skivra::base
