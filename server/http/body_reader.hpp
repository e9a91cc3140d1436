#pragma once
// Declarative JSON request bodies. A body type lists its fields once, and
// reading gives either the filled struct or the reply that refuses the body:
//
//   struct Login {
//     std::string email;
//     std::optional<std::string> language;
//     static constexpr auto fields() {
//       return std::tuple(http::field("email", &Login::email, check_email),
//                         http::field("language", &Login::language));
//     }
//   };
//   auto login = http::read_body<Login>(request.body);  // Login or the 400 reply
//
// The member's type says what the field takes:
//   std::string, bool, std::int64_t   a string, true/false, an integer
//   double                            any number
//   Json                              an object
//   std::vector<Json>                 a list
//   a struct with its own fields()    an object read by those fields; errors
//                                     name the member as "outer.inner"
// and whether it may be left out:
//   T                                 required: missing or null is wrong
//   std::optional<T>                  missing or null: nothing (or, with
//                                     null_refused(), null is wrong)
//   std::optional<std::optional<T>>   missing: nothing; null: an explicit null
// Fields are read in the order listed and the first problem answers; a
// field's check runs right after the field is read, so the order of replies
// is the order of the list. Members not listed are ignored.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "http/envelope.hpp"

namespace skivra::server::http {

template <class Struct, class Member>
struct Field {
  std::string_view key;
  Member Struct::*member;
  // Checks or normalizes the value just read; a response refuses the body.
  std::optional<Response> (*check)(Member&) = nullptr;
  bool null_is_absent = true;

  constexpr Field null_refused() const {
    Field copy = *this;
    copy.null_is_absent = false;
    return copy;
  }
};

template <class Struct, class Member>
constexpr Field<Struct, Member> field(std::string_view key, Member Struct::*member,
                                      std::optional<Response> (*check)(Member&) = nullptr) {
  return Field<Struct, Member>{key, member, check};
}

// The body of a call that takes nothing.
struct NoFields {
  static constexpr auto fields() { return std::tuple<>(); }
};

enum class EmptyBody {
  kRefused,
  kIsEmptyObject,  // calls that take nothing may also be sent without a body
};

namespace body_detail {

template <class T>
concept Section = requires {
  T::fields();
};

template <class T>
struct Presence {
  using Value = T;
  static constexpr bool optional = false;
  static constexpr bool keeps_null = false;
};
template <class T>
struct Presence<std::optional<T>> {
  using Value = T;
  static constexpr bool optional = true;
  static constexpr bool keeps_null = false;
};
template <class T>
struct Presence<std::optional<std::optional<T>>> {
  using Value = T;
  static constexpr bool optional = true;
  static constexpr bool keeps_null = true;
};

// "must be ..." in an error about a value of type T.
template <class T>
constexpr std::string_view expected_kind() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "a string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "true or false";
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return "an integer";
  } else if constexpr (std::is_same_v<T, double>) {
    return "a number";
  } else if constexpr (std::is_same_v<T, std::vector<Json>>) {
    return "a list";
  } else {
    static_assert(std::is_same_v<T, Json> || Section<T>, "no JSON reading for this member type");
    return "an object";
  }
}

template <class T>
bool has_kind(const Json& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return value.is_string();
  } else if constexpr (std::is_same_v<T, bool>) {
    return value.is_boolean();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return value.is_number_integer() &&
           (value.is_number_unsigned() ? value.get<std::uint64_t>() <= INT64_MAX : true);
  } else if constexpr (std::is_same_v<T, double>) {
    return value.is_number();
  } else if constexpr (std::is_same_v<T, std::vector<Json>>) {
    return value.is_array();
  } else {
    return value.is_object();
  }
}

inline Response wrong(std::string_view prefix, std::string_view key, std::string_view kind) {
  return bad_body(
      BodyError{"\"" + std::string(prefix) + std::string(key) + "\" must be " + std::string(kind)});
}

template <class Struct>
std::expected<Struct, Response> read_object(const Json& object, std::string_view prefix);

// The value of a present, non-null member.
template <class T>
std::expected<T, Response> read_value(const Json& value, std::string_view prefix,
                                      std::string_view key) {
  if (!has_kind<T>(value)) return std::unexpected(wrong(prefix, key, expected_kind<T>()));
  if constexpr (Section<T>) {
    return read_object<T>(value, std::string(prefix) + std::string(key) + ".");
  } else {
    return value.get<T>();
  }
}

template <class Struct, class Member>
std::optional<Response> read_field(const Json& object, std::string_view prefix,
                                   const Field<Struct, Member>& field, Struct& out) {
  using P = Presence<Member>;
  using Value = typename P::Value;
  Member& member = out.*field.member;
  const auto it = object.find(field.key);
  const bool absent = it == object.end();
  const bool null = !absent && it->is_null();
  if (absent || null) {
    const bool allowed = P::optional && (absent || P::keeps_null || field.null_is_absent);
    if (!allowed) return wrong(prefix, field.key, expected_kind<Value>());
    if constexpr (P::keeps_null) {
      if (null) member.emplace();
    }
  } else {
    auto value = read_value<Value>(*it, prefix, field.key);
    if (!value) return std::move(value.error());
    member = std::move(*value);
  }
  if (field.check != nullptr) return field.check(member);
  return std::nullopt;
}

template <class Struct>
std::expected<Struct, Response> read_object(const Json& object, std::string_view prefix) {
  Struct out{};
  std::optional<Response> refusal;
  std::apply(
      [&](const auto&... fields) {
        // Stops at the first refusal: || evaluates left to right.
        (void)((refusal = read_field(object, prefix, fields, out)) || ...);
      },
      Struct::fields());
  if (refusal) return std::unexpected(std::move(*refusal));
  return out;
}

}  // namespace body_detail

// Reads an object already parsed (a part of a larger body, for instance).
template <class Struct>
std::expected<Struct, Response> read_object(const Json& object) {
  if (!object.is_object()) return std::unexpected(bad_body({"the body must be a JSON object"}));
  return body_detail::read_object<Struct>(object, "");
}

// Parses `text` as one JSON object and reads it.
template <class Struct>
std::expected<Struct, Response> read_body(std::string_view text,
                                          EmptyBody empty = EmptyBody::kRefused) {
  auto object = parse_object(text, empty == EmptyBody::kIsEmptyObject);
  if (!object) return std::unexpected(bad_body(object.error()));
  return body_detail::read_object<Struct>(*object, "");
}

}  // namespace skivra::server::http
