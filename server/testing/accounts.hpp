#pragma once
// Signed-in accounts for tests of whole calls: the session, the store's view
// of the caller, and the workspace its requests act in.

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

// The session header, and the workspace header when the account names one.
Headers headers_of(const Account& account);

// A JSON POST as the account sends it, as raw HTTP/1.1 bytes: for tests that
// read the reply as it streams, or hang up halfway.
std::string raw_post(const Account& account, std::string_view target, std::string_view body);

// Signs `email` in; the account acts in its own workspace.
Account signed_in_account(const TestServer& server, store::Database& database,
                          const std::string& email);
// Signs `email` in as a member of `owner`'s workspace, acting there.
Account workspace_member(const TestServer& server, store::Database& database,
                         const std::string& email, const Account& owner);

}  // namespace skivra::server::testing
