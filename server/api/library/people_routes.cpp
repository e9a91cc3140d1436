/*
 * Registers read-only routes for people and companies. Each one is wrapped by people_call, which
 * resolves the signed-in caller into a store caller and builds a store::People on
 * services.database for that one request. Each handler then calls one People method and turns the
 * records into JSON through person_json, company_json or people_json. The two recordings routes
 * share one builder, chosen by a member-function pointer. Failures of the whole-list routes go
 * through internal_error, while lookups by one token go through store_failure with
 * kItemUnavailable.
 */
#include "api/library/people_routes.hpp"

#include "api/codes.hpp"
#include "api/library/library_reply.hpp"
#include "store/people.hpp"

namespace skivra::server::api::library {
namespace {

using http::Json;
using http::Request;
using http::Response;

Json last_seen(std::int64_t epoch_seconds) {
  // Zero or negative epoch seconds become null. For example, 0 gives null, while any positive
  // value gives iso_time's text.
  return epoch_seconds > 0 ? Json(iso_time(epoch_seconds)) : Json(nullptr);
}

Json person_json(const store::Person& person) {
  return {{"token", person.token},
          {"display_name", person.display_name},
          {"email", person.email},
          {"company", person.company ? Json{{"token", person.company->token},
                                            {"display_name", person.company->display_name},
                                            {"domain", person.company->domain}}
                                     : Json(nullptr)},
          {"last_seen_at", last_seen(person.last_seen_at)}};
}

Json company_json(const store::Company& company) {
  return {{"token", company.token},
          {"display_name", company.display_name},
          {"domain", company.domain},
          {"people_count", company.people_count},
          {"last_seen_at", last_seen(company.last_seen_at)}};
}

Json people_json(const std::vector<store::Person>& people) {
  Json list = Json::array();
  for (const auto& person : people) list.push_back(person_json(person));
  return list;
}

// What a handler of this area gets: the request, the caller and the store.
using PeopleHandler = std::function<Response(const Request&, const store::Caller&, store::People&)>;

// handler is moved into the lambda and services is captured by reference, so Services must outlive
// the router. When caller resolution fails, its own response is returned and handler is never
// called.
http::Handler people_call(Services& services, PeopleHandler handler) {
  return signed_in(services, [&services, handler = std::move(handler)](const Request& request,
                                                                       const Caller& caller) {
    auto who = store_caller(services, caller);
    if (!who) return std::move(who.error());
    store::People people(services.database);
    return handler(request, *who, people);
  });
}

std::string path_token(const Request& request) {
  // A missing token path parameter becomes an empty string, which goes on to the store unchanged.
  return std::string(request.path_param("token").value_or(""));
}

using RecordingsCall = store::Result<store::MeetingPage> (store::People::*)(const store::Caller&,
                                                                            std::string_view,
                                                                            store::Page);

// where labels failures for store_failure. It is a string_view captured by value and must outlive
// the handler, as the literals passed below do.
http::Handler recordings(Services& services, std::string_view where, RecordingsCall call) {
  return people_call(services,
                     [&services, where, call](const Request& request, const store::Caller& who,
                                              store::People& people) {
                       // The default page size is kMeetingPageSize for both the person and the
                       // company recordings.
                       auto page = page_query(request, kMeetingPageSize);
                       if (!page) return std::move(page.error());
                       // The path token picks the person or company whose meetings the chosen
                       // member, such as &store::People::person_meetings, lists for this caller.
                       auto listed = (people.*call)(who, path_token(request), *page);
                       if (!listed)
                         return store_failure(services, where, listed.error(), kItemUnavailable);
                       return http::ok(meeting_page(*listed, true));
                     });
}

}  // namespace

void add_people_routes(http::Router& router, Services& services) {
  router.add("GET", "/api/people",
             people_call(services, [&services](const Request&, const store::Caller& who,
                                               store::People& people) {
               auto listed = people.people(who);
               // Any failure of the full list is an internal error, unlike the single-token
               // lookups below, which go through store_failure.
               if (!listed) return services.internal_error("library.people", listed.error());
               return http::ok({{"people", people_json(*listed)}});
             }));
  router.add("GET", "/api/people/{token}",
             people_call(services, [&services](const Request& request, const store::Caller& who,
                                               store::People& people) {
               auto person = people.person(who, path_token(request));
               if (!person) {
                 return store_failure(services, "library.person", person.error(), kItemUnavailable);
               }
               return http::ok(person_json(*person));
             }));
  router.add("GET", "/api/companies",
             people_call(services, [&services](const Request&, const store::Caller& who,
                                               store::People& people) {
               // Each company goes through company_json, so people_count and last_seen_at follow
               // the same rules as on the single-company route.
               auto listed = people.companies(who);
               if (!listed) return services.internal_error("library.companies", listed.error());
               Json companies = Json::array();
               for (const auto& company : *listed) companies.push_back(company_json(company));
               return http::ok({{"companies", std::move(companies)}});
             }));
  router.add("GET", "/api/companies/{token}",
             people_call(services, [&services](const Request& request, const store::Caller& who,
                                               store::People& people) {
               auto company = people.company(who, path_token(request));
               if (!company) {
                 return store_failure(services, "library.company", company.error(),
                                      kItemUnavailable);
               }
               // The company object gets an extra people array, with each entry in the same shape
               // as in /api/people.
               Json data = company_json(company->company);
               data["people"] = people_json(company->people);
               return http::ok(std::move(data));
             }));
  router.add("GET", "/api/people/{token}/audios",
             recordings(services, "library.person_audios", &store::People::person_meetings));
  router.add("GET", "/api/companies/{token}/audios",
             recordings(services, "library.company_audios", &store::People::company_meetings));
}

}  // namespace skivra::server::api::library
