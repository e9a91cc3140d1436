#pragma once
// What a stored notepad may be: the editor's document tree as JSON, within
// bounds. A tree is checked whole before anything is stored, so a malformed
// one is refused and the notes saved before stay as they were.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace skivra::server::api::notepad {

inline constexpr std::size_t kMaxDocumentBytes = 512 * 1024;  // as JSON text
inline constexpr std::size_t kMaxNodes = 20'000;              // marks not counted
inline constexpr std::size_t kMaxDepth = 40;                  // a list in a list in a ...
inline constexpr std::size_t kMaxTypeBytes = 64;

// Nothing when `document` is a tree the editor can open, else why not:
// {"type": "doc", "content": [nodes]}, each node {"type", "content"?,
// "attrs"?, "marks"?, "text"?}, where only text nodes have (non-empty) text
// and no content, and marks are {"type", "attrs"?}.
std::optional<std::string> document_problem(const nlohmann::json& document);

}  // namespace skivra::server::api::notepad
