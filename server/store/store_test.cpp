/*
 * Runs the store layer against a real database file, made fresh for each test in a randomly named
 * temporary folder. The tests cover migrations and WAL mode, account creation with its workspace,
 * subscription and gift, sessions, one-time code verdicts including concurrent use, templates,
 * analytics, and the permission rules for data folders. SetUp opens the shared Database; tests
 * that reopen the file or work on folder modes reset db_ first so no pooled connection still holds
 * it. TearDown drops the database before it deletes the folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "crypto/secrets.hpp"
#include "store/accounts.hpp"
#include "store/codes.hpp"
#include "store/data_folder.hpp"
#include "store/database.hpp"
#include "store/documents.hpp"

namespace skivra::server::store {
namespace {

// A fixed clock, so month periods, expiries and windows come out as exact numbers.
constexpr std::int64_t kNow = 1781524800;  // 2026-06-15T12:00:00Z

class StoreTest : public ::testing::Test {
 protected:
  // ASSERT in SetUp stops the test before the body runs if crypto setup or opening the database
  // fails; the random suffix keeps concurrent runs in separate folders.
  void SetUp() override {
    ASSERT_TRUE(crypto::init());
    dir_ = std::filesystem::temp_directory_path() /
           ("skivra-store-test-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(dir_);
    auto opened = Database::open(file(), 4);
    ASSERT_TRUE(opened) << opened.error();
    db_ = std::move(*opened);
  }
  void TearDown() override {
    // The database is released before its files are deleted.
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path file() const { return dir_ / "test.db"; }

  std::filesystem::path dir_;
  std::unique_ptr<Database> db_;
};

TEST_F(StoreTest, MigrationsRunOnceAndTheDatabaseIsInWalMode) {
  {
    auto connection = Connection::open(file());
    ASSERT_TRUE(connection);
    EXPECT_EQ(migrate(**connection).value(), 0);  // already applied by open()
    auto mode = first_row((*connection)->query("PRAGMA journal_mode"),
                          [](const Query& q) { return q.text(0); });
    EXPECT_EQ(mode.value(), "wal");
  }
  // The file is reopened once the first Database is gone, which shows that an already migrated
  // file opens again without error.
  db_.reset();
  auto reopened = Database::open(file(), 1);
  ASSERT_TRUE(reopened) << reopened.error();
}

TEST_F(StoreTest, ADatabaseFromANewerServerIsRefused) {
  // Every pooled connection is closed before the version is rewritten under it.
  db_.reset();
  {
    auto connection = Connection::open(file());
    // A schema version above what this server's migrations know; open must refuse it with a
    // message containing "newer".
    ASSERT_TRUE((*connection)->exec("PRAGMA user_version=999"));
  }
  auto reopened = Database::open(file(), 1);
  ASSERT_FALSE(reopened);
  EXPECT_NE(reopened.error().find("newer"), std::string::npos);
}

TEST_F(StoreTest, NewAccountGetsWorkspaceOwnershipSubscriptionAndGift) {
  Accounts accounts(*db_);
  auto user = accounts.find_or_create({"ann@example.com", "Ann", std::nullopt}, kNow);
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(user->email, "ann@example.com");
  EXPECT_EQ(user->token.size(), 22u);

  auto memberships = accounts.memberships(user->id).value();
  ASSERT_EQ(memberships.size(), 1u);
  EXPECT_EQ(memberships[0].role, "owner");
  EXPECT_EQ(memberships[0].member_count, 1);
  EXPECT_EQ(memberships[0].workspace_id, user->default_workspace_id);
  EXPECT_EQ(accounts.membership(user->id, memberships[0].token).value()->workspace_id,
            user->default_workspace_id);

  auto subscription = accounts.subscription(user->default_workspace_id).value();
  ASSERT_TRUE(subscription);
  EXPECT_EQ(subscription->plan_name, "free");
  EXPECT_EQ(subscription->status, "active");
  // The free plan's period is the calendar month that contains the creation time.
  EXPECT_EQ(month_period(kNow), std::pair(subscription->period_start, subscription->period_end));

  auto grants = accounts.grants(user->id).value();
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].source, "new_user_gift");
  EXPECT_GT(grants[0].grant_seconds, 0);

  // The same address again is the same account, not a second one.
  auto again = accounts.find_or_create({"ann@example.com", "Other", std::nullopt}, kNow + 5);
  EXPECT_EQ(again->id, user->id);
  // The name from the first creation stays, so the second call's "Other" is ignored, and
  // recent_users still counts one user.
  EXPECT_EQ(again->name, "Ann");
  EXPECT_EQ(accounts.recent_users(10)->size(), 1u);
}

TEST_F(StoreTest, TrialDaysStartNewWorkspacesOnATrial) {
  Accounts accounts(*db_);
  // With trial days set, a new workspace starts trialing on the business plan; the period is 14 ×
  // 86400 = 1209600 seconds long.
  ASSERT_TRUE(accounts.set_signup_trial_days(14));
  auto user = accounts.find_or_create({"trial@example.com", "T", std::nullopt}, kNow).value();
  auto subscription = accounts.subscription(user.default_workspace_id).value().value();
  EXPECT_EQ(subscription.status, "trialing");
  EXPECT_EQ(subscription.plan_name, "business");
  EXPECT_EQ(subscription.source, "new_workspace_trial");
  EXPECT_EQ(subscription.trial_days, 14);
  EXPECT_EQ(subscription.period_end - subscription.period_start, 14 * 86400);
}

TEST_F(StoreTest, MonthPeriodIsTheCalendarMonthInUtc) {
  // 2026-06-15 -> [2026-06-01, 2026-07-01); 2026-12-31T23:59:59 -> [12-01, 2027-01-01)
  using Period = std::pair<std::int64_t, std::int64_t>;
  // End minus start is 2592000 seconds, which is 30 days.
  EXPECT_EQ(month_period(kNow), Period(1780272000, 1782864000));
  // One second before the period end maps into a 31-day period, 2678400 seconds long, whose end is
  // that second plus one.
  EXPECT_EQ(month_period(1798761599), Period(1796083200, 1798761600));
  // A timestamp that already starts a month maps to itself, so the period includes its start.
  EXPECT_EQ(month_period(1796083200).first, 1796083200);
}

TEST_F(StoreTest, TextWithSqlMetacharactersIsStoredVerbatim) {
  Accounts accounts(*db_);
  // The strings hold quotes, comment markers, LIKE wildcards and a backslash; the last one is
  // built with an explicit length of 8 so its embedded NUL byte is kept and must survive the round
  // trip.
  const std::string tricky[] = {"Robert'); DROP TABLE users;--", "a\" OR \"1\"=\"1", "%_\\",
                                "x'||(SELECT 1)||'", std::string("nul\0byte", 8)};
  int n = 0;
  for (const auto& name : tricky) {
    const std::string email = "user" + std::to_string(n++) + "@example.com";
    auto user = accounts.find_or_create({email, name, std::nullopt}, kNow).value();
    ASSERT_TRUE(accounts.set_name(user.id, name));
    EXPECT_EQ(accounts.user_by_id(user.id).value()->name, name);
    EXPECT_EQ(accounts.user_by_email(email).value()->name, name);
  }
  EXPECT_EQ(accounts.recent_users(100)->size(), std::size(tricky));
  // A lookup by a quote-laden address finds no user: the result is an empty optional, not an
  // error.
  EXPECT_FALSE(accounts.user_by_email("' OR 1=1 --").value());
}

TEST_F(StoreTest, SessionsAreFoundByHashUntilRevokedOrExpired) {
  Accounts accounts(*db_);
  auto user = accounts.find_or_create({"s@example.com", "S", std::nullopt}, kNow).value();
  ASSERT_TRUE(accounts.add_session(user.id, "hash-a", "password", kNow, kNow + 100));
  ASSERT_TRUE(accounts.add_session(user.id, "hash-b", "password", kNow, kNow + 100));
  ASSERT_TRUE(accounts.add_session(user.id, "hash-c", "password", kNow, kNow + 100));
  auto a = accounts.live_session("hash-a", kNow).value();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->user_id, user.id);
  // A session is no longer live once now equals its expiry.
  EXPECT_FALSE(accounts.live_session("hash-a", kNow + 100).value());  // expired
  EXPECT_FALSE(accounts.live_session("hash-x", kNow).value());

  EXPECT_TRUE(accounts.revoke_session(a->session_id, kNow).value());
  // Revoking returns true only for the call that actually revoked the session.
  EXPECT_FALSE(accounts.revoke_session(a->session_id, kNow).value());  // already revoked
  EXPECT_FALSE(accounts.live_session("hash-a", kNow).value());

  const auto b = accounts.live_session("hash-b", kNow).value().value();
  // Only hash-c is revoked here: a was revoked already and b is kept, so the count is 1.
  EXPECT_EQ(accounts.revoke_sessions_except(user.id, b.session_id, kNow).value(), 1);
  EXPECT_TRUE(accounts.live_session("hash-b", kNow).value());
  EXPECT_FALSE(accounts.live_session("hash-c", kNow).value());
}

// A sign_in code row that expires 600 seconds after it is created.
EmailCode code_row(std::string email, std::string digest, std::int64_t created) {
  return EmailCode{std::move(email), "sign_in", "salt", std::move(digest), created, created + 600};
}

// Compares the stored digest with the expected text and ignores the first argument, so a test
// decides which tries count as right.
auto matches(std::string expected) {
  return [expected](std::string_view, std::string_view digest) { return digest == expected; };
}

// Each case uses its own address, so rows from one case never affect the verdict of another.
TEST_F(StoreTest, EmailCodeVerdicts) {
  Codes codes(*db_);
  // Each case works on its own address; `add` files a code "111111" for it.
  using Setup = std::function<void(Codes&, const std::string& email)>;
  const Setup add = [](Codes& c, const std::string& email) {
    // A window start of 0 and a limit of 100, so earlier codes for the address never block this
    // one.
    ASSERT_TRUE(c.add_email_code(code_row(email, "111111", kNow), 0, 100).value());
  };
  const struct Case {
    const char* name;
    Setup setup;
    std::int64_t when;
    std::string tried;
    Verdict expected;
  } cases[] = {
      {"no code at all", [](Codes&, const std::string&) {}, kNow, "111111", Verdict::kMissing},
      {"right code", add, kNow + 1, "111111", Verdict::kAccepted},
      {"wrong code", add, kNow + 1, "222222", Verdict::kWrong},
      {"expired", add, kNow + 600, "111111", Verdict::kExpired},
      {"used before",
       [&](Codes& c, const std::string& email) {
         // A code that has been accepted once is reported as kExpired afterwards, not as missing.
         add(c, email);
         ASSERT_EQ(c.use_email_code(email, "sign_in", kNow, 5, matches("111111")).value(),
                   Verdict::kAccepted);
       },
       kNow + 1, "111111", Verdict::kExpired},
      {"out of attempts",
       [&](Codes& c, const std::string& email) {
         add(c, email);
         // Five wrong tries with a limit of 5 use the code up, so even the right code then gets
         // kExpired.
         for (int i = 0; i < 5; ++i) {
           ASSERT_EQ(c.use_email_code(email, "sign_in", kNow, 5, matches("000000")).value(),
                     Verdict::kWrong);
         }
       },
       kNow + 1, "111111", Verdict::kExpired},
      {"only the newest code counts",
       [&](Codes& c, const std::string& email) {
         add(c, email);
         // Only the newest code for the address and purpose is checked, so the older 111111 is now
         // wrong.
         ASSERT_TRUE(c.add_email_code(code_row(email, "222222", kNow + 1), 0, 100).value());
       },
       kNow + 2, "111111", Verdict::kWrong},
      {"another address's code",
       [&](Codes& c, const std::string& email) { add(c, "other-" + email); }, kNow + 1, "111111",
       Verdict::kMissing},
      {"another purpose's code",
       [](Codes& c, const std::string& email) {
         EmailCode reset = code_row(email, "111111", kNow);
         reset.purpose = "reset_password";
         ASSERT_TRUE(c.add_email_code(reset, 0, 100).value());
       },
       kNow + 1, "111111", Verdict::kMissing},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string email = "case" + std::to_string(n++) + "@x.io";
    c.setup(codes, email);
    EXPECT_EQ(codes.use_email_code(email, "sign_in", c.when, 5, matches(c.tried)).value(),
              c.expected);
  }
}

// Four threads try the same right code at the same moment; exactly one of them may be accepted.
TEST_F(StoreTest, ACodeIsAcceptedOnceUnderConcurrentUse) {
  Codes codes(*db_);
  ASSERT_TRUE(codes.add_email_code(code_row("race@x.io", "123456", kNow), 0, 100).value());
  std::atomic<int> accepted = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      auto verdict = codes.use_email_code("race@x.io", "sign_in", kNow + 1, 5, matches("123456"));
      if (verdict && *verdict == Verdict::kAccepted) ++accepted;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(accepted.load(), 1);
}

// Eight threads each try three times, which is 24 requests against a limit of 10 per window;
// exactly 10 may succeed.
TEST_F(StoreTest, TheHourlyCodeLimitHoldsUnderConcurrentRequests) {
  Codes codes(*db_);
  std::atomic<int> added = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 3; ++j) {
        auto done = codes.add_email_code(code_row("many@x.io", "123456", kNow), kNow - 3600, 10);
        if (done && *done) ++added;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(added.load(), 10);
  // Codes older than the window no longer count.
  EXPECT_TRUE(codes.add_email_code(code_row("many@x.io", "123456", kNow + 3600), kNow, 10).value());
}

TEST_F(StoreTest, AuthorizationCodesAreTakenOnceAndOnlyWhenAccepted) {
  Codes codes(*db_);
  ASSERT_TRUE(codes.add_oauth_code(OAuthCode{"d1", "g@x.io", "G", "client", "http://127.0.0.1:9/cb",
                                             "openid", std::nullopt, kNow, kNow + 300}));
  auto refuse = [](const OAuthCode&) { return false; };
  auto agree = [](const OAuthCode&) { return true; };
  EXPECT_EQ(codes.take_oauth_code("nope", kNow, agree)->verdict, Verdict::kMissing);
  // A refusing predicate gives kWrong and leaves the code in place; the next call with agree still
  // takes it.
  EXPECT_EQ(codes.take_oauth_code("d1", kNow, refuse)->verdict, Verdict::kWrong);
  auto taken = codes.take_oauth_code("d1", kNow + 1, agree).value();
  ASSERT_EQ(taken.verdict, Verdict::kAccepted);
  EXPECT_EQ(taken.row->email, "g@x.io");
  EXPECT_EQ(taken.row->redirect_uri, "http://127.0.0.1:9/cb");
  // A code that was taken once reports kExpired.
  EXPECT_EQ(codes.take_oauth_code("d1", kNow + 2, agree)->verdict, Verdict::kExpired);

  Accounts accounts(*db_);
  auto user = accounts.find_or_create({"g@x.io", "G", std::nullopt}, kNow).value();
  ASSERT_TRUE(
      codes.add_desktop_code(DesktopCode{"h1", user.id, "state", "challenge", kNow, kNow + 300}));
  auto stale = [](const DesktopCode&) { return true; };
  // At exactly its expiry the desktop code is kExpired; once purge has deleted it, the verdict is
  // kMissing even at a time when it would still be valid.
  EXPECT_EQ(codes.take_desktop_code("h1", kNow + 300, stale)->verdict, Verdict::kExpired);
  ASSERT_TRUE(codes.purge(kNow + 301));
  EXPECT_EQ(codes.take_desktop_code("h1", kNow, stale)->verdict, Verdict::kMissing);
}

TEST_F(StoreTest, TemplatesAndAnalyticsRoundTrip) {
  Templates templates(*db_);
  Analytics analytics(*db_);
  Accounts accounts(*db_);
  auto user = accounts.find_or_create({"t@x.io", "T", std::nullopt}, kNow).value();
  EXPECT_FALSE(templates.get(user.default_workspace_id, user.id).value());
  ASSERT_TRUE(templates.put(user.default_workspace_id, user.id, "{\"a\":1}", kNow));
  ASSERT_TRUE(templates.put(user.default_workspace_id, user.id, "{\"a\":'2'}", kNow));
  // The second put replaces the first; get returns the latest text exactly as stored.
  EXPECT_EQ(templates.get(user.default_workspace_id, user.id).value(), "{\"a\":'2'}");

  ASSERT_TRUE(analytics.add(
      {{0, "login", "{}", 1, 2, user.id, "p-1"}, {0, "logout", "{}", 3, 4, {}, std::nullopt}}));
  auto all = analytics.list(std::nullopt, 0, 10).value();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "login");
  EXPECT_EQ(all[0].user_id, user.id);
  EXPECT_EQ(all[0].profile_id, "p-1");
  // The second event was added without a user, so it comes back without one.
  EXPECT_FALSE(all[1].user_id);
  EXPECT_EQ(analytics.list(std::string("logout"), 0, 10)->size(), 1u);
  // Using the first event's id as the cursor returns only the event added after it.
  EXPECT_EQ(analytics.list(std::nullopt, all[0].id, 10)->size(), 1u);
}

// lstat reads the path itself without following a link; masking with 07777 keeps the permission,
// setuid, setgid and sticky bits and drops the file type.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST_F(StoreTest, NewDataFoldersAndTheDatabaseArePrivate) {
  db_.reset();
  const auto folder = dir_ / "new" / "data";
  ASSERT_TRUE(prepare_data_folder(folder));
  // The missing parent folder is created private as well, not only the last one.
  EXPECT_EQ(mode_of(dir_ / "new"), 0700u);
  EXPECT_EQ(mode_of(folder), 0700u);
  const auto file = folder / "skivra.db";
  ASSERT_TRUE(Database::open(file, 2));
  // The WAL and shared-memory files exist only at times, so each is checked only if present.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const auto path = std::filesystem::path(file.string() + suffix);
    if (std::filesystem::exists(path)) {
      EXPECT_EQ(mode_of(path), 0600u) << path;
    }
  }
}

// Folders readable by others are accepted; any group or world write bit, including a sticky shared
// folder, is refused; the check never changes a mode.
TEST_F(StoreTest, ExistingDataFoldersAreCheckedAndNeverChanged) {
  db_.reset();
  const struct {
    const char* name;
    mode_t mode;
    bool accepted;
  } cases[] = {
      {"private", 0700, true},         {"readable", 0755, true},
      {"group-writable", 0770, false}, {"world-writable", 0757, false},
      {"sticky-shared", 01777, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = dir_ / c.name;
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    auto prepared = prepare_data_folder(folder);
    EXPECT_EQ(prepared.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_NE(prepared.error().find("others may write"), std::string::npos);
    }
    EXPECT_EQ(mode_of(folder), c.mode);

    // Through a symbolic link: the same verdict, and neither mode changes.
    const auto link = dir_ / (std::string(c.name) + "-link");
    std::filesystem::create_directory_symlink(folder, link);
    EXPECT_EQ(prepare_data_folder(link).has_value(), c.accepted);
    EXPECT_EQ(mode_of(folder), c.mode);
  }
  const auto file = dir_ / "a-file";
  std::ofstream(file) << "x";
  // A regular file at the data path is refused with "not a directory".
  EXPECT_NE(prepare_data_folder(file).error().find("not a directory"), std::string::npos);
}

TEST_F(StoreTest, ADataFolderOfAnotherUserIsRefused) {
  // Only root can give a folder to another user, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  const auto folder = dir_ / "theirs";
  std::filesystem::create_directory(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  // The folder is private, but it has a different owner, and that alone is refused.
  auto prepared = prepare_data_folder(folder);
  ASSERT_FALSE(prepared);
  EXPECT_NE(prepared.error().find("belongs to user 65534"), std::string::npos) << prepared.error();
}

}  // namespace
}  // namespace skivra::server::store
