#pragma once
// Signed-in accounts for tests of the meeting calls: a session, the store
// caller it stands for, and the workspace header to send.

#include <string>

#include "store/database.hpp"
#include "store/meetings.hpp"
#include "testing/test_server.hpp"

namespace skivra::server::testing {

struct Account {
  std::string session;
  store::Caller caller;
  std::string workspace_token;  // sent as X-Workspace-Token when not empty
};

// The bearer header and, when set, the workspace header.
Headers headers_of(const Account& account);

// Signs `email` in; the account acts in its own workspace.
Account signed_in_account(const TestServer& server, store::Database& db, const std::string& email);

// Signs `email` in as a member of `owner`'s workspace, acting there.
Account colleague_of(const TestServer& server, store::Database& db, const std::string& email,
                     const Account& owner);

}  // namespace skivra::server::testing
