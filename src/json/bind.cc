/*
 * Non-template helpers for the JSON binding templates: they build the first decode error message,
 * describe a number for such messages, and replace infinities in a copied json::Value.
 */
#include <cmath>
#include <vector>

#include "json/bind.h"

namespace kelvara::json::bind_internal {

void DecodeContext::Fail(std::string_view what, std::string_view type) {
  // Only the first error is kept; later mismatches are still decoded around but add no message.
  if (first) return;
  std::string msg = "json: cannot unmarshal ";
  msg += what;
  // With record "ProjectInfo" and path {"id"}, this produces "... into field ProjectInfo.id of
  // type string".
  if (path.empty()) {
    msg += " into value of type ";
  } else {
    msg += " into field ";
    msg += record;
    for (std::string_view key : path) {
      msg += '.';
      msg += key;
    }
    msg += " of type ";
  }
  msg += type;
  first = Error::New(std::move(msg));
}

std::string NumberText(double d) {
  // An infinity stands for a literal beyond the double range; its digits are not kept.
  if (!std::isfinite(d)) return "out-of-range number";
  std::string out = "number ";
  AppendNumber(out, d);
  return out;
}

bool ClearInfinities(Value& root) {
  bool found = false;
  // Uses an explicit work list rather than recursion, so deeply nested input does not deepen the
  // call stack.
  std::vector<Value*> work{&root};
  while (!work.empty()) {
    Value* v = work.back();
    work.pop_back();
    if (v->is_number()) {
      if (std::isinf(v->as_number())) {
        *v = Value();
        found = true;
      }
    } else if (v->is_array()) {
      for (Value& e : v->as_array()) work.push_back(&e);
    } else if (v->is_object()) {
      for (Member& m : v->as_object()) work.push_back(&m.second);
    }
  }
  return found;
}

}  // namespace kelvara::json::bind_internal
