/*
 * Drives the library routes end to end through a TestServer's HTTP client, while the fixture
 * writes rows straight into the server's database through the store classes. This lets each test
 * set up accounts, meetings, folders and participants without going through the API. Refusals
 * checked here arrive as HTTP 200 with an application code in the body, read by Reply::code(); a
 * missing session or a body of the wrong JSON types fails at the HTTP level with 401 or 400. The
 * tests cover refusals that look like absence, spaces and members, folder changes, paging, item
 * fields, hostile text, transcript search and guest files.
 */
#include "api/library/library_routes.hpp"

#include <gtest/gtest.h>

#include "api/codes.hpp"
#include "http/message.hpp"
#include "store/accounts.hpp"
#include "store/database.hpp"
#include "store/folders.hpp"
#include "store/guest_files.hpp"
#include "store/meetings.hpp"
#include "store/people.hpp"
#include "testing/accounts.hpp"
#include "testing/test_server.hpp"

namespace skivra::server::api::library {
namespace {

using testing::Account;
using testing::Headers;
using testing::headers_of;
using testing::Json;
using testing::Reply;
using testing::TestServer;

// Percent-encoding lets quotes, spaces, percent signs and non-ASCII text reach the route as a
// single query value instead of breaking the target.
std::string query_value(std::string_view value) { return http::percent_encode(value); }

// Builds the boundary names. repeated("n", 64) is 64 bytes, while repeated("会", 64) is 64
// characters but 192 bytes in UTF-8. The tests below show the folder name limit counts characters
// while the sync token limit counts bytes.
std::string repeated(std::string_view unit, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += unit;
  return text;
}

// Keeps the list order, so comparing with an expected vector checks order as well as membership.
std::vector<std::string> tokens_of(const Json& audios) {
  std::vector<std::string> tokens;
  for (const Json& item : audios) tokens.push_back(item["token"]);
  return tokens;
}

// server_ is declared before db_, so the server and its data directory exist before SetUp opens
// the database, and db_ is destroyed first.
class LibraryRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // This is the database file the server itself uses, so rows written through db_ are the ones
    // the routes read.
    auto opened = store::Database::open(server_.data_dir() / "skivra.db", 1);
    ASSERT_TRUE(opened) << opened.error();
    db_ = std::move(*opened);
  }

  Account account(const std::string& email) {
    return testing::signed_in_account(server_, *db_, email);
  }
  Account colleague(const std::string& email, const Account& owner) {
    return testing::workspace_member(server_, *db_, email, owner);
  }
  // EXPECT rather than ASSERT lets the helper return a value. On failure it returns an empty
  // Meeting whose blank token makes later checks fail instead of crashing the test.
  store::Meeting meeting(const Account& owner, const std::string& title, std::int64_t at) {
    auto made = store::Meetings(*db_).create(owner.caller, {.title = title}, at);
    EXPECT_TRUE(made) << made.error();
    return made.value_or(store::Meeting{});
  }
  store::Folder folder(const Account& owner, const store::Space& space, const std::string& name) {
    // "{}" is an empty icon object. The time comes from the test server's clock, which the tests
    // also use for meeting times.
    auto made = store::Folders(*db_).create(owner.caller, space, name, "{}", server_.now());
    EXPECT_TRUE(made) << made.error();
    return made.value_or(store::Folder{});
  }
  void file(const Account& owner, const std::string& meeting, const std::string& folder) {
    // Gives the meeting a folder mapping, acting as the owner.
    auto filed = store::Folders(*db_).add_meeting(owner.caller, meeting, folder, server_.now());
    EXPECT_TRUE(filed) << filed.error();
  }

  const testing::Client& client() const { return server_.client(); }
  // headers_of carries who's session and workspace, so the same target can be sent as different
  // callers.
  Reply get(const std::string& target, const Account& who) const {
    return client().get(target, headers_of(who));
  }
  Reply post(const std::string& target, const Json& body, const Account& who) const {
    return client().post(target, body, headers_of(who));
  }

  TestServer server_;
  std::unique_ptr<store::Database> db_;
};

// A request of the table below.
struct Call {
  // Only "GET" goes through get; any other method is posted with body, which stays null for GET
  // calls.
  std::string method;
  std::string target;
  Json body = nullptr;
};

// Ann owns a workspace with a teamspace; Bob is a member of the workspace
// but not of the teamspace; Carl has a workspace of his own. Every call on
// something the caller may not use is refused with the same reply as a call
// on something that does not exist, so nothing tells that it exists.
TEST_F(LibraryRoutes, EveryCallRefusesWhatTheCallerMayNotUseLikeWhatIsAbsent) {
  const Account ann = account("ann@example.com");
  const Account bob = colleague("bob@example.com", ann);
  const Account carl = account("carl@example.com");
  // Ann is the only member of the teamspace. Bob is never added, which makes it a foreign
  // teamspace for him although he shares the workspace.
  auto team = store::Folders(*db_).create_teamspace(ann.caller, "Product", "{}", server_.now());
  ASSERT_TRUE(team) << team.error();
  const store::Meeting plan = meeting(ann, "Plan", server_.now());
  const store::Meeting carls = meeting(carl, "Carl's", server_.now());
  // A space is a scope plus a teamspace token, blank for the caller's own space and for the
  // workspace's shared one.
  const store::Folder mine = folder(ann, {"my", ""}, "Ann's");
  const store::Folder shared = folder(ann, {"workspace", ""}, "Shared");
  const store::Folder roadmap = folder(ann, {"teamspace", team->token}, "Roadmap");
  // Plan lies in the teamspace's Roadmap folder, so Bob may not use the meeting either.
  file(ann, plan.token, roadmap.token);
  // Putting Dana on Ann's meeting creates a person and, from the domain of her email, a company.
  ASSERT_TRUE(
      store::People(*db_).set_participants(ann.caller, plan.token, {{"dana@acme.com", "Dana"}}));
  const Json people = get("/api/people", ann).json()["data"]["people"];
  ASSERT_EQ(people.size(), 1u);
  const std::string dana = people[0]["token"];
  const std::string acme = people[0]["company"]["token"];

  // A token that matches no row, so the absent calls fail only because nothing exists.
  const std::string absent = "AAAAAAAAAAAAAAAAAAAAAA";
  struct Case {
    const Account* who;
    Call refused;
    Call absent;
    // Only the refused call is checked against code; the absent call is checked by comparing whole
    // bodies with it.
    int code;
  };
  const Case cases[] = {
      // A meeting of another workspace, and one in a teamspace the caller is not in.
      {&carl,
       {"GET", "/api/folder/audio/mapping/list?audio_token=" + plan.token},
       {"GET", "/api/folder/audio/mapping/list?audio_token=" + absent},
       kNoMeetingAccess},
      {&bob,
       {"GET", "/api/folder/audio/mapping/list?audio_token=" + plan.token},
       {"GET", "/api/folder/audio/mapping/list?audio_token=" + absent},
       kNoMeetingAccess},
      // A teamspace the caller is not in.
      {&bob,
       {"GET", "/api/folder/list?folder_scope=teamspace&teamspace_token=" + team->token},
       {"GET", "/api/folder/list?folder_scope=teamspace&teamspace_token=" + absent},
       kItemUnavailable},
      {&carl,
       {"GET",
        "/api/folder/space/audio/list?folder_scope=teamspace&teamspace_token=" + team->token},
       {"GET", "/api/folder/space/audio/list?folder_scope=teamspace&teamspace_token=" + absent},
       kItemUnavailable},
      {&bob,
       {"POST",
        "/api/folder/create",
        {{"folder_scope", "teamspace"}, {"name", "x"}, {"teamspace_token", team->token}}},
       {"POST",
        "/api/folder/create",
        {{"folder_scope", "teamspace"}, {"name", "x"}, {"teamspace_token", absent}}},
       kItemUnavailable},
      // Folders: a teamspace's, another member's own, another workspace's shared one.
      {&bob,
       {"GET", "/api/folder/audio/list?folder_token=" + roadmap.token},
       {"GET", "/api/folder/audio/list?folder_token=" + absent},
       kItemUnavailable},
      {&bob,
       {"POST", "/api/folder/update", {{"folder_token", mine.token}, {"name", "taken"}}},
       {"POST", "/api/folder/update", {{"folder_token", absent}, {"name", "taken"}}},
       kItemUnavailable},
      {&carl,
       {"POST", "/api/folder/update", {{"folder_token", shared.token}, {"name", "taken"}}},
       {"POST", "/api/folder/update", {{"folder_token", absent}, {"name", "taken"}}},
       kItemUnavailable},
      {&bob,
       {"POST", "/api/folder/delete", {{"folder_token", roadmap.token}}},
       {"POST", "/api/folder/delete", {{"folder_token", absent}}},
       kItemUnavailable},
      {&carl,
       {"POST", "/api/folder/delete", {{"folder_token", shared.token}}},
       {"POST", "/api/folder/delete", {{"folder_token", absent}}},
       kItemUnavailable},
      // Filing: another's meeting into a usable folder, one's own into a foreign folder.
      {&bob,
       {"POST",
        "/api/folder/audio/add",
        {{"audio_token", plan.token}, {"folder_token", shared.token}}},
       {"POST", "/api/folder/audio/add", {{"audio_token", absent}, {"folder_token", shared.token}}},
       kItemUnavailable},
      {&carl,
       {"POST",
        "/api/folder/audio/add",
        {{"audio_token", carls.token}, {"folder_token", shared.token}}},
       {"POST", "/api/folder/audio/add", {{"audio_token", carls.token}, {"folder_token", absent}}},
       kItemUnavailable},
      {&bob,
       {"POST",
        "/api/folder/audio/remove",
        {{"audio_token", plan.token}, {"folder_token", roadmap.token}}},
       {"POST",
        "/api/folder/audio/remove",
        {{"audio_token", absent}, {"folder_token", roadmap.token}}},
       kItemUnavailable},
      // People and companies seen only through meetings the caller sees.
      {&carl, {"GET", "/api/people/" + dana}, {"GET", "/api/people/" + absent}, kItemUnavailable},
      {&bob, {"GET", "/api/people/" + dana}, {"GET", "/api/people/" + absent}, kItemUnavailable},
      {&carl,
       {"GET", "/api/companies/" + acme},
       {"GET", "/api/companies/" + absent},
       kItemUnavailable},
      {&carl,
       {"GET", "/api/people/" + dana + "/audios"},
       {"GET", "/api/people/" + absent + "/audios"},
       kItemUnavailable},
      {&bob,
       {"GET", "/api/companies/" + acme + "/audios"},
       {"GET", "/api/companies/" + absent + "/audios"},
       kItemUnavailable},
  };
  // GET targets carry everything in the query; other calls carry the body.
  auto send = [this](const Call& call, const Account& who) {
    return call.method == "GET" ? get(call.target, who) : post(call.target, call.body, who);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused.method + " " + c.refused.target + " " + c.refused.body.dump());
    // Both calls go out as the same caller, so any difference between the two bodies would tell a
    // hidden item from a missing one.
    const Reply refused = send(c.refused, *c.who);
    const Reply missing = send(c.absent, *c.who);
    EXPECT_EQ(refused.status, 200u);
    EXPECT_EQ(refused.code(), c.code);
    // Comparing whole bodies catches a different message text as well as a different code.
    EXPECT_EQ(refused.body, missing.body);
  }

  // Nothing changed: the folders keep their names, the mapping stands.
  const Json mapped =
      get("/api/folder/audio/mapping/list?audio_token=" + plan.token, ann).json()["data"];
  // The refused POSTs ran first. Ann's view here shows that none of them renamed, deleted or
  // unfiled anything.
  ASSERT_EQ(mapped["mappings"].size(), 1u);
  EXPECT_EQ(mapped["mappings"][0]["folder"]["name"], "Roadmap");
  EXPECT_EQ(mapped["has_shared_folder"], true);
  // The only shared mapping is in a teamspace, so the scope list holds just "teamspace".
  EXPECT_EQ(mapped["shared_folder_scopes"], Json::array({"teamspace"}));
  const Json shared_folders = get("/api/folder/list?folder_scope=workspace", ann).json();
  ASSERT_EQ(shared_folders["data"]["folders"].size(), 1u);
  EXPECT_EQ(shared_folders["data"]["folders"][0]["name"], "Shared");
  EXPECT_EQ(get("/api/folder/list?folder_scope=my", ann).json()["data"]["folders"][0]["name"],
            "Ann's");

  // What the owner and the members may do.
  EXPECT_EQ(get("/api/people/" + dana, ann).json()["data"]["email"], "dana@acme.com");
  // Workspace folders are shared, so Bob, a plain member, may rename Ann's.
  EXPECT_EQ(post("/api/folder/update", {{"folder_token", shared.token}, {"name", "Renamed"}}, bob)
                .json()["data"]["folder"]["name"],
            "Renamed");
  // Even Carl's own meeting cannot go into another workspace's folder.
  EXPECT_EQ(post("/api/folder/audio/add",
                 {{"audio_token", carls.token}, {"folder_token", shared.token}}, carl)
                .code(),
            kItemUnavailable);
  // Bob's my-space list holds none of Ann's folders.
  EXPECT_EQ(get("/api/folder/list?folder_scope=my", bob).json()["data"]["folders"], Json::array());

  // A workspace the caller is not a member of is refused with 1003 before anything else.
  Account intruder = carl;
  // Only the workspace token is swapped, so Carl's valid session now names Ann's workspace.
  // Sending each target with no session at all shows that the session check is separate and fails
  // with HTTP 401.
  intruder.workspace_token = ann.workspace_token;
  for (const std::string target :
       {"/api/audios", "/api/audio/home-feed", "/api/space/list", "/api/people", "/api/companies",
        "/api/folder/list?folder_scope=workspace", "/api/audio/search?q=Plan",
        "/api/folder/space/audio/list?folder_scope=workspace"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(get(target, intruder).code(), kWorkspaceForbidden);
    EXPECT_EQ(client().get(target).status, 401u);
  }
  // An empty token list, which would hand nothing over, is still refused for the foreign
  // workspace.
  EXPECT_EQ(post("/api/audio/sync", {{"tokens", Json::array()}}, intruder).code(),
            kWorkspaceForbidden);
  EXPECT_EQ(client().post("/api/folder/create", {{"folder_scope", "my"}, {"name", "x"}}).status,
            401u);
}

TEST_F(LibraryRoutes, SpacesListTheCallersTeamspacesAndTheSharedSpaceWithItsMembers) {
  const Account ann = account("ann@example.com");
  const Account bob = colleague("bob@example.com", ann);
  // The icon goes in as JSON text and comes back parsed, so icon_data is an object whose emoji
  // member can be read.
  auto team = store::Folders(*db_).create_teamspace(
      ann.caller, "Product", R"({"type":"emoji","emoji":"🚀"})", server_.now());
  ASSERT_TRUE(team) << team.error();

  const Json spaces = get("/api/space/list", ann).json()["data"];
  // The caller's own space is fixed: key "my", name "My space".
  EXPECT_EQ(spaces["my_space"], Json({{"key", "my"}, {"name", "My space"}}));
  EXPECT_EQ(spaces["shared_space"]["key"], "shared");
  EXPECT_EQ(spaces["shared_space"]["name"], "ann's Workspace");
  ASSERT_EQ(spaces["teamspaces"].size(), 1u);
  EXPECT_EQ(spaces["teamspaces"][0]["token"], team->token);
  EXPECT_EQ(spaces["teamspaces"][0]["role"], "owner");
  EXPECT_EQ(spaces["teamspaces"][0]["icon_data"]["emoji"], "🚀");
  // Bob is in the workspace but not in the teamspace, so his teamspace list is empty rather than
  // refused.
  EXPECT_EQ(get("/api/space/list", bob).json()["data"]["teamspaces"], Json::array());

  // The shared space shows the workspace's owner, read from its members.
  const Json members = get("/api/workspaces/members", bob).json()["data"]["members"];
  // Members are listed owner first, each with a non-empty user_token.
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0]["email"], "ann@example.com");
  EXPECT_EQ(members[0]["role"], "owner");
  EXPECT_EQ(members[1]["email"], "bob@example.com");
  EXPECT_EQ(members[1]["role"], "member");
  EXPECT_FALSE(members[1]["user_token"].get<std::string>().empty());
  const Account carl = account("carl@example.com");
  // Carl's own workspace holds only himself.
  EXPECT_EQ(get("/api/workspaces/members", carl).json()["data"]["members"].size(), 1u);
  Account intruder = carl;
  intruder.workspace_token = ann.workspace_token;
  // Naming Ann's workspace with Carl's session is refused, and a call with no session gets HTTP
  // 401.
  EXPECT_EQ(get("/api/workspaces/members", intruder).code(), kWorkspaceForbidden);
  EXPECT_EQ(client().get("/api/workspaces/members").status, 401u);
}

TEST_F(LibraryRoutes, FoldersAreCreatedRenamedAndDeletedWithoutLosingMeetings) {
  const Account ann = account("ann@example.com");
  const store::Meeting plan = meeting(ann, "Plan", server_.now());

  // The icon comes back exactly as sent, nested members included.
  const Json icon = {{"type", "icon"}, {"icon", {{"color", "rose"}, {"name", "music"}}}};
  const Reply created =
      post("/api/folder/create",
           {{"folder_scope", "workspace"}, {"name", "Calls"}, {"icon_data", icon}}, ann);
  ASSERT_EQ(created.code(), 0) << created.body;
  const Json made = created.json()["data"]["folder"];
  EXPECT_EQ(made["scope"], "workspace");
  EXPECT_EQ(made["icon_data"], icon);
  // A workspace folder belongs to no teamspace, so teamspace_token is null.
  EXPECT_EQ(made["teamspace_token"], nullptr);
  const std::string token = made["token"];
  // A folder made without an icon gets the plain folder icon.
  const Json plain =
      post("/api/folder/create", {{"folder_scope", "my"}, {"name", "Mine"}}, ann).json();
  // Leaving out icon_data stores the default icon, whose name is "folder".
  EXPECT_EQ(plain["data"]["folder"]["icon_data"]["icon"]["name"], "folder");

  ASSERT_EQ(
      post("/api/folder/audio/add", {{"audio_token", plan.token}, {"folder_token", token}}, ann)
          .code(),
      0);
  // Adding twice keeps one mapping.
  ASSERT_EQ(
      post("/api/folder/audio/add", {{"audio_token", plan.token}, {"folder_token", token}}, ann)
          .code(),
      0);
  // Both adds succeed, yet the mapping list holds a single row for the pair.
  const Json mapped =
      get("/api/folder/audio/mapping/list?audio_token=" + plan.token, ann).json()["data"];
  ASSERT_EQ(mapped["mappings"].size(), 1u);
  EXPECT_EQ(mapped["mappings"][0]["audio_token"], plan.token);
  EXPECT_EQ(mapped["mappings"][0]["folder_token"], token);
  // A workspace folder counts as shared, so its scope is listed.
  EXPECT_EQ(mapped["shared_folder_scopes"], Json::array({"workspace"}));
  // The folder's own list and the list of the whole workspace space both show the filed meeting.
  EXPECT_EQ(
      tokens_of(get("/api/folder/audio/list?folder_scope=workspace&folder_token=" + token, ann)
                    .json()["data"]["audios"]),
      std::vector<std::string>{plan.token});
  EXPECT_EQ(
      tokens_of(
          get("/api/folder/space/audio/list?folder_scope=workspace", ann).json()["data"]["audios"]),
      std::vector<std::string>{plan.token});

  const Json renamed =
      post("/api/folder/update", {{"folder_token", token}, {"name", "Customer calls"}}, ann).json();
  // An update with only a name keeps the icon, and one with only an icon keeps the name.
  EXPECT_EQ(renamed["data"]["folder"]["name"], "Customer calls");
  EXPECT_EQ(renamed["data"]["folder"]["icon_data"], icon);
  const Json reiconed =
      post("/api/folder/update", {{"folder_token", token}, {"icon_data", {{"type", "emoji"}}}}, ann)
          .json();
  EXPECT_EQ(reiconed["data"]["folder"]["name"], "Customer calls");
  EXPECT_EQ(reiconed["data"]["folder"]["icon_data"], Json({{"type", "emoji"}}));
  // An update that names neither a name nor an icon is refused with kInvalidArgument.
  EXPECT_EQ(post("/api/folder/update", {{"folder_token", token}}, ann).code(), kInvalidArgument);

  ASSERT_EQ(post("/api/folder/delete", {{"folder_token", token}}, ann).code(), 0);
  // The second delete finds no folder and gets the same answer as any absent folder.
  EXPECT_EQ(post("/api/folder/delete", {{"folder_token", token}}, ann).code(), kItemUnavailable);
  // Deleting the folder removes its mappings but keeps the meeting in the caller's list.
  EXPECT_EQ(tokens_of(get("/api/audios", ann).json()["data"]["audios"]),
            std::vector<std::string>{plan.token});
  EXPECT_EQ(get("/api/folder/audio/mapping/list?audio_token=" + plan.token, ann)
                .json()["data"]["mappings"],
            Json::array());
  EXPECT_EQ(get("/api/folder/list?folder_scope=workspace", ann).json()["data"]["folders"],
            Json::array());

  // Adding to and then removing from the my-space folder leaves no mapping there either.
  ASSERT_EQ(
      post("/api/folder/audio/add",
           {{"audio_token", plan.token}, {"folder_token", plain["data"]["folder"]["token"]}}, ann)
          .code(),
      0);
  ASSERT_EQ(
      post("/api/folder/audio/remove",
           {{"audio_token", plan.token}, {"folder_token", plain["data"]["folder"]["token"]}}, ann)
          .code(),
      0);
  EXPECT_EQ(get("/api/folder/audio/mapping/list?audio_token=" + plan.token, ann)
                .json()["data"]["mappings"],
            Json::array());
}

// The same paging rules on every list: 25 meetings, all in one folder and
// all with one participant, so each list holds the same 25.
TEST_F(LibraryRoutes, EveryListPagesByLimitAndOffset) {
  const Account ann = account("ann@example.com");
  const store::Folder calls = folder(ann, {"workspace", ""}, "Calls");
  std::vector<std::string> newest_first;
  // Creates 105 meetings one second apart, each filed in Calls and given Dana, so all seven lists
  // hold the same 105 meetings, newest first.
  for (int i = 0; i < 105; ++i) {
    const store::Meeting made = meeting(ann, "Meeting " + std::to_string(i), server_.now() + i);
    file(ann, made.token, calls.token);
    ASSERT_TRUE(
        store::People(*db_).set_participants(ann.caller, made.token, {{"dana@acme.com", "Dana"}}));
    // Inserting at the front makes index 0 the last meeting made, meeting 104.
    newest_first.insert(newest_first.begin(), made.token);
  }
  const Json person = get("/api/people", ann).json()["data"]["people"][0];
  const std::string dana = person["token"];
  const std::string acme = person["company"]["token"];

  // Each target ends in ? or & so a case's query can be appended directly.
  const std::string lists[] = {
      "/api/audios?",
      "/api/audio/home-feed?",
      "/api/folder/space/audio/list?folder_scope=my&",
      "/api/folder/space/audio/list?folder_scope=workspace&",
      "/api/folder/audio/list?folder_token=" + calls.token + "&",
      "/api/people/" + dana + "/audios?",
      "/api/companies/" + acme + "/audios?",
  };
  // first and count pick the slice of newest_first that the page must equal, and has_more says
  // whether items remain after that slice.
  struct Case {
    std::string query;
    int code;
    std::size_t first;  // index of the first item in newest_first
    std::size_t count;
    bool has_more;
  };
  // Worked cases: limit=20&offset=100 takes items 100 to 104, five of 105, with nothing after. An
  // offset of 5000000000 is beyond 32 bits yet accepted, and gives an empty page. limit=1000 is
  // cut to 100 items with five left over. "5.5" and the decoded "1' OR 1=1" parse a leading number
  // and then stop, and the 23-digit limit overflows int64, so all three are refused.
  const Case cases[] = {
      {"limit=20", 0, 0, 20, true},
      {"limit=20&offset=100", 0, 100, 5, false},  // a last, short page
      {"limit=5&offset=100", 0, 100, 5, false},   // a full page, then
      {"limit=5&offset=105", 0, 0, 0, false},     // an empty one
      {"limit=5&offset=5000000000", 0, 0, 0, false},
      {"limit=1", 0, 0, 1, true},
      {"limit=1000", 0, 0, 100, true},  // brought down to the largest page
      {"limit=0", kInvalidArgument, 0, 0, false},
      {"limit=-5", kInvalidArgument, 0, 0, false},
      {"limit=ten", kInvalidArgument, 0, 0, false},
      {"limit=5.5", kInvalidArgument, 0, 0, false},
      {"limit=", kInvalidArgument, 0, 0, false},
      {"limit=99999999999999999999999", kInvalidArgument, 0, 0, false},
      {"offset=-1", kInvalidArgument, 0, 0, false},
      {"offset=1%27%20OR%201%3D1", kInvalidArgument, 0, 0, false},
  };
  for (const std::string& list : lists) {
    for (const Case& c : cases) {
      SCOPED_TRACE(list + c.query);
      const Reply reply = get(list + c.query, ann);
      ASSERT_EQ(reply.status, 200u);
      ASSERT_EQ(reply.code(), c.code) << reply.body;
      // A refused case carries no page to compare.
      if (c.code != 0) continue;
      const Json data = reply.json()["data"];
      // With count 0 the slice is empty, which matches an empty audios array.
      const std::vector<std::string> expected(newest_first.begin() + c.first,
                                              newest_first.begin() + c.first + c.count);
      EXPECT_EQ(tokens_of(data["audios"]), expected);
      EXPECT_EQ(data["has_more"], c.has_more);
    }
  }
  // Default page sizes: 10 for the home feed, 20 for the other lists.
  EXPECT_EQ(get("/api/audio/home-feed", ann).json()["data"]["audios"].size(), 10u);
  EXPECT_EQ(get("/api/audios", ann).json()["data"]["audios"].size(), 20u);
  // The participant list counts its meetings, so total reports all 105 even though the page holds
  // 20.
  EXPECT_EQ(get("/api/people/" + dana + "/audios", ann).json()["data"]["total"], 105);
}

TEST_F(LibraryRoutes, ListItemsCarryTheMembersTheFrontEndReads) {
  const Account ann = account("ann@example.com");
  // The meeting is created at the calendar start, so created_at and meeting_start_at agree. The
  // calendar end is 3600 seconds later, so meeting_end_at is one hour after them.
  auto made = store::Meetings(*db_).create(
      ann.caller,
      {.title = "Kick-off",
       .duration_ms = 90'500,
       .payed = true,
       .calendar = store::CalendarMeeting{"Acme kick-off", 1781524800, 1781528400}},
      1781524800);
  ASSERT_TRUE(made) << made.error();
  store::MeetingChanges changes;
  changes.summary = "We agreed.";
  changes.set_status = store::kTranscribed;
  // Updating 60 seconds after creation moves updated_at one minute past created_at.
  ASSERT_TRUE(store::Meetings(*db_).update(ann.caller, made->token, changes, 1781524860));
  ASSERT_TRUE(
      store::People(*db_).set_participants(ann.caller, made->token, {{"Dana@Acme.com", "Dana"}}));

  const Json item = get("/api/audio/home-feed", ann).json()["data"]["audios"][0];
  EXPECT_EQ(item["token"], made->token);
  EXPECT_EQ(item["filename"], "Kick-off");
  EXPECT_EQ(item["created_at"], "2026-06-15T12:00:00Z");
  EXPECT_EQ(item["updated_at"], "2026-06-15T12:01:00Z");
  // 90500 ms reports as 90.5 seconds.
  EXPECT_EQ(item["length"], 90.5);
  EXPECT_EQ(item["payed"], true);
  EXPECT_EQ(item["status"], store::kTranscribed);
  EXPECT_EQ(item["summary"], "We agreed.");
  EXPECT_EQ(item["creator_name"], "ann");
  EXPECT_EQ(item["creator_email"], "ann@example.com");
  // The home feed leaves out the calendar members; only the participant recording list adds them.
  EXPECT_FALSE(item.contains("meeting_title"));

  const Json person = get("/api/people", ann).json()["data"]["people"][0];
  EXPECT_EQ(person["email"], "dana@acme.com");
  EXPECT_EQ(person["display_name"], "Dana");
  EXPECT_EQ(person["company"]["domain"], "acme.com");
  EXPECT_EQ(person["last_seen_at"], "2026-06-15T12:00:00Z");
  const Json recordings =
      get("/api/people/" + person["token"].get<std::string>() + "/audios", ann).json()["data"];
  EXPECT_EQ(recordings["total"], 1);
  EXPECT_EQ(recordings["has_more"], false);
  EXPECT_EQ(recordings["audios"][0]["meeting_title"], "Acme kick-off");
  EXPECT_EQ(recordings["audios"][0]["meeting_start_at"], "2026-06-15T12:00:00Z");
  EXPECT_EQ(recordings["audios"][0]["meeting_end_at"], "2026-06-15T13:00:00Z");

  const Json companies = get("/api/companies", ann).json()["data"]["companies"];
  ASSERT_EQ(companies.size(), 1u);
  // people_count counts Dana, who is also the company's only person.
  EXPECT_EQ(companies[0]["people_count"], 1);
  const Json company =
      get("/api/companies/" + companies[0]["token"].get<std::string>(), ann).json()["data"];
  EXPECT_EQ(company["domain"], "acme.com");
  ASSERT_EQ(company["people"].size(), 1u);
  EXPECT_EQ(company["people"][0]["token"], person["token"]);
}

TEST_F(LibraryRoutes, HostileAndHugeTextIsStoredVerbatimOrRefusedCleanly) {
  const Account ann = account("ann@example.com");
  const store::Meeting plan = meeting(ann, "Plan", server_.now());
  // Quotes, comment markers, SQL text, LIKE wildcards and multibyte names must all come back byte
  // for byte. The two repeated names sit exactly at 64 characters.
  const std::string tricky[] = {"'; DROP TABLE folders; --",
                                "\" OR 1=1 --",
                                "x'); DELETE FROM meetings; --",
                                "%_\\'\"",
                                "名前",
                                repeated("n", 64),
                                repeated("会", 64)};
  for (const std::string& name : tricky) {
    SCOPED_TRACE(name);
    const Json icon = {{"type", "emoji"}, {"emoji", name}};
    const Reply created = post("/api/folder/create",
                               {{"folder_scope", "my"}, {"name", name}, {"icon_data", icon}}, ann);
    ASSERT_EQ(created.code(), 0) << created.body;
    const std::string token = created.json()["data"]["folder"]["token"];
    const Json listed = get("/api/folder/list?folder_scope=my", ann).json()["data"]["folders"];
    // The newest folder is expected last in the my-space list.
    EXPECT_EQ(listed.back()["name"], name);
    EXPECT_EQ(listed.back()["icon_data"], icon);
    const Reply renamed =
        post("/api/folder/update", {{"folder_token", token}, {"name", name + "!"}}, ann);
    // Appending "!" to a 64-character name makes 65 characters, over the limit, so only those two
    // renames are refused.
    const bool longest = name == repeated("n", 64) || name == repeated("会", 64);
    EXPECT_EQ(renamed.code(), longest ? kInvalidArgument : 0);
    // As tokens and search text they find nothing and break nothing.
    EXPECT_EQ(get("/api/folder/audio/list?folder_token=" + query_value(name), ann).code(),
              kItemUnavailable);
    // Used as a token, the text gets each route's usual unavailable code: kItemUnavailable for a
    // folder token, kNoMeetingAccess for a meeting token.
    EXPECT_EQ(get("/api/folder/audio/mapping/list?audio_token=" + query_value(name), ann).code(),
              kNoMeetingAccess);
    const Reply searched = get("/api/audio/search?q=" + query_value(name), ann);
    EXPECT_EQ(searched.code(), 0);
    EXPECT_EQ(searched.json()["data"]["results"], Json::array());
    // Tokens are short: a long one is refused rather than looked up.
    const Reply synced = post("/api/audio/sync", {{"tokens", {name}}}, ann);
    // This limit counts bytes. 64 n's pass and return no tokens, while 64 of 会 are 192 bytes and
    // are refused.
    if (name.size() > 64) {
      EXPECT_EQ(synced.code(), kInvalidArgument);
    } else {
      EXPECT_EQ(synced.json()["data"]["tokens"], Json::array());
    }
  }
  EXPECT_EQ(tokens_of(get("/api/audios", ann).json()["data"]["audios"]),
            std::vector<std::string>{plan.token});

  // Names the folder dialog would not send, refused with 1000; wrong types with 400.
  const std::string bad_names[] = {"",
                                   "   ",
                                   repeated("n", 65),
                                   "tab\there",
                                   "\xff\xfe",
                                   repeated("n", 60'000),
                                   repeated("会", 65),
                                   "a\u202Eb"};
  for (const std::string& name : bad_names) {
    SCOPED_TRACE(name.substr(0, 20));
    const Json body = {{"folder_scope", "my"}, {"name", name}};
    // Dumping with error_handler_t::ignore drops invalid UTF-8 bytes instead of throwing, so the
    // invalid-byte name goes out as whatever bytes remain.
    const Reply reply =
        client().request("POST", "/api/folder/create",
                         body.dump(-1, ' ', false, Json::error_handler_t::ignore), headers_of(ann));
    // Either refusal counts, since a name can be stopped while the body is read (HTTP 400) or when
    // its value is checked (kInvalidArgument).
    EXPECT_TRUE(reply.code() == kInvalidArgument || reply.status == 400u) << reply.body;
  }
  // An unknown scope and a 3000-character emoji have the right types but invalid values, so both
  // get kInvalidArgument.
  const Json bad_bodies[] = {
      {{"folder_scope", "everyone"}, {"name", "x"}},
      {{"folder_scope", "my"}, {"name", "x"}, {"icon_data", {{"emoji", std::string(3000, 'e')}}}},
  };
  for (const Json& body : bad_bodies) {
    EXPECT_EQ(post("/api/folder/create", body, ann).code(), kInvalidArgument);
  }
  // A number for the name, a string for icon_data and a missing scope are wrong shapes, and each
  // fails at the HTTP level.
  const Json wrong_types[] = {
      {{"folder_scope", "my"}, {"name", 7}},
      {{"folder_scope", "my"}, {"name", "x"}, {"icon_data", "rocket"}},
      {{"name", "x"}},
  };
  for (const Json& body : wrong_types) {
    EXPECT_EQ(post("/api/folder/create", body, ann).status, 400u);
  }
  // The decoded scope is quote-and-OR text, not a known scope.
  EXPECT_EQ(get("/api/folder/list?folder_scope=%27%20OR%201%3D1", ann).code(), kInvalidArgument);
  // A 501-character query is refused, and so is a missing q.
  EXPECT_EQ(get("/api/audio/search?q=" + std::string(501, 'q'), ann).code(), kInvalidArgument);
  EXPECT_EQ(get("/api/audio/search", ann).code(), kInvalidArgument);
  // The folders made above are all there and the other tables are untouched.
  EXPECT_EQ(get("/api/folder/list?folder_scope=my", ann).json()["data"]["folders"].size(),
            std::size(tricky));
}

TEST_F(LibraryRoutes, SearchFindsAWordInAThreeHourTranscript) {
  const Account ann = account("ann@example.com");
  const Account carl = account("carl@example.com");
  const store::Meeting long_one = meeting(ann, "Quarterly planning", server_.now());
  std::vector<store::Sentence> sentences;
  // 5000 sentences two seconds apart make about 10000 seconds of transcript. Each lasts 1800 ms,
  // and the speakers cycle through "0" to "3".
  for (int i = 0; i < 5000; ++i) {
    sentences.push_back({i * 2000, i * 2000 + 1800, std::to_string(i % 4),
                         "Sentence " + std::to_string(i) + " about the budget and the roadmap."});
  }
  // Only sentence 4321 holds the word, so the hit must point at its start: 4321 × 2000 = 8642000
  // ms.
  sentences[4321].text = "Then the zeppelin question came up again.";
  ASSERT_TRUE(store::Meetings(*db_).replace_transcript(ann.caller, long_one.token, sentences,
                                                       server_.now()));

  const Reply found = get("/api/audio/search?q=zeppelin", ann);
  ASSERT_EQ(found.code(), 0) << found.body;
  const Json results = found.json()["data"]["results"];
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["token"], long_one.token);
  EXPECT_EQ(results[0]["start_ms"], 4321 * 2000);
  EXPECT_NE(results[0]["snippet"].get<std::string>().find("zeppelin"), std::string::npos);
  // An upper-case query still matches the title. A title match has no position in the transcript,
  // so its start_ms is null.
  const Json titled = get("/api/audio/search?q=QUARTERLY", ann).json()["data"]["results"];
  ASSERT_EQ(titled.size(), 1u);
  EXPECT_EQ(titled[0]["start_ms"], nullptr);
  // Another workspace's caller finds nothing.
  EXPECT_EQ(get("/api/audio/search?q=zeppelin", carl).json()["data"]["results"], Json::array());
}

TEST_F(LibraryRoutes, GuestFilesAreHandedToTheFirstAccountThatNamesThemOnce) {
  const Account ann = account("ann@example.com");
  const Account bob = account("bob@example.com");
  store::GuestFiles guests(*db_);
  // Two guest files, the unpaid one created one second later. Only the first is marked payed.
  auto paid = guests.create("interview.m4a", server_.now());
  auto unpaid = guests.create("notes.mp3", server_.now() + 1);
  ASSERT_TRUE(paid && unpaid);
  ASSERT_TRUE(guests.set_payed(paid->token, true));
  const store::Meeting bobs = meeting(bob, "Bob's", server_.now());

  // Guests ask without a session; every token gets an answer.
  const Json asked = Json::array({paid->token, unpaid->token, bobs.token, "unknown"});
  // The token list travels as a percent-encoded JSON array in one query member.
  const Reply states = client().get("/api/audio/payed?tokens=" + query_value(asked.dump()));
  ASSERT_EQ(states.code(), 0) << states.body;
  // Every token that is not a paid guest file answers false, including a member's meeting and an
  // unknown token.
  EXPECT_EQ(
      states.json()["data"],
      Json({{paid->token, true}, {unpaid->token, false}, {bobs.token, false}, {"unknown", false}}));
  // A missing or empty member, an object, an array of numbers and text that is not JSON are each
  // refused.
  for (const std::string bad :
       {"", "tokens=", "tokens=%7B%7D", "tokens=%5B1%5D", "tokens=not%20json"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(client().get("/api/audio/payed?" + bad).code(), kInvalidArgument);
  }

  // Taking guest files over requires a session.
  EXPECT_EQ(client().post("/api/audio/sync", {{"tokens", {paid->token}}}).status, 401u);
  // Bob's own meeting is no guest file: naming it hands nothing over.
  const Reply synced =
      post("/api/audio/sync", {{"tokens", {paid->token, unpaid->token, bobs.token}}}, ann);
  ASSERT_EQ(synced.code(), 0) << synced.body;
  // The reply lists exactly the tokens handed over, in the order they were named.
  EXPECT_EQ(synced.json()["data"]["tokens"], Json::array({paid->token, unpaid->token}));
  // The newer, unpaid file lists first. The paid flag survives the hand-over, as the feed's second
  // item shows.
  EXPECT_EQ(tokens_of(get("/api/audios", ann).json()["data"]["audios"]),
            (std::vector<std::string>{unpaid->token, paid->token}));
  EXPECT_EQ(get("/api/audio/home-feed", ann).json()["data"]["audios"][1]["payed"], true);
  EXPECT_EQ(tokens_of(get("/api/audios", bob).json()["data"]["audios"]),
            std::vector<std::string>{bobs.token});

  // Repeating the hand-over (a lost reply) answers the same; another account gets nothing.
  EXPECT_EQ(post("/api/audio/sync", {{"tokens", {paid->token}}}, ann).json()["data"]["tokens"],
            Json::array({paid->token}));
  // Bob gets nothing from the sync and is refused the file with kNoMeetingAccess, the same code
  // used for any meeting he cannot see.
  EXPECT_EQ(post("/api/audio/sync", {{"tokens", {paid->token}}}, bob).json()["data"]["tokens"],
            Json::array());
  EXPECT_EQ(get("/api/folder/audio/mapping/list?audio_token=" + paid->token, bob).code(),
            kNoMeetingAccess);

  Json too_many = Json::array();
  for (int i = 0; i < 501; ++i) too_many.push_back("t" + std::to_string(i));
  // 501 tokens are too many. A single 65-byte token and number tokens are refused with
  // kInvalidArgument, and a string in place of the array fails with HTTP 400.
  EXPECT_EQ(post("/api/audio/sync", {{"tokens", too_many}}, ann).code(), kInvalidArgument);
  EXPECT_EQ(post("/api/audio/sync", {{"tokens", {std::string(65, 't')}}}, ann).code(),
            kInvalidArgument);
  EXPECT_EQ(post("/api/audio/sync", {{"tokens", {1, 2}}}, ann).code(), kInvalidArgument);
  EXPECT_EQ(post("/api/audio/sync", {{"tokens", "all"}}, ann).status, 400u);
}

}  // namespace
}  // namespace skivra::server::api::library
