/*
 * Tests of document_problem. A tree with every kind of node the editor writes is accepted, and
 * each tree in a table of malformed ones is refused. The byte and node caps are probed exactly at
 * their limits and one past them. The helpers build docs, text nodes, paragraphs and nested block
 * quotes in shapes the checker accepts.
 */
#include "api/notepad/document.hpp"

#include <gtest/gtest.h>

namespace skivra::server::api::notepad {
namespace {

using nlohmann::json;

// The builders make well-formed nodes; the tests wrap or alter them so that each case breaks a
// single rule.
json doc(json content) { return {{"type", "doc"}, {"content", std::move(content)}}; }
json text(std::string words) { return {{"type", "text"}, {"text", std::move(words)}}; }
json paragraph(json content = json::array()) {
  return {{"type", "paragraph"}, {"content", std::move(content)}};
}

// Block quotes `depth` deep around a paragraph and its text: depth + 2
// levels of nodes below the doc.
json nested(std::size_t depth) {
  // With kMaxDepth at 40, nested(38) reaches the depth limit exactly and nested(39) goes one past
  // it.
  json node = paragraph({text("deep")});
  for (std::size_t i = 0; i < depth; ++i) {
    node = {{"type", "blockquote"}, {"content", json::array({node})}};
  }
  return doc({node});
}

TEST(NotepadDocument, TheEditorsDocumentsAreAccepted) {
  // The tree covers attrs with numbers, strings, booleans and a null, marks with and without
  // attrs, and a task list nested inside a task item.
  const json every_kind = doc({
      {{"type", "heading"},
       {"attrs", {{"level", 2}, {"textAlign", "center"}}},
       {"content", {text("Plan")}}},
      paragraph({text("plain "),
                 {{"type", "text"},
                  {"text", "bold link"},
                  {"marks",
                   {{{"type", "bold"}},
                    {{"type", "link"},
                     {"attrs", {{"href", "https://example.com"}, {"target", nullptr}}}}}}}}),
      {{"type", "taskList"},
       {"content",
        {{{"type", "taskItem"},
          {"attrs", {{"checked", true}}},
          {"content",
           {paragraph({text("outer")}),
            {{"type", "taskList"},
             {"content",
              {{{"type", "taskItem"},
                {"attrs", {{"checked", false}}},
                {"content", {paragraph({text("inner")})}}}}}}}}}}}},
      paragraph(),
  });
  EXPECT_EQ(document_problem(every_kind), std::nullopt);
  EXPECT_EQ(document_problem({{"type", "doc"}}), std::nullopt);  // opens as one empty paragraph
  // Here the text node sits at depth 40, equal to the bound, which passes because only greater
  // depths are refused.
  EXPECT_EQ(document_problem(nested(kMaxDepth - 2)), std::nullopt);
}

TEST(NotepadDocument, MalformedTreesAreRefused) {
  // Each row breaks one rule; the test checks only that some problem is reported, not which one.
  const struct {
    const char* name;
    json document;
  } rows[] = {
      {"not an object", "just text"},
      {"list at the root", json::array({paragraph()})},
      {"another root type", paragraph({text("x")})},
      {"root without type", {{"content", json::array()}}},
      {"content not a list", {{"type", "doc"}, {"content", {{"type", "paragraph"}}}}},
      {"node not an object", doc({"paragraph"})},
      {"node without type", doc({{{"content", json::array()}}})},
      {"type with markup", doc({{{"type", "<script>"}}})},
      {"document in a document", doc({{{"type", "doc"}}})},
      {"text outside a text node", doc({{{"type", "paragraph"}, {"text", "x"}}})},
      {"text node without text", doc({paragraph({{{"type", "text"}}})})},
      {"empty text", doc({paragraph({text("")})})},
      {"text node with content",
       doc({paragraph({{{"type", "text"}, {"text", "x"}, {"content", json::array()}}})})},
      {"unknown member", doc({{{"type", "paragraph"}, {"script", "x"}}})},
      {"nested attrs", doc({{{"type", "paragraph"}, {"attrs", {{"a", {{"b", 1}}}}}}})},
      {"mark without type",
       doc({paragraph(
           {{{"type", "text"}, {"text", "x"}, {"marks", {{{"attrs", json::object()}}}}}})})},
      {"marks not a list",
       doc({paragraph({{{"type", "text"}, {"text", "x"}, {"marks", "bold"}}})})},
      {"one level too deep", nested(kMaxDepth - 1)},
      {"root member", {{"type", "doc"}, {"content", json::array()}, {"extra", 1}}},
  };
  for (const auto& row : rows) {
    EXPECT_NE(document_problem(row.document), std::nullopt) << row.name;
  }
}

TEST(NotepadDocument, SizeAndNodeCountAreCapped) {
  // Just under the byte cap passes; a little more does not.
  const std::string frame = doc({paragraph({text("")})}).dump();
  // The letter a needs no escaping, so room letters make the dumped document exactly
  // kMaxDocumentBytes long, which passes.
  const std::size_t room = kMaxDocumentBytes - frame.size();
  EXPECT_EQ(document_problem(doc({paragraph({text(std::string(room, 'a'))})})), std::nullopt);
  // One more letter goes over the cap by a single byte.
  const auto over = document_problem(doc({paragraph({text(std::string(room + 1, 'a'))})}));
  ASSERT_TRUE(over);
  EXPECT_NE(over->find("larger than"), std::string::npos) << *over;

  // These kMaxNodes + 1 empty paragraphs count one node each. Their text would also pass the byte
  // cap, but the walk counts nodes before the size is measured, so the expected message is about
  // nodes.
  json many = json::array();
  for (std::size_t i = 0; i <= kMaxNodes; ++i) many.push_back(paragraph());
  const auto crowded = document_problem(doc(many));
  ASSERT_TRUE(crowded);
  EXPECT_NE(crowded->find("too many nodes"), std::string::npos) << *crowded;
}

}  // namespace
}  // namespace skivra::server::api::notepad
