#pragma once

// Records bind to JSON through one table per record type. The same table gives the output
// order (declaration order) and the input matching (exact name, else EqualFold), so a record
// is declared once and never hand-encoded:
//
//   struct ProjectInfo { std::string ID; std::string Name; ... };
//   template <> struct kelvara::json::Binding<ProjectInfo> {
//     static constexpr std::string_view kName = "ProjectInfo";
//     static constexpr auto kFields = std::make_tuple(
//         kelvara::json::Field{"id", &ProjectInfo::ID},
//         kelvara::json::Field{"name", &ProjectInfo::Name});
//   };
//
// Supported member types: std::string, bool, double, int64_t, json::Value (any JSON),
// bound records, std::vector<T>, std::map<std::string, T> (written in ascending byte order
// of the keys), and std::optional<T> (absent or null reads as nullopt and nullopt writes
// null; use it for lists and maps that may be missing, as a nil slice or map would be).
//
// Decoding follows the wire rules: members without a field are ignored; a member that is
// null leaves the field as it was (except that it resets a std::optional to nullopt, empties
// a std::vector or std::map and makes a json::Value null, as a nil slice, map or interface
// would be); members are applied in input order, so the last of
// duplicates wins; a member of the wrong JSON type is an error, but decoding goes on filling
// the other fields and the first error is the one returned. Error messages read like
//   "json: cannot unmarshal number into field ProjectInfo.id of type string"
// naming the innermost record and the keys from the outermost one, or, for a mismatch of
// the whole value, "json: cannot unmarshal array into value of type ProjectInfo". Numbers
// bind to int64_t only when whole and within range, and no number that was too large for
// a double (read as an infinity) binds to double or json::Value.

#include <string>
#include <string_view>

#include "json/value.h"
#include "json/writer.h"
#include "util/result.h"

namespace kelvara::json {

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
};
// Spelled out for compilers without deduction for aggregates (clang before 17, used for
// the fuzz builds).
template <class T, class M>
Field(std::string_view, M T::*) -> Field<T, M>;

template <class T>
struct Binding;  // specialised per record type, as above

// Decodes `v` into `out` (which keeps the values of fields that the input does not set).
template <class T>
Status Decode(const Value& v, T& out);

// Writes `v` as the next value of `w`.
template <class T>
void Encode(Writer& w, const T& v);

template <class T>
std::string ToJson(const T& v, Layout layout = Layout::kCompact) {
  std::string out;
  Writer w(out, layout);
  Encode(w, v);
  return out;
}

}  // namespace kelvara::json

#include "json/bind_impl.h"  // IWYU pragma: export
