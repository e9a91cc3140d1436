/*
 * Tests the workspace membership routes end to end: each test makes accounts, sends HTTP requests
 * with their session headers through a test server, and checks the `code` field of each reply.
 * SetUp opens a second handle on the server's own database file. Through that handle the fixture
 * can write users, sessions and memberships directly into the store, and tests can count stored
 * rows where a rule concerns what is kept. The helpers for requests, for reading invitation tokens
 * from the development mailbox and for listing members all share that server and handle, so every
 * test relies on SetUp having run first.
 */
#include "api/workspaces/workspace_routes.hpp"

#include <gtest/gtest.h>

#include "api/codes.hpp"
#include "api/session.hpp"
#include "crypto/secrets.hpp"
#include "http/message.hpp"
#include "store/accounts.hpp"
#include "store/database.hpp"
#include "store/folders.hpp"
#include "store/meetings.hpp"
#include "testing/accounts.hpp"
#include "testing/test_server.hpp"

namespace skivra::server::api::workspaces {
namespace {

using testing::Account;
using testing::headers_of;
using testing::Json;
using testing::Reply;
using testing::TestServer;

// Holds one test server and a database handle on its data folder. Tests and the action table's
// lambdas reach both through the helpers below.
class WorkspaceRoutes : public ::testing::Test {
  // Public: the action table calls these from lambdas.
 public:
  void SetUp() override {
    // The second argument is the connection count, so this handle holds a single connection next
    // to the server's own.
    auto opened = store::Database::open(server_.data_dir() / "skivra.db", 1);
    // ASSERT in SetUp ends the test here if the file cannot be opened, so no helper ever runs with
    // a null `db_`.
    ASSERT_TRUE(opened) << opened.error();
    db_ = std::move(*opened);
  }

  Account account(const std::string& email) {
    // Signs in through the server itself, so each call counts toward the e-mail code limit that
    // `stored_account` avoids.
    return testing::signed_in_account(server_, *db_, email);
  }
  // An account with a session made in the store, for tests that need more
  // accounts than the e-mail code limit lets one client sign in.
  Account stored_account(const std::string& email) {
    store::Accounts accounts(*db_);
    // No password hash is given, so the account can only be reached through the session made
    // below.
    auto user = accounts.find_or_create(
        {.email = email, .name = email, .password_hash = std::nullopt}, server_.now());
    EXPECT_TRUE(user) << user.error();
    // The client keeps the raw 32-byte random token; the store only gets its digest, and the
    // session lasts 86400 seconds (one day) from the server's clock.
    const std::string session = crypto::random_token(32);
    EXPECT_TRUE(accounts.add_session(user->id, token_digest(session), "test", server_.now(),
                                     server_.now() + 86400));
    auto memberships = accounts.memberships(user->id);
    // The account is expected to have at least one workspace. The check below still guards
    // `front()`, so an empty list yields an empty workspace token rather than undefined behaviour.
    EXPECT_TRUE(memberships && !memberships->empty());
    return Account{session,
                   {user->id, user->default_workspace_id},
                   memberships->empty() ? "" : memberships->front().token};
  }
  // Writes the membership row directly with the given role, without any route checking it, and
  // then points the account at `owner`'s workspace.
  Account colleague(const std::string& email, const Account& owner,
                    const std::string& role = "member") {
    Account joined = stored_account(email);
    {
      auto db = db_->lease();
      EXPECT_TRUE(
          run(db->query("INSERT INTO memberships (workspace_id, user_id, role, created_at) "
                        "VALUES (?, ?, ?, ?)",
                        owner.caller.workspace_id, joined.caller.user_id, role, server_.now())));
    }
    // Both the caller's workspace id and the header token are switched, so store calls and HTTP
    // requests made as this account act in `owner`'s workspace.
    joined.caller.workspace_id = owner.caller.workspace_id;
    joined.workspace_token = owner.workspace_token;
    return joined;
  }
  // An account of its own that names `owner`'s workspace in its requests.
  Account outsider(const std::string& email, const Account& owner) {
    // Has only its own workspace. Sending `owner`'s token lets tests check that naming a workspace
    // one is not a member of is refused with kWorkspaceForbidden.
    Account own = stored_account(email);
    own.workspace_token = owner.workspace_token;
    return own;
  }
  // The user's public token, which the member routes take as the last path segment.
  std::string user_token(const Account& who) {
    auto user = store::Accounts(*db_).user_by_id(who.caller.user_id);
    // The lookup can fail or find no user; either way a failed expectation is recorded and an
    // empty token is returned, so the request goes on to a path with no user.
    EXPECT_TRUE(user && *user);
    return user && *user ? (*user)->token : "";
  }

  Reply call(const std::string& method, const std::string& target, const Json& body,
             const Account& who) const {
    // A null body is sent as an empty string, not as the JSON text `null`, so DELETE calls carry
    // no body.
    return server_.client().request(method, target, body.is_null() ? "" : body.dump(),
                                    headers_of(who));
  }
  Reply get(const std::string& target, const Account& who) const {
    return server_.client().get(target, headers_of(who));
  }
  Reply post(const std::string& target, const Json& body, const Account& who) const {
    return server_.client().post(target, body, headers_of(who));
  }

  // The token of the latest invitation mailed to `email`, empty without one.
  std::string invitation_token(const std::string& email) const {
    // The e-mail is put into the query string as it is, so callers pass the address in the form
    // the server mailed it to.
    const Reply reply = server_.client().get("/dev/mailbox?email=" + email + "&purpose=invitation");
    // Any non-200 reply, such as when nothing was mailed, gives an empty token; tests rely on this
    // to show that no invitation went out.
    if (reply.status != 200) return {};
    const std::string link = reply.json()["data"]["link"];
    EXPECT_TRUE(link.starts_with("http://")) << link;
    // The token is the `token` query parameter of the mailed link, or empty if the link has none.
    return testing::url_param(link, "token").value_or("");
  }

  std::vector<std::string> member_emails(const Account& who) const {
    // Members come back in the server's order, and tests compare whole vectors, so that order is
    // part of what they check.
    const Reply reply = get("/api/workspaces/members", who);
    EXPECT_EQ(reply.code(), 0) << reply.body;
    std::vector<std::string> emails;
    const Json listed = reply.json();
    for (const Json& member : listed["data"]["members"]) emails.push_back(member["email"]);
    return emails;
  }

  // Owns the server and its data folder. `db_` reads and writes the same database file the server
  // uses.
  TestServer server_;
  std::unique_ptr<store::Database> db_;
};

// Who may do what in a workspace: each action by each kind of caller, on a
// fresh workspace, with the reply code it gets.
TEST_F(WorkspaceRoutes, RolesDecideWhoMayDoWhat) {
  // Five accounts. Owner, admin, member and other_member share one workspace; outsider only names
  // it.
  struct World {
    Account owner, admin, member, other_member, outsider;
  };
  // One row per action: the expected reply code for each of four callers, where 0 means success.
  struct Action {
    const char* name;
    std::function<Reply(WorkspaceRoutes&, const World&, const Account& actor)> run;
    // For example, "invite" expects 0, 0, kNotPermitted, kWorkspaceForbidden: owner and admin
    // succeed, a plain member is refused by role, and an outsider by membership.
    int owner, admin, member, outsider;
  };
  const std::vector<Action> actions = {
      {"list members",
       [](WorkspaceRoutes& t, const World&, const Account& a) {
         return t.get("/api/workspaces/members", a);
       },
       0, 0, 0, kWorkspaceForbidden},
      {"invite",
       [](WorkspaceRoutes& t, const World&, const Account& a) {
         // The e-mail field is a JSON array, which the invite route takes as a list of addresses.
         return t.post("/api/workspaces/members",
                       {{"email", {"new@example.test"}}, {"role", "member"}}, a);
       },
       0, 0, kNotPermitted, kWorkspaceForbidden},
      {"rename the workspace",
       [](WorkspaceRoutes& t, const World&, const Account& a) {
         return t.call("PATCH", "/api/workspaces/current", {{"name", "Renamed"}}, a);
       },
       0, 0, kNotPermitted, kWorkspaceForbidden},
      {"make a member admin",
       [](WorkspaceRoutes& t, const World& w, const Account& a) {
         return t.call("PATCH", "/api/workspaces/members/" + t.user_token(w.other_member),
                       {{"role", "admin"}}, a);
       },
       0, 0, kNotPermitted, kWorkspaceForbidden},
      {"make a member owner",
       [](WorkspaceRoutes& t, const World& w, const Account& a) {
         return t.call("PATCH", "/api/workspaces/members/" + t.user_token(w.other_member),
                       {{"role", "owner"}}, a);
       },
       0, kNotPermitted, kNotPermitted, kWorkspaceForbidden},
      {"demote the owner",
       [](WorkspaceRoutes& t, const World& w, const Account& a) {
         // Demoting the sole owner hits the last-owner rule even for the owner; other callers are
         // refused for their role before that rule applies.
         return t.call("PATCH", "/api/workspaces/members/" + t.user_token(w.owner),
                       {{"role", "member"}}, a);
       },
       kLastOwner, kNotPermitted, kNotPermitted, kWorkspaceForbidden},
      {"remove a member",
       [](WorkspaceRoutes& t, const World& w, const Account& a) {
         return t.call("DELETE", "/api/workspaces/members/" + t.user_token(w.other_member), nullptr,
                       a);
       },
       0, 0, kNotPermitted, kWorkspaceForbidden},
      {"remove the owner",
       [](WorkspaceRoutes& t, const World& w, const Account& a) {
         return t.call("DELETE", "/api/workspaces/members/" + t.user_token(w.owner), nullptr, a);
       },
       kLastOwner, kNotPermitted, kNotPermitted, kWorkspaceForbidden},
      {"leave",
       [](WorkspaceRoutes& t, const World&, const Account& a) {
         // Each caller removes themselves. The owner is refused as last owner, while admin and
         // member may go because the workspace they leave is not their only one (they still have
         // their stored_account workspace).
         return t.call("DELETE", "/api/workspaces/members/" + t.user_token(a), nullptr, a);
       },
       kLastOwner, 0, 0, kWorkspaceForbidden},
      {"create a teamspace",
       [](WorkspaceRoutes& t, const World&, const Account& a) {
         return t.post("/api/teamspace/create", {{"name", "Sales"}}, a);
       },
       0, 0, 0, kWorkspaceForbidden},
  };
  int world_number = 0;
  for (const Action& action : actions) {
    const std::vector<std::pair<const char*, int>> expected = {{"owner", action.owner},
                                                               {"admin", action.admin},
                                                               {"member", action.member},
                                                               {"outsider", action.outsider}};
    for (const auto& [who, code] : expected) {
      const std::string n = std::to_string(++world_number);
      World w;
      // stored_account avoids sign-ins here, since 200 accounts would exceed the e-mail code
      // limit.
      w.owner = stored_account("owner" + n + "@example.test");
      w.admin = colleague("admin" + n + "@example.test", w.owner, "admin");
      w.member = colleague("member" + n + "@example.test", w.owner);
      w.other_member = colleague("other" + n + "@example.test", w.owner);
      w.outsider = outsider("outsider" + n + "@example.test", w.owner);
      // `who` is a `const char*`; comparing it with `==` against a literal would compare pointers,
      // so it is turned into a string_view first.
      const std::string_view role = who;
      const Account& actor = role == "owner"    ? w.owner
                             : role == "admin"  ? w.admin
                             : role == "member" ? w.member
                                                : w.outsider;
      const Reply reply = action.run(*this, w, actor);
      // Refusals still arrive with HTTP 200; the outcome is carried only in the reply's `code`
      // field.
      EXPECT_EQ(reply.status, 200u) << action.name << " by " << who << ": " << reply.body;
      EXPECT_EQ(reply.code(), code) << action.name << " by " << who << ": " << reply.body;
    }
  }
}

TEST_F(WorkspaceRoutes, ARefusedChangeLeavesTheWorkspaceAsItWas) {
  // After two refused changes the roles must be exactly as before; then a second owner shows when
  // stepping down is allowed.
  const Account owner = account("owner@example.test");
  const Account admin = colleague("admin@example.test", owner, "admin");
  const Account member = colleague("member@example.test", owner);

  // An admin cannot remove or demote the owner, nor a member change roles.
  EXPECT_EQ(call("DELETE", "/api/workspaces/members/" + user_token(owner), nullptr, admin).code(),
            kNotPermitted);
  EXPECT_EQ(
      call("PATCH", "/api/workspaces/members/" + user_token(admin), {{"role", "member"}}, member)
          .code(),
      kNotPermitted);
  // The list is expected in owner, admin, member order, with each role unchanged by the refused
  // calls.
  const Json members = get("/api/workspaces/members", owner).json()["data"]["members"];
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0]["email"], "owner@example.test");
  EXPECT_EQ(members[0]["role"], "owner");
  EXPECT_EQ(members[1]["role"], "admin");
  EXPECT_EQ(members[2]["role"], "member");

  // A second owner lets the first one step down; the last one still cannot.
  EXPECT_EQ(
      call("PATCH", "/api/workspaces/members/" + user_token(admin), {{"role", "owner"}}, owner)
          .code(),
      0);
  // Allowed only because the admin was just made a second owner.
  EXPECT_EQ(
      call("PATCH", "/api/workspaces/members/" + user_token(owner), {{"role", "member"}}, owner)
          .code(),
      0);
  // `admin` is now the sole owner, so moving them to admin is refused as last owner.
  EXPECT_EQ(
      call("PATCH", "/api/workspaces/members/" + user_token(admin), {{"role", "admin"}}, admin)
          .code(),
      kLastOwner);
  // An unknown user token is reported as an unavailable item rather than as a permission error.
  EXPECT_EQ(call("PATCH", "/api/workspaces/members/unknown", {{"role", "admin"}}, admin).code(),
            kItemUnavailable);
  // A role outside the known names is refused as an invalid argument even for a caller allowed to
  // change roles.
  EXPECT_EQ(
      call("PATCH", "/api/workspaces/members/" + user_token(member), {{"role", "boss"}}, admin)
          .code(),
      kInvalidArgument);
}

TEST_F(WorkspaceRoutes, NobodyLeavesTheirOnlyWorkspace) {
  const Account owner = account("owner@example.test");
  const Account second = colleague("second@example.test", owner);
  // Making `second` an owner takes the last-owner rule out of the way, so the refusal below can
  // only come from the last-workspace rule.
  ASSERT_EQ(
      call("PATCH", "/api/workspaces/members/" + user_token(second), {{"role", "owner"}}, owner)
          .code(),
      0);
  // Two owners, but the workspace is the first owner's only one.
  EXPECT_EQ(call("DELETE", "/api/workspaces/members/" + user_token(owner), nullptr, owner).code(),
            kLastWorkspace);

  // With a second workspace to go to, leaving works and moves the default.
  const Reply created = post("/api/workspaces", {{"name", "Side project"}}, owner);
  // The creator of a new workspace becomes its owner, as the role in the reply shows.
  ASSERT_EQ(created.code(), 0) << created.body;
  EXPECT_EQ(created.json()["data"]["workspace"]["role"], "owner");
  EXPECT_EQ(call("DELETE", "/api/workspaces/members/" + user_token(owner), nullptr, owner).code(),
            0);
  // Without a workspace header /api/auth/me reports the default workspace, which shows that
  // leaving moved the default to "Side project".
  Account without_header = owner;
  without_header.workspace_token.clear();
  const Json me =
      server_.client().request("POST", "/api/auth/me", "", headers_of(without_header)).json();
  EXPECT_EQ(me["data"]["current_workspace"]["name"], "Side project");
  // Only the new workspace remains in the account's list.
  EXPECT_EQ(me["data"]["workspaces"].size(), 1u);
  // The old workspace token is refused at once for the same session.
  EXPECT_EQ(get("/api/workspaces/members", owner).code(), kWorkspaceForbidden);
}

TEST_F(WorkspaceRoutes, InvitationsAreSingleUseBoundToTheAddressAndExpire) {
  const Account owner = account("owner@example.test");
  // The first address has capitals and a trailing space; the mailbox lookup below uses the
  // lower-case trimmed form, so the route is expected to normalise addresses.
  ASSERT_EQ(
      post("/api/workspaces/members",
           {{"email", {"Invited@Example.test ", "late@example.test"}}, {"role", "member"}}, owner)
          .code(),
      0);
  const std::string token = invitation_token("invited@example.test");
  const std::string late = invitation_token("late@example.test");
  ASSERT_FALSE(token.empty());
  // Each address gets its own token.
  ASSERT_NE(token, late);
  {
    // Only a digest of the token is stored.
    auto db = db_->lease();
    // Counts invitation rows whose stored hash equals the given bytes, or returns -1 when the
    // query fails or gives no value.
    const auto rows_with = [&](std::string_view bytes) {
      auto counted = first_row(
          db->query("SELECT COUNT(*) FROM invitations WHERE token_hash = ?", store::Blob{bytes}),
          [](const store::Query& q) { return q.integer(0); });
      EXPECT_TRUE(counted);
      return counted ? counted->value_or(-1) : -1;
    };
    EXPECT_EQ(rows_with(token), 0);
    EXPECT_EQ(rows_with(token_digest(token)), 1);
  }

  // Both accounts are signed in after the invitations were sent; accepting does not require the
  // account to exist at invite time.
  const Account stranger = account("stranger@example.test");
  const Account invited = account("invited@example.test");
  // Bound to the invited address: a signed-in user with another e-mail is refused.
  EXPECT_EQ(post("/api/workspaces/invitations/accept", {{"token", token}}, stranger).code(),
            kInvitationOtherAddress);
  EXPECT_EQ(post("/api/workspaces/invitations/accept", {{"token", "made-up"}}, invited).code(),
            kInvitationUnavailable);
  // The wrong address did not use it up.
  const Reply accepted = post("/api/workspaces/invitations/accept", {{"token", token}}, invited);
  ASSERT_EQ(accepted.code(), 0) << accepted.body;
  // Accepting answers with the inviting workspace's token and the invited role.
  EXPECT_EQ(accepted.json()["data"]["workspace"]["token"], owner.workspace_token);
  EXPECT_EQ(accepted.json()["data"]["workspace"]["role"], "member");
  EXPECT_EQ(member_emails(owner),
            (std::vector<std::string>{"owner@example.test", "invited@example.test"}));
  // The token is single use: a second accept, even by the right person, finds no invitation.
  EXPECT_EQ(post("/api/workspaces/invitations/accept", {{"token", token}}, invited).code(),
            kInvitationUnavailable);

  // Seven days later the other invitation is void.
  server_.advance(7 * 86400 + 1);
  const Account late_comer = account("late@example.test");
  EXPECT_EQ(post("/api/workspaces/invitations/accept", {{"token", late}}, late_comer).code(),
            kInvitationUnavailable);
  // The expired invitation added no one; only owner and invited remain.
  EXPECT_EQ(member_emails(owner).size(), 2u);
}

TEST_F(WorkspaceRoutes, ANewInvitationReplacesTheOldAndMembersAreNotMailed) {
  const Account owner = account("owner@example.test");
  const Account member = colleague("member@example.test", owner);
  // A single address may be sent as a plain string; no role is given here.
  ASSERT_EQ(post("/api/workspaces/members", {{"email", "again@example.test"}}, owner).code(), 0);
  const std::string first = invitation_token("again@example.test");
  ASSERT_EQ(post("/api/workspaces/members", {{"email", "again@example.test"}}, owner).code(), 0);
  const std::string second = invitation_token("again@example.test");
  // Inviting the same address again makes a new token.
  ASSERT_NE(first, second);
  const Account again = account("again@example.test");
  // The earlier token no longer works once replaced.
  EXPECT_EQ(post("/api/workspaces/invitations/accept", {{"token", first}}, again).code(),
            kInvitationUnavailable);
  EXPECT_EQ(post("/api/workspaces/invitations/accept", {{"token", second}}, again).code(), 0);

  // Inviting someone who is already a member still succeeds, but no mail is sent to them.
  ASSERT_EQ(post("/api/workspaces/members", {{"email", "member@example.test"}}, owner).code(), 0);
  EXPECT_EQ(invitation_token("member@example.test"), "");
  // A malformed address refuses the whole list.
  EXPECT_EQ(
      post("/api/workspaces/members", {{"email", {"ok@example.test", "not an address"}}}, owner)
          .code(),
      kInvalidArgument);
  // The valid address in the refused list was not mailed either, so the whole list is checked
  // before any invitation goes out.
  EXPECT_EQ(invitation_token("ok@example.test"), "");
  // Owner is not a role an invitation may grant.
  EXPECT_EQ(post("/api/workspaces/members", {{"email", "x@example.test"}, {"role", "owner"}}, owner)
                .code(),
            kInvalidArgument);
}

TEST_F(WorkspaceRoutes, RemovalEndsAccessToTheWorkspacesFoldersAndMeetingsAtOnce) {
  const Account owner = account("owner@example.test");
  const Account member = colleague("member@example.test", owner);
  // Sets up a teamspace the member belongs to, holding a folder with a meeting, so the member can
  // reach the meeting through the folder before the removal.
  const Reply teamspace = post("/api/teamspace/create", {{"name", "Sales"}}, owner);
  ASSERT_EQ(teamspace.code(), 0) << teamspace.body;
  const std::string teamspace_token = teamspace.json()["data"]["teamspace"]["token"];
  ASSERT_EQ(post("/api/teamspace/member/add",
                 {{"teamspace_token", teamspace_token}, {"user_token", user_token(member)}}, owner)
                .code(),
            0);
  // Made directly in the store as the owner, inside the teamspace's folder scope.
  auto folder = store::Folders(*db_).create(owner.caller, {"teamspace", teamspace_token}, "Deals",
                                            "{}", server_.now());
  ASSERT_TRUE(folder) << folder.error();
  auto meeting = store::Meetings(*db_).create(owner.caller, {.title = "Pipeline"}, server_.now());
  ASSERT_TRUE(meeting) << meeting.error();
  ASSERT_TRUE(
      store::Folders(*db_).add_meeting(owner.caller, meeting->token, folder->token, server_.now()));

  const std::string folder_list =
      "/api/folder/list?folder_scope=teamspace&teamspace_token=" + teamspace_token;
  const std::string open_meeting = "/api/audio/single?token=" + meeting->token;
  ASSERT_EQ(get(folder_list, member).code(), 0);
  // The body is printed on failure to show why the member could not open the meeting.
  ASSERT_EQ(get(open_meeting, member).code(), 0) << get(open_meeting, member).body;

  ASSERT_EQ(call("DELETE", "/api/workspaces/members/" + user_token(member), nullptr, owner).code(),
            0);
  // The same session, the next request.
  EXPECT_EQ(get(folder_list, member).code(), kWorkspaceForbidden);
  // Same session as before the removal, yet both routes now refuse with kWorkspaceForbidden.
  EXPECT_EQ(get(open_meeting, member).code(), kWorkspaceForbidden);
  // Without the workspace header the member acts in their own workspace, where the meeting is
  // simply not theirs.
  Account in_own = member;
  in_own.workspace_token.clear();
  EXPECT_EQ(get(open_meeting, in_own).code(), kNoMeetingAccess);
  {
    auto db = db_->lease();
    // Removal also deletes every teamspace seat the user held, not just the workspace membership.
    auto seats = first_row(db->query("SELECT COUNT(*) FROM teamspace_members WHERE user_id = ?",
                                     member.caller.user_id),
                           [](const store::Query& q) { return q.integer(0); });
    ASSERT_TRUE(seats);
    EXPECT_EQ(seats->value_or(-1), 0);
  }
  // Invited back, they do not find their old teamspace place.
  ASSERT_EQ(post("/api/workspaces/members", {{"email", "member@example.test"}}, owner).code(), 0);
  // Accepted without the workspace header, since `member` still names the workspace they were
  // removed from.
  ASSERT_EQ(post("/api/workspaces/invitations/accept",
                 {{"token", invitation_token("member@example.test")}}, in_own)
                .code(),
            0);
  // Back in the workspace, but the teamspace seat is gone, so the teamspace is unavailable to
  // them.
  EXPECT_EQ(get(folder_list, member).code(), kItemUnavailable);
}

TEST_F(WorkspaceRoutes, TeamspaceOwnersManageItAndItKeepsAnOwner) {
  const Account owner = account("owner@example.test");
  const Account member = colleague("member@example.test", owner);
  const Account bystander = colleague("bystander@example.test", owner);
  // The creator becomes the teamspace's only owner.
  const std::string ts = post("/api/teamspace/create", {{"name", "Sales"}}, owner)
                             .json()["data"]["teamspace"]["token"];
  ASSERT_EQ(post("/api/teamspace/member/add",
                 {{"teamspace_token", ts}, {"user_token", user_token(member)}}, owner)
                .code(),
            0);
  // Seats are listed creator first; their `token`s identify seats, not users, and are what the
  // member routes take.
  const Json members =
      get("/api/teamspace/member/list?teamspace_token=" + ts, member).json()["data"]["members"];
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0]["role"], "owner");
  const std::string owner_seat = members[0]["token"];
  const std::string member_seat = members[1]["token"];

  // A null body means a GET to `path`; anything else is POSTed as JSON.
  struct Case {
    const char* name;
    const Account* actor;
    std::string path;
    Json body;
    int code;
  };
  // Cases run in order and later ones depend on earlier ones. All refusals come first; then the
  // owner renames, promotes the member and steps down, leaving the member as sole owner.
  const std::vector<Case> cases = {
      {"member renames",
       &member,
       "/api/teamspace/update",
       {{"teamspace_token", ts}, {"name", "X"}},
       kItemUnavailable},
      {"member deletes",
       &member,
       "/api/teamspace/delete",
       {{"teamspace_token", ts}},
       kItemUnavailable},
      {"member promotes self",
       &member,
       "/api/teamspace/member/update",
       {{"member_token", member_seat}, {"role", "owner"}},
       kItemUnavailable},
      {"member removes owner",
       &member,
       "/api/teamspace/member/remove",
       {{"member_token", owner_seat}},
       kItemUnavailable},
      {"outsider lists", &bystander, "/api/teamspace/member/list?teamspace_token=" + ts, nullptr,
       kItemUnavailable},
      {"owner leaves alone",
       &owner,
       "/api/teamspace/member/remove",
       {{"member_token", owner_seat}},
       kLastOwner},
      {"owner steps down alone",
       &owner,
       "/api/teamspace/member/update",
       {{"member_token", owner_seat}, {"role", "member"}},
       kLastOwner},
      {"owner renames and re-icons",
       &owner,
       "/api/teamspace/update",
       {{"teamspace_token", ts}, {"name", "Sales EU"}, {"icon_data", {{"emoji", "x"}}}},
       0},
      {"owner promotes member",
       &owner,
       "/api/teamspace/member/update",
       {{"member_token", member_seat}, {"role", "owner"}},
       0},
      {"first owner steps down",
       &owner,
       "/api/teamspace/member/update",
       {{"member_token", owner_seat}, {"role", "member"}},
       0},
  };
  for (const Case& c : cases) {
    const Reply reply = c.body.is_null() ? get(c.path, *c.actor) : post(c.path, c.body, *c.actor);
    EXPECT_EQ(reply.code(), c.code) << c.name << ": " << reply.body;
  }
  // Shows the rename, icon and the member's promotion from the cases above.
  const Json spaces = get("/api/space/list", member).json()["data"]["teamspaces"];
  ASSERT_EQ(spaces.size(), 1u);
  EXPECT_EQ(spaces[0]["name"], "Sales EU");
  EXPECT_EQ(spaces[0]["role"], "owner");
  EXPECT_EQ(spaces[0]["icon_data"]["emoji"], "x");

  // A member leaves by themselves; the owner deletes the teamspace.
  EXPECT_EQ(post("/api/teamspace/member/remove", {{"member_token", owner_seat}}, owner).code(), 0);
  // The member, now an owner, may delete the teamspace.
  EXPECT_EQ(post("/api/teamspace/delete", {{"teamspace_token", ts}}, member).code(), 0);
  EXPECT_TRUE(get("/api/space/list", member).json()["data"]["teamspaces"].empty());
}

TEST_F(WorkspaceRoutes, RemovingTheSoleTeamspaceOwnerHandsTheTeamspaceOn) {
  const Account owner = account("owner@example.test");
  const Account lead = colleague("lead@example.test", owner);
  const Account member = colleague("member@example.test", owner);
  // The lead creates the teamspace and so is its sole owner.
  const std::string ts =
      post("/api/teamspace/create", {{"name", "Ops"}}, lead).json()["data"]["teamspace"]["token"];
  ASSERT_EQ(post("/api/teamspace/member/add",
                 {{"teamspace_token", ts}, {"user_token", user_token(member)}}, lead)
                .code(),
            0);
  // Removing the lead from the workspace leaves the teamspace with no owner unless it is handed
  // on.
  ASSERT_EQ(call("DELETE", "/api/workspaces/members/" + user_token(lead), nullptr, owner).code(),
            0);
  const Json members =
      get("/api/teamspace/member/list?teamspace_token=" + ts, member).json()["data"]["members"];
  // The lead's seat is gone and the remaining member became owner.
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0]["email"], "member@example.test");
  EXPECT_EQ(members[0]["role"], "owner");
}

TEST_F(WorkspaceRoutes, RenameAndCreateCheckTheName) {
  const Account owner = account("owner@example.test");
  const Reply renamed = call("PATCH", "/api/workspaces/current", {{"name", "Acme"}}, owner);
  ASSERT_EQ(renamed.code(), 0) << renamed.body;
  EXPECT_EQ(renamed.json()["data"]["workspace"]["name"], "Acme");
  // Whitespace only, 65 characters, empty, and a number instead of a string; each must be refused
  // by both rename and create. Only a non-zero code is checked, not which one.
  for (const Json& bad : {Json("   "), Json(std::string(65, 'a')), Json(""), Json(3)}) {
    EXPECT_NE(call("PATCH", "/api/workspaces/current", {{"name", bad}}, owner).code(), 0) << bad;
    EXPECT_NE(post("/api/workspaces", {{"name", bad}}, owner).code(), 0) << bad;
  }
  // The refused renames kept "Acme", and the refused creates added no workspace.
  const Json me = server_.client().request("POST", "/api/auth/me", "", headers_of(owner)).json();
  EXPECT_EQ(me["data"]["current_workspace"]["name"], "Acme");
  EXPECT_EQ(me["data"]["workspaces"].size(), 1u);
}

}  // namespace
}  // namespace skivra::server::api::workspaces
