/*
 * People and companies in a workspace are derived from the email addresses of meeting
 * participants. set_participants normalises the addresses first, then in one transaction replaces
 * a meeting's participant list, creating each person and their email-domain company on first
 * sight. The read methods show only people and companies who appear in meetings passing
 * SKIVRA_MEETING_LISTED, bound with the caller's user and workspace as ?1 and ?2. A token is
 * resolved first by seen(), so an unknown token gives kNotFound and one out of reach gives
 * kForbidden. "Last seen" is the latest calendar start, or else creation time, over the joined
 * meetings.
 */
#include "store/people.hpp"

#include <algorithm>
#include <cctype>

#include "crypto/secrets.hpp"
#include "store/library_rows.hpp"

namespace skivra::server::store {
namespace {

using rows::refuse;

constexpr std::size_t kTokenBytes = 16;

// The person columns read by read_person(), for `people p LEFT JOIN companies c`
// joined to the meetings `m` they were seen in.
#define SKIVRA_PERSON_COLUMNS                                                   \
  "p.id, p.token, p.email, p.display_name, c.token, c.display_name, c.domain, " \
  "MAX(coalesce(m.calendar_start_at, m.created_at))"
// The inner joins leave out anyone with no participant row, and the LEFT JOIN keeps people without
// a company with null c columns. Because of the MAX in the columns, every query that uses these
// must GROUP BY p.id.
#define SKIVRA_PERSON_FROM                                              \
  " FROM people p JOIN meeting_participants mp ON mp.person_id = p.id " \
  "JOIN meetings m ON m.id = mp.meeting_id LEFT JOIN companies c ON c.id = p.company_id "
// DISTINCT is needed because the meeting join repeats a person once per meeting; someone in three
// meetings would otherwise count three times.
#define SKIVRA_COMPANY_COLUMNS                                      \
  "c.id, c.token, c.display_name, c.domain, COUNT(DISTINCT p.id), " \
  "MAX(coalesce(m.calendar_start_at, m.created_at))"
#define SKIVRA_COMPANY_FROM                                 \
  " FROM companies c JOIN people p ON p.company_id = c.id " \
  "JOIN meeting_participants mp ON mp.person_id = p.id JOIN meetings m ON m.id = mp.meeting_id "

// Column 4 is null for a person without a company, so `company` stays empty. A null MAX in column
// 7 becomes 0.
Person read_person(const Query& q) {
  Person person{q.integer(0), q.text(1),    q.text(2),
                q.text(3),    std::nullopt, q.optional_integer(7).value_or(0)};
  if (auto token = q.optional_text(4)) person.company = CompanyRef{*token, q.text(5), q.text(6)};
  return person;
}

Company read_company(const Query& q) {
  return Company{q.integer(0), q.text(1), q.text(2), q.text(3), q.integer(4), q.integer(5)};
}

// Each byte goes through unsigned char before std::tolower, because passing a negative char to it
// is undefined.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// Insert-or-ignore followed by a select means an existing company keeps its token and name; a
// fresh token is drawn on every call and is simply dropped on conflict. A missing row yields 0.
Result<std::int64_t> company_id(Connection& db, std::int64_t workspace_id,
                                const std::string& domain) {
  SKIVRA_STORE_CHECK(run(db.query(
      "INSERT INTO companies (token, workspace_id, domain, display_name) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (workspace_id, domain) DO NOTHING",
      crypto::random_token(kTokenBytes), workspace_id, domain, company_name(domain))));
  auto id = first_row(db.query("SELECT id FROM companies WHERE workspace_id = ? AND domain = ?",
                               workspace_id, domain),
                      [](const Query& q) { return q.integer(0); });
  if (!id) return std::unexpected(id.error());
  return id->value_or(0);
}

// The person of `email` in the workspace, made (with their company) when new;
// a known person takes a newly given display name.
Result<std::int64_t> person_id(Connection& db, std::int64_t workspace_id, const std::string& email,
                               const std::string& display_name) {
  // On conflict only display_name is updated, so a known person's company_id is never changed
  // here.
  auto company = company_id(db, workspace_id, email_domain(email));
  if (!company) return std::unexpected(company.error());
  const std::string name = display_name.empty() ? email.substr(0, email.find('@')) : display_name;
  SKIVRA_STORE_CHECK(run(
      db.query("INSERT INTO people (token, workspace_id, email, display_name, company_id) "
               "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (workspace_id, email) DO UPDATE "
               "SET display_name = CASE WHEN ?6 THEN excluded.display_name ELSE display_name END",
               crypto::random_token(kTokenBytes), workspace_id, email, name, *company,
               !display_name.empty())));
  auto id = first_row(
      db.query("SELECT id FROM people WHERE workspace_id = ? AND email = ?", workspace_id, email),
      [](const Query& q) { return q.integer(0); });
  if (!id) return std::unexpected(id.error());
  return id->value_or(0);
}

// The id of the person or company `token` names (`find_sql`: its id and
// workspace), when it is of the caller's workspace and seen in one of the
// caller's meetings (`seen_sql`, with the caller and the id as ?3); else
// kNotFound / kForbidden.
Result<std::int64_t> seen(Connection& db, const Caller& caller, std::string_view token,
                          const char* find_sql, const char* seen_sql) {
  // The checks run in order: existence (kNotFound), then workspace (kForbidden), then visibility.
  // The id is bound third so it fills ?3 in `seen_sql`.
  auto found = first_row(db.query(find_sql, token),
                         [](const Query& q) { return std::pair(q.integer(0), q.integer(1)); });
  if (!found) return std::unexpected(found.error());
  if (!*found) return refuse(library_error::kNotFound);
  if ((*found)->second != caller.workspace_id) return refuse(library_error::kForbidden);
  // Only whether a row exists matters; its value is ignored.
  auto shown = first_row(db.query(seen_sql, caller.user_id, caller.workspace_id, (*found)->first),
                         [](const Query&) { return true; });
  if (!shown) return std::unexpected(shown.error());
  if (!*shown) return refuse(library_error::kForbidden);
  return (*found)->first;
}

Result<std::int64_t> seen_person(Connection& db, const Caller& caller, std::string_view token) {
  return seen(db, caller, token, "SELECT id, workspace_id FROM people WHERE token = ?",
              "SELECT 1 FROM meeting_participants mp JOIN meetings m ON m.id = mp.meeting_id "
              "WHERE mp.person_id = ?3 AND" SKIVRA_MEETING_LISTED "LIMIT 1");
}

Result<std::int64_t> seen_company(Connection& db, const Caller& caller, std::string_view token) {
  return seen(db, caller, token, "SELECT id, workspace_id FROM companies WHERE token = ?",
              "SELECT 1 FROM people p JOIN meeting_participants mp ON mp.person_id = p.id "
              "JOIN meetings m ON m.id = mp.meeting_id "
              "WHERE p.company_id = ?3 AND" SKIVRA_MEETING_LISTED "LIMIT 1");
}

// A count query that returns no row reads as 0.
Result<std::int64_t> count(Result<Query> q) {
  auto n = first_row(std::move(q), [](const Query& row) { return row.integer(0); });
  if (!n) return std::unexpected(n.error());
  return n->value_or(0);
}

// Meetings `m` with person ?3, or with anyone of company ?3.
#define SKIVRA_WITH_PERSON \
  " m.id IN (SELECT meeting_id FROM meeting_participants WHERE person_id = ?3) "
#define SKIVRA_WITH_COMPANY                                                              \
  " m.id IN (SELECT mp.meeting_id FROM meeting_participants mp JOIN people p ON p.id = " \
  "mp.person_id WHERE p.company_id = ?3) "

// A page of the meetings `page_sql` selects, with the total `count_sql` counts;
// both take the caller (?1, ?2) and the person or company (?3).
Result<MeetingPage> related_meetings(Connection& db, const Caller& caller, std::int64_t id,
                                     Page page, const char* page_sql, const char* count_sql) {
  // One row past page.limit is fetched, and rows::read_page is given the page alongside the query.
  page = rows::clamp(page);
  auto result = rows::read_page(
      db.query(page_sql, caller.user_id, caller.workspace_id, id, page.limit + 1, page.offset),
      page);
  if (!result) return std::unexpected(result.error());
  // The total comes from its own query with the same filters, so it counts every match, not just
  // the rows on this page.
  auto total = count(db.query(count_sql, caller.user_id, caller.workspace_id, id));
  if (!total) return std::unexpected(total.error());
  result->total = *total;
  return result;
}

}  // namespace

std::string email_domain(std::string_view email) {
  const auto at = email.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 >= email.size()) return {};
  return lower(email.substr(at + 1));
}

// "acme.co.uk" gives "Acme", "localhost" gives "Localhost", and ".io" gives an empty name.
std::string company_name(std::string_view domain) {
  std::string name(domain.substr(0, domain.find('.')));
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

Result<void> People::set_participants(const Caller& caller, std::string_view meeting_token,
                                      const std::vector<Participant>& participants) {
  // Every address is validated before the database is touched, so one bad entry leaves the stored
  // list unchanged.
  std::vector<std::pair<std::string, std::string>> normalised;
  for (const auto& participant : participants) {
    std::string email = lower(trimmed(participant.email));
    if (email_domain(email).empty() || email.find_first_of(" \t\r\n") != std::string::npos) {
      return refuse(library_error::kInvalid);
    }
    normalised.emplace_back(std::move(email), trimmed(participant.display_name));
  }
  auto db = database_.lease();
  // The edit check, the delete and all inserts run inside this transaction, and they are committed
  // only after the last participant is added.
  auto transaction = db->begin();
  if (!transaction) return std::unexpected(transaction.error());
  auto meeting = rows::editable(*db, caller, meeting_token);
  if (!meeting) return std::unexpected(meeting.error());
  // The whole list is replaced rather than merged. A repeated address resolves to the same person,
  // and a later non-empty name for it wins; ON CONFLICT DO NOTHING keeps a single participant row.
  SKIVRA_STORE_CHECK(
      run(db->query("DELETE FROM meeting_participants WHERE meeting_id = ?", meeting->id)));
  for (const auto& [email, name] : normalised) {
    auto person = person_id(*db, caller.workspace_id, email, name);
    if (!person) return std::unexpected(person.error());
    SKIVRA_STORE_CHECK(
        run(db->query("INSERT INTO meeting_participants (meeting_id, person_id) "
                      "VALUES (?, ?) ON CONFLICT DO NOTHING",
                      meeting->id, *person)));
  }
  return transaction->commit();
}

// Requires only the right to see the meeting. The WHERE limits the joined meetings to this one, so
// each person's last-seen value is this meeting's time.
Result<std::vector<Person>> People::participants(const Caller& caller,
                                                 std::string_view meeting_token) {
  auto db = database_.lease();
  auto found = rows::access(*db, caller, meeting_token);
  if (!found) return std::unexpected(found.error());
  return all_rows(db->query("SELECT " SKIVRA_PERSON_COLUMNS SKIVRA_PERSON_FROM
                            "WHERE mp.meeting_id = ? GROUP BY p.id ORDER BY p.display_name, p.id",
                            found->meeting.id),
                  read_person);
}

// Column 8 is the last-seen MAX, so the most recently seen people come first. The WHERE filters
// the joined meetings, so the MAX covers listed meetings only.
Result<std::vector<Person>> People::people(const Caller& caller) {
  auto db = database_.lease();
  return all_rows(db->query("SELECT " SKIVRA_PERSON_COLUMNS SKIVRA_PERSON_FROM
                            "WHERE p.workspace_id = ?2 AND" SKIVRA_MEETING_LISTED
                            "GROUP BY p.id ORDER BY 8 DESC, p.id",
                            caller.user_id, caller.workspace_id),
                  read_person);
}

// seen_person has already passed, but the grouped query applies the filters again, and kNotFound
// covers the case where it finds nothing.
Result<Person> People::person(const Caller& caller, std::string_view token) {
  auto db = database_.lease();
  auto id = seen_person(*db, caller, token);
  if (!id) return std::unexpected(id.error());
  auto found = first_row(db->query("SELECT " SKIVRA_PERSON_COLUMNS SKIVRA_PERSON_FROM
                                   "WHERE p.id = ?3 AND" SKIVRA_MEETING_LISTED "GROUP BY p.id",
                                   caller.user_id, caller.workspace_id, *id),
                         read_person);
  if (!found) return std::unexpected(found.error());
  if (!*found) return refuse(library_error::kNotFound);
  return std::move(**found);
}

// Column 6 is last seen. The person count includes only people joined through listed meetings.
Result<std::vector<Company>> People::companies(const Caller& caller) {
  auto db = database_.lease();
  return all_rows(db->query("SELECT " SKIVRA_COMPANY_COLUMNS SKIVRA_COMPANY_FROM
                            "WHERE c.workspace_id = ?2 AND" SKIVRA_MEETING_LISTED
                            "GROUP BY c.id ORDER BY 6 DESC, c.id",
                            caller.user_id, caller.workspace_id),
                  read_company);
}

// The company's people are limited the same way as the company itself, to those found in meetings
// the caller can list.
Result<CompanyDetail> People::company(const Caller& caller, std::string_view token) {
  auto db = database_.lease();
  auto id = seen_company(*db, caller, token);
  if (!id) return std::unexpected(id.error());
  auto company = first_row(db->query("SELECT " SKIVRA_COMPANY_COLUMNS SKIVRA_COMPANY_FROM
                                     "WHERE c.id = ?3 AND" SKIVRA_MEETING_LISTED "GROUP BY c.id",
                                     caller.user_id, caller.workspace_id, *id),
                           read_company);
  if (!company) return std::unexpected(company.error());
  if (!*company) return refuse(library_error::kNotFound);
  auto people = all_rows(db->query("SELECT " SKIVRA_PERSON_COLUMNS SKIVRA_PERSON_FROM
                                   "WHERE p.company_id = ?3 AND" SKIVRA_MEETING_LISTED
                                   "GROUP BY p.id ORDER BY 8 DESC, p.id",
                                   caller.user_id, caller.workspace_id, *id),
                         read_person);
  if (!people) return std::unexpected(people.error());
  return CompanyDetail{std::move(**company), std::move(*people)};
}

// ?4 and ?5 take the limit and offset. Meetings are ordered by creation time, not by calendar
// start.
Result<MeetingPage> People::person_meetings(const Caller& caller, std::string_view token,
                                            Page page) {
  auto db = database_.lease();
  auto id = seen_person(*db, caller, token);
  if (!id) return std::unexpected(id.error());
  return related_meetings(
      *db, caller, *id, page,
      "SELECT " SKIVRA_MEETING_COLUMNS SKIVRA_MEETING_FROM "WHERE" SKIVRA_WITH_PERSON
      "AND" SKIVRA_MEETING_LISTED "ORDER BY m.created_at DESC, m.id DESC LIMIT ?4 OFFSET ?5",
      "SELECT COUNT(*) FROM meetings m WHERE" SKIVRA_WITH_PERSON "AND" SKIVRA_MEETING_LISTED);
}

Result<MeetingPage> People::company_meetings(const Caller& caller, std::string_view token,
                                             Page page) {
  auto db = database_.lease();
  auto id = seen_company(*db, caller, token);
  if (!id) return std::unexpected(id.error());
  return related_meetings(
      *db, caller, *id, page,
      "SELECT " SKIVRA_MEETING_COLUMNS SKIVRA_MEETING_FROM "WHERE" SKIVRA_WITH_COMPANY
      "AND" SKIVRA_MEETING_LISTED "ORDER BY m.created_at DESC, m.id DESC LIMIT ?4 OFFSET ?5",
      "SELECT COUNT(*) FROM meetings m WHERE" SKIVRA_WITH_COMPANY "AND" SKIVRA_MEETING_LISTED);
}

}  // namespace skivra::server::store
