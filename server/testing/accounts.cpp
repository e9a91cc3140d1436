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

Account signed_in_account(const TestServer& server, store::Database& db, const std::string& email) {
  const std::string session = server.sign_in(email);
  auto user = store::Accounts(db).user_by_email(email);
  EXPECT_TRUE(user && *user);
  const Json me = server.client().request("POST", "/api/auth/me", "", bearer(session)).json();
  return Account{session, store::Caller{(*user)->id, (*user)->default_workspace_id},
                 me["data"]["current_workspace"]["token"]};
}

Account colleague_of(const TestServer& server, store::Database& db, const std::string& email,
                     const Account& owner) {
  Account own = signed_in_account(server, db, email);
  auto lease = db.lease();
  EXPECT_TRUE(
      run(lease->query("INSERT INTO memberships (workspace_id, user_id, role, created_at) "
                       "VALUES (?, ?, 'member', ?)",
                       owner.caller.workspace_id, own.caller.user_id, server.now())));
  return Account{
      own.session, {own.caller.user_id, owner.caller.workspace_id}, owner.workspace_token};
}

}  // namespace skivra::server::testing
