#pragma once
// Participants of meetings, and the people and companies derived from them.
//
// A participant is an e-mail address with a display name; the first time an
// address appears in a workspace it becomes a person there, and the domain of
// the address (every domain) becomes a company. A caller sees a person or a
// company only through meetings the caller sees in lists (meetings.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/meetings.hpp"

namespace skivra::server::store {

struct Participant {
  std::string email;
  std::string display_name;  // empty: the address's local part
};

struct CompanyRef {
  std::string token;
  std::string display_name;
  std::string domain;
};

struct Person {
  std::int64_t id = 0;
  std::string token;
  std::string email;
  std::string display_name;
  std::optional<CompanyRef> company;
  std::int64_t last_seen_at = 0;  // the latest meeting the caller sees with them
};

struct Company {
  std::int64_t id = 0;
  std::string token;
  std::string display_name;
  std::string domain;
  std::int64_t people_count = 0;
  std::int64_t last_seen_at = 0;
};

struct CompanyDetail {
  Company company;
  std::vector<Person> people;
};

class People {
 public:
  explicit People(Database& database) : database_(database) {}

  // Replaces the meeting's participants (owner only). Addresses are
  // lower-cased; one without "@" and a domain is refused as kInvalid.
  Result<void> set_participants(const Caller& caller, std::string_view meeting_token,
                                const std::vector<Participant>& participants);
  Result<std::vector<Person>> participants(const Caller& caller, std::string_view meeting_token);

  // Most recently seen first.
  Result<std::vector<Person>> people(const Caller& caller);
  Result<Person> person(const Caller& caller, std::string_view token);
  Result<std::vector<Company>> companies(const Caller& caller);
  Result<CompanyDetail> company(const Caller& caller, std::string_view token);

  // Meetings with the person / with anyone of the company, newest first,
  // with `total`.
  Result<MeetingPage> person_meetings(const Caller& caller, std::string_view token, Page page);
  Result<MeetingPage> company_meetings(const Caller& caller, std::string_view token, Page page);

 private:
  Database& database_;
};

// "ann@sub.acme.com" -> "sub.acme.com"; lower case; empty when not an address.
std::string email_domain(std::string_view email);
// A readable company name from its domain: "acme-labs.com" -> "Acme-labs".
std::string company_name(std::string_view domain);

}  // namespace skivra::server::store
