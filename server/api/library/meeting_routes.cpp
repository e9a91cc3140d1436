/*
 * Registers the meeting library's HTTP routes on a router. Every handler captures the shared
 * Services by reference, so Services must outlive the router. Signed-in routes follow one order:
 * resolve the session caller into a store caller, read the page query or body, call one
 * store::Meetings or store::GuestFiles method on services.database, then shape the result as JSON.
 * The two list routes share one builder that takes a member-function pointer and a default page
 * size. Guest tokens go through one list parser, used both by the sync body check and by the
 * paid-state query, which is registered without signed_in.
 */
#include "api/library/meeting_routes.hpp"

#include "api/codes.hpp"
#include "api/library/library_reply.hpp"
#include "http/body_reader.hpp"
#include "store/guest_files.hpp"

namespace skivra::server::api::library {
namespace {

using http::Json;
using http::Request;
using http::Response;

// A guest list longer than this is not one browser's uploads.
constexpr std::size_t kMaxGuestTokens = 500;
// Meeting tokens are 22 characters; anything much longer is no token.
constexpr std::size_t kMaxTokenBytes = 64;
constexpr std::size_t kMaxSearchBytes = 500;
// Passed to page_query as the default limit for search.
constexpr int kSearchResults = 20;

// The strings of a JSON list of tokens, or nothing when it is not one.
std::optional<std::vector<std::string>> token_list(const std::vector<Json>& items) {
  // The count cap runs before reserve, so an oversized list is refused without allocating for it.
  // An empty list passes and yields an empty vector.
  if (items.size() > kMaxGuestTokens) return std::nullopt;
  std::vector<std::string> tokens;
  tokens.reserve(items.size());
  for (const Json& item : items) {
    // One bad item fails the whole list. For example, ["a", 5] or a list holding a 65-byte string
    // gives nothing back, not the valid part.
    if (!item.is_string() || item.get_ref<const std::string&>().size() > kMaxTokenBytes) {
      return std::nullopt;
    }
    tokens.push_back(item.get<std::string>());
  }
  return tokens;
}

// Only validates: the parsed tokens are thrown away, and guest_sync parses body->tokens again,
// relying on this check having passed.
std::optional<Response> checked_tokens(std::vector<Json>& items) {
  if (!token_list(items)) return http::refused(kInvalidArgument, text::kInvalidTokens);
  return std::nullopt;
}

// Keeps the raw JSON items so that checked_tokens can inspect them before they are used.
struct SyncBody {
  std::vector<Json> tokens;
  static constexpr auto fields() {
    return std::tuple(http::field("tokens", &SyncBody::tokens, checked_tokens));
  }
};

// GET handler of a list of the caller's meetings.
using ListCall = store::Result<store::MeetingPage> (store::Meetings::*)(const store::Caller&,
                                                                        store::Page);

// where names the call for store_failure. It is a string_view captured by value, so it must point
// at storage that outlives the handler, as the string literals passed in add_meeting_routes do.
http::Handler meeting_list(Services& services, std::string_view where, ListCall call,
                           int default_limit) {
  return signed_in(services, [&services, where, call, default_limit](const Request& request,
                                                                     const Caller& caller) {
    auto who = store_caller(services, caller);
    if (!who) return std::move(who.error());
    auto page = page_query(request, default_limit);
    if (!page) return std::move(page.error());
    store::Meetings meetings(services.database);
    // Calls the chosen member, for example &store::Meetings::mine for /api/audios, with the
    // resolved caller and page.
    auto listed = (meetings.*call)(*who, *page);
    if (!listed) return store_failure(services, where, listed.error(), kNoMeetingAccess);
    return http::ok(meeting_page(*listed));
  });
}

Response search(Services& services, const Request& request, const Caller& caller) {
  const auto text = request.query_param("q");
  // A missing, empty or over-long q gets the same refusal. The limit counts bytes, so 500 ASCII
  // characters pass but fewer multibyte ones do.
  if (!text || text->empty() || text->size() > kMaxSearchBytes) {
    return http::refused(kInvalidArgument, text::kInvalidSearch);
  }
  auto who = store_caller(services, caller);
  if (!who) return std::move(who.error());
  auto page = page_query(request, kSearchResults);
  if (!page) return std::move(page.error());
  // Only the page limit reaches the search. Any other part of the page query is unused here.
  auto hits = store::Meetings(services.database).search(*who, *text, page->limit);
  if (!hits) return store_failure(services, "library.search", hits.error(), kNoMeetingAccess);
  Json results = Json::array();
  for (const store::SearchHit& hit : *hits) {
    results.push_back({{"token", hit.meeting_token},
                       {"title", hit.title},
                       {"snippet", hit.snippet},
                       {"start_ms", hit.start_ms ? Json(*hit.start_ms) : Json(nullptr)}});
  }
  return http::ok({{"results", std::move(results)}});
}

// Guests ask without a session: the tokens themselves are what they know.
// Every token asked gets an answer; one that is no unclaimed guest file is
// not paid as far as a guest is concerned.
Response guest_payed(Services& services, const Request& request) {
  // tokens is JSON text inside the query string, for example tokens=["t1","t2"], parsed below and
  // then checked like the sync body.
  const auto text = request.query_param("tokens");
  if (!text) return http::refused(kInvalidArgument, text::kInvalidTokens);
  auto parsed = http::parse_json(*text);
  if (!parsed || !parsed->is_array()) return http::refused(kInvalidArgument, text::kInvalidTokens);
  auto tokens = token_list(parsed->get<std::vector<Json>>());
  if (!tokens) return http::refused(kInvalidArgument, text::kInvalidTokens);
  auto payed = store::GuestFiles(services.database).payed(*tokens);
  // A store failure here is reported through internal_error rather than store_failure.
  if (!payed) return services.internal_error("library.payed", payed.error());
  Json data = Json::object();
  for (const std::string& token : *tokens) {
    const auto found = payed->find(token);
    // Each token asked gets an answer: a token missing from the store's map gives false, a present
    // one gives its stored flag. Duplicate tokens collapse into one key.
    data[token] = found != payed->end() && found->second;
  }
  return http::ok(std::move(data));
}

Response guest_sync(Services& services, const Request& request, const Caller& caller) {
  auto body = http::read_body<SyncBody>(request.body);
  if (!body) return std::move(body.error());
  auto who = store_caller(services, caller);
  if (!who) return std::move(who.error());
  // The dereference is sound only because checked_tokens refused every list that token_list
  // rejects. claim also gets the current time from services.now().
  auto claimed =
      store::GuestFiles(services.database).claim(*who, *token_list(body->tokens), services.now());
  if (!claimed) return services.internal_error("library.sync", claimed.error());
  // Replies with the tokens that claim returned, which may differ from the tokens sent.
  return http::ok({{"tokens", *claimed}});
}

}  // namespace

void add_meeting_routes(http::Router& router, Services& services) {
  router.add("GET", "/api/audios",
             meeting_list(services, "library.audios", &store::Meetings::mine, kMeetingPageSize));
  router.add(
      "GET", "/api/audio/home-feed",
      meeting_list(services, "library.home_feed", &store::Meetings::home_feed, kHomeFeedPageSize));
  router.add("GET", "/api/audio/search",
             signed_in(services, [&services](const Request& request, const Caller& caller) {
               return search(services, request, caller);
             }));
  // Not wrapped in signed_in, so this handler gets no Caller and calls no store_caller.
  router.add("GET", "/api/audio/payed",
             [&services](const Request& request) { return guest_payed(services, request); });
  router.add("POST", "/api/audio/sync",
             signed_in(services, [&services](const Request& request, const Caller& caller) {
               return guest_sync(services, request, caller);
             }));
}

}  // namespace skivra::server::api::library
