/*
 * Builds signed-in test accounts and the requests they send. signed_in_account signs an email in
 * through the test server, reads the user's id and default workspace from the store, and takes the
 * current workspace token from /api/auth/me. workspace_member builds on it by adding a membership
 * row in another account's workspace. headers_of and raw_post turn an account into request headers
 * or raw HTTP bytes.
 */
#include "testing/accounts.hpp"

#include <gtest/gtest.h>

#include "store/accounts.hpp"

namespace skivra::server::testing {

Headers headers_of(const Account& account) {
  Headers headers = bearer(account.session);
  if (!account.workspace_token.empty()) {
    headers.emplace_back("X-Workspace-Token", account.workspace_token);
  }
  return headers;
}

std::string raw_post(const Account& account, std::string_view target, std::string_view body) {
  std::string request = "POST " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                        "Content-Type: application/json\r\n";
  // Headers come from headers_of, so raw requests carry the same session and workspace headers as
  // client requests.
  for (const auto& [name, value] : headers_of(account)) request += name + ": " + value + "\r\n";
  // Content-Length is the body's byte count, e.g. 2 for "{}"; the empty line after it ends the
  // head.
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  request += body;
  return request;
}

Account signed_in_account(const TestServer& server, store::Database& database,
                          const std::string& email) {
  const std::string session = server.sign_in(email);
  auto user = store::Accounts(database).user_by_email(email);
  EXPECT_TRUE(user && *user);
  const Json me = server.client().request("POST", "/api/auth/me", "", bearer(session)).json();
  return Account{session, store::Caller{(*user)->id, (*user)->default_workspace_id},
                 me["data"]["current_workspace"]["token"]};
}

Account workspace_member(const TestServer& server, store::Database& database,
                         const std::string& email, const Account& owner) {
  Account own = signed_in_account(server, database, email);
  auto db = database.lease();
  EXPECT_TRUE(
      run(db->query("INSERT INTO memberships (workspace_id, user_id, role, created_at) "
                    "VALUES (?, ?, 'member', ?)",
                    owner.caller.workspace_id, own.caller.user_id, server.now())));
  // The member keeps its own session and user id but acts in the owner's workspace and sends the
  // owner's workspace token.
  return Account{
      own.session, {own.caller.user_id, owner.caller.workspace_id}, owner.workspace_token};
}

}  // namespace skivra::server::testing
