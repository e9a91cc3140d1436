/*
 * Checks a notepad document tree before it is stored. document_problem checks the root object and
 * its members, then hands the content list to a Checker. The Checker walks nodes recursively
 * through node() and children(), counting every node it visits and tracking depth. Only after that
 * walk succeeds is the document serialised to measure its size. Each check returns the first
 * problem as a message, or nothing.
 */
#include "api/notepad/document.hpp"

#include <string_view>

namespace skivra::server::api::notepad {
namespace {

using nlohmann::json;

// The editor's attributes are plain values (a level, an alignment, an
// address); anything nested is not one of its documents.
bool valid_attrs(const json& value) {
  // Any member that is an object or array refuses the attrs; null, booleans, numbers and strings
  // pass.
  if (!value.is_object()) return false;
  for (const auto& [key, member] : value.items()) {
    if (member.is_structured()) return false;
  }
  return true;
}

bool valid_type(const json& value) {
  if (!value.is_string()) return false;
  const auto& name = value.get_ref<const std::string&>();
  // Type names are 1 to 64 bytes of ASCII letters, digits, underscores and hyphens; anything else,
  // such as angle brackets, is refused.
  if (name.empty() || name.size() > kMaxTypeBytes) return false;
  for (char c : name) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    if (!word) return false;
  }
  return true;
}

std::optional<std::string> marks_problem(const json& marks) {
  if (!marks.is_array()) return "marks must be a list";
  for (const json& mark : marks) {
    // A mark needs a valid type, may have attrs, and may have nothing else.
    if (!mark.is_object() || !mark.contains("type") || !valid_type(mark["type"])) {
      return "each mark must be an object with a type";
    }
    for (const auto& [key, value] : mark.items()) {
      if (key == "attrs") {
        if (!valid_attrs(value)) return "attrs must be an object of plain values";
      } else if (key != "type") {
        return "a mark has no member \"" + key + "\"";
      }
    }
  }
  return std::nullopt;
}

// One Checker serves a whole document: nodes_ accumulates across every call, so the node limit
// applies to the tree as a whole, not to each list.
class Checker {
 public:
  std::optional<std::string> node(const json& value, std::size_t depth) {
    // Depth is checked first, so recursion stops at kMaxDepth + 1 levels whatever the input.
    if (depth > kMaxDepth) return "the document is nested too deeply";
    // The count rises before the node is examined, so invalid values count too; with kMaxNodes at
    // 20,000 the 20,001st visit is refused.
    if (++nodes_ > kMaxNodes) return "the document has too many nodes";
    if (!value.is_object()) return "each node must be an object";
    if (!value.contains("type") || !valid_type(value["type"])) return "each node needs a type";
    const auto& type = value["type"].get_ref<const std::string&>();
    // The type doc is kept for the root alone.
    if (type == "doc") return "a document cannot hold another document";
    const bool text = type == "text";
    for (const auto& [key, member] : value.items()) {
      if (key == "type") continue;
      if (key == "text") {
        if (!text) return "only text nodes have text";
        if (!member.is_string() || member.get_ref<const std::string&>().empty()) {
          return "a text node's text must be a non-empty string";
        }
      } else if (key == "content") {
        if (text) return "a text node has no content";
        if (auto problem = children(member, depth)) return problem;
      } else if (key == "attrs") {
        if (!valid_attrs(member)) return "attrs must be an object of plain values";
      } else if (key == "marks") {
        if (auto problem = marks_problem(member)) return problem;
      } else {
        return "a node has no member \"" + key + "\"";
      }
    }
    // The member loop checks text only when it is present; this catches a text node that has none.
    if (text && !value.contains("text")) return "a text node's text must be a non-empty string";
    return std::nullopt;
  }

  std::optional<std::string> children(const json& content, std::size_t depth) {
    if (!content.is_array()) return "content must be a list of nodes";
    for (const json& child : content) {
      // Children sit one level below their parent.
      if (auto problem = node(child, depth + 1)) return problem;
    }
    return std::nullopt;
  }

 private:
  std::size_t nodes_ = 0;
};

}  // namespace

std::optional<std::string> document_problem(const json& document) {
  if (!document.is_object()) return "content must be a document object";
  if (!document.contains("type") || document["type"] != "doc") {
    return "content must be a document of type \"doc\"";
  }
  for (const auto& [key, value] : document.items()) {
    if (key != "type" && key != "content" && key != "attrs") {
      return "a document has no member \"" + key + "\"";
    }
    if (key == "attrs" && !valid_attrs(value)) return "attrs must be an object of plain values";
  }
  if (document.contains("content")) {
    // The walk stops at the depth bound, so the text is measured only
    // once writing it cannot recurse without end.
    Checker checker;
    // Top-level content starts at depth 0, so its nodes are at depth 1 and a leaf at depth 40 is
    // the deepest accepted.
    if (auto problem = checker.children(document["content"], 0)) return problem;
  }
  // The size is the length of the compact JSON text; exactly kMaxDocumentBytes still passes.
  if (document.dump().size() > kMaxDocumentBytes) {
    return "the notes are larger than " + std::to_string(kMaxDocumentBytes / 1024) + " KiB";
  }
  return std::nullopt;
}

}  // namespace skivra::server::api::notepad
