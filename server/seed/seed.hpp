#pragma once
// The demo seed: an account (made as sign-up makes it, when missing) whose
// workspace gets a handful of realistic meetings, folders in every space, a
// teamspace and participants, so that a fresh server has something to show.
// The same input always gives the same meetings; a workspace is filled once.

#include <cstdint>
#include <string>
#include <string_view>

#include "store/database.hpp"

namespace skivra::server::seed {

struct SeedReport {
  std::string email;
  bool account_created = false;
  bool already_seeded = false;  // nothing was added
  int meetings = 0;
  int sentences = 0;
};

inline constexpr std::string_view kNotAnAddress = "--email needs an e-mail address";

store::Result<SeedReport> seed_demo(store::Database& database, std::string_view email,
                                    std::int64_t now);

}  // namespace skivra::server::seed
