#include "json/value.h"

#include <utility>

namespace kelvara::json {

namespace {

bool IsNonEmptyContainer(const Value& v) {
  return (v.is_array() && !v.as_array().empty()) || (v.is_object() && !v.as_object().empty());
}

// Moves every non-empty container child of `v` onto `pending`, leaving empty ones behind.
void DetachChildren(Value& v, std::vector<Value>& pending) {
  if (v.is_array()) {
    for (Value& child : v.as_array()) {
      if (IsNonEmptyContainer(child)) pending.push_back(std::move(child));
    }
  } else if (v.is_object()) {
    for (Member& m : v.as_object()) {
      if (IsNonEmptyContainer(m.second)) pending.push_back(std::move(m.second));
    }
  }
}

}  // namespace

bool Value::HasNestedContainer() const {
  if (const Array* a = std::get_if<Array>(&v_)) {
    for (const Value& child : *a) {
      if (IsNonEmptyContainer(child)) return true;
    }
  } else if (const Object* o = std::get_if<Object>(&v_)) {
    for (const Member& m : *o) {
      if (IsNonEmptyContainer(m.second)) return true;
    }
  }
  return false;
}

// Out of line: inlined into callers, GCC 12 reports false "may be used uninitialized"
// warnings for the alternatives the variant does not hold.
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(Value&&) noexcept = default;

Value::~Value() {
  // A container whose children are all leaves is destroyed by the variant itself. Deeper
  // trees are taken apart level by level on the heap so the stack depth stays constant.
  if (!HasNestedContainer()) return;
  std::vector<Value> pending;
  DetachChildren(*this, pending);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    DetachChildren(v, pending);
  }
}

Value::Value(const Value& other) {
  if (!IsNonEmptyContainer(other)) {
    v_ = other.v_;
    return;
  }
  // Each container is filled completely before any of its children is visited, so the
  // destination pointers on the work list stay valid (no vector grows after that).
  std::vector<std::pair<const Value*, Value*>> work{{&other, this}};
  while (!work.empty()) {
    auto [src, dst] = work.back();
    work.pop_back();
    if (src->is_array()) {
      const Array& from = src->as_array();
      Array to;
      to.reserve(from.size());
      for (const Value& child : from) {
        if (IsNonEmptyContainer(child)) {
          to.emplace_back();
        } else {
          to.emplace_back(child);
        }
      }
      dst->v_ = std::move(to);
      Array& placed = dst->as_array();
      for (size_t i = 0; i < from.size(); ++i) {
        if (IsNonEmptyContainer(from[i])) work.emplace_back(&from[i], &placed[i]);
      }
    } else {
      const Object& from = src->as_object();
      Object to;
      to.reserve(from.size());
      for (const Member& m : from) {
        if (IsNonEmptyContainer(m.second)) {
          to.emplace_back(m.first, Value());
        } else {
          to.emplace_back(m);
        }
      }
      dst->v_ = std::move(to);
      Object& placed = dst->as_object();
      for (size_t i = 0; i < from.size(); ++i) {
        if (IsNonEmptyContainer(from[i].second)) {
          work.emplace_back(&from[i].second, &placed[i].second);
        }
      }
    }
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

bool operator==(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> work{{&a, &b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (x->kind() != y->kind()) return false;
    switch (x->kind()) {
      case Kind::Null:
        break;
      case Kind::Bool:
        if (x->as_bool() != y->as_bool()) return false;
        break;
      case Kind::Number:
        if (x->as_number() != y->as_number()) return false;
        break;
      case Kind::String:
        if (x->as_string() != y->as_string()) return false;
        break;
      case Kind::Array: {
        const Array& xa = x->as_array();
        const Array& ya = y->as_array();
        if (xa.size() != ya.size()) return false;
        for (size_t i = 0; i < xa.size(); ++i) work.emplace_back(&xa[i], &ya[i]);
        break;
      }
      case Kind::Object: {
        const Object& xo = x->as_object();
        const Object& yo = y->as_object();
        if (xo.size() != yo.size()) return false;
        for (size_t i = 0; i < xo.size(); ++i) {
          if (xo[i].first != yo[i].first) return false;
          work.emplace_back(&xo[i].second, &yo[i].second);
        }
        break;
      }
    }
  }
  return true;
}

const Value* Value::find(std::string_view key) const {
  const Object* o = std::get_if<Object>(&v_);
  if (o == nullptr) return nullptr;
  for (auto it = o->rbegin(); it != o->rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

namespace {

// Reads one unit of `s` at `i` for case-insensitive comparison: ASCII letters upper-cased,
// U+212A KELVIN SIGN as 'K', U+017F LONG S as 'S', any other byte as itself. Comparing
// the other bytes one by one is exact, since no other character folds to an ASCII one.
unsigned FoldedUnit(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
  }
  if (c == 0xE2 && s.size() - i >= 3 && static_cast<unsigned char>(s[i + 1]) == 0x84 &&
      static_cast<unsigned char>(s[i + 2]) == 0xAA) {
    i += 3;
    return 'K';
  }
  if (c == 0xC5 && s.size() - i >= 2 && static_cast<unsigned char>(s[i + 1]) == 0xBF) {
    i += 2;
    return 'S';
  }
  ++i;
  return c;
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (FoldedUnit(a, i) != FoldedUnit(b, j)) return false;
  }
  return i == a.size() && j == b.size();
}

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "bool";
    case Kind::Number:
      return "number";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
  }
  return "value";
}

}  // namespace kelvara::json
