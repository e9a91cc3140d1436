#pragma once
// The two tools the assistant has over the meetings of a chat's scope:
// "list_files" (latest first, a cursor, an optional time filter) and
// "read_files" (transcript passages of chosen meetings). Each call checks
// again that the caller may still use the scope, and reads only meetings of
// the scope the caller sees: a token from elsewhere is an error of that
// call, never its content.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/chat.hpp"
#include "store/chats.hpp"

namespace skivra::server::api::chat {

inline constexpr std::string_view kListFiles = "list_files";
inline constexpr std::string_view kReadFiles = "read_files";
inline constexpr int kListPageSize = 20;
inline constexpr std::size_t kMaxReadTokens = 10;

struct ToolOutcome {
  // {status, client_data: {files}, errors}: what the page shows.
  nlohmann::json output;
  // What the model reads.
  std::string for_model;
};

// A time filter as the model or the page writes it (an object, or JSON text
// of one): {kind: "preset", preset: "today" … "last_month"} or
// {kind: "relative", start: "now-7d", end: "now"}. Days are UTC days.
// Nothing for anything else, which then filters nothing.
std::optional<store::TimeRange> time_range(const nlohmann::json& filter, std::int64_t now);

// The words of a question worth searching for: lower-cased, three
// characters or more, without common function words, each once.
std::vector<std::string> question_terms(std::string_view question);

// "[mm:ss]" or "[h:mm:ss]".
std::string clock_text(std::int64_t ms);

class Tools {
 public:
  Tools(store::Chats& chats, store::Caller caller, store::ChatScope scope, std::int64_t now)
      : chats_(chats), caller_(caller), scope_(std::move(scope)), now_(now) {}

  static std::vector<llm::Tool> definitions();

  // Any tool by name; `arguments` is the JSON text the caller wrote. A
  // store failure is the error of the call.
  base::Result<ToolOutcome> call(std::string_view name, std::string_view arguments) const;

 private:
  base::Result<ToolOutcome> list_files(const nlohmann::json& arguments) const;
  base::Result<ToolOutcome> read_files(const nlohmann::json& arguments) const;

  store::Chats& chats_;
  store::Caller caller_;
  store::ChatScope scope_;
  std::int64_t now_;
};

// A file as the page shows it in a tool result.
nlohmann::json file_json(const store::ChatFile& file);

}  // namespace skivra::server::api::chat
