#pragma once

// Template definitions behind bind.h. Include bind.h, not this file.

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/bind.h"

namespace kelvara::json {
namespace bind_internal {

// Where decoding is, for error messages, and the first error met.
struct DecodeContext {
  std::string_view record;              // the innermost record whose field is being read
  std::vector<std::string_view> path;   // field keys from the outermost record down
  std::optional<Error> first;

  // Records "json: cannot unmarshal <what> into field <record>.<path> of type <type>"
  // (or "into value of type <type>" outside any record) unless an error came earlier.
  void Fail(std::string_view what, std::string_view type);
};

// The value of a JSON number as text for error messages ("number 1.5").
std::string NumberText(double d);

// Replaces every infinity in `v` by null; true when there was one.
bool ClearInfinities(Value& v);

// One codec per supported type. Accepts says which JSON kinds other than null can decode
// into the type; Null applies a JSON null; TypeName names the type in error messages.
template <class T>
struct Codec {  // bound records
  static bool Accepts(Kind k) { return k == Kind::Object; }
  static std::string TypeName() { return std::string(Binding<T>::kName); }
  static void Null(T&) {}
  static void Decode(const Value& v, T& out, DecodeContext& ctx);
  static void Encode(Writer& w, const T& v);
};

template <class T>
void DecodeValue(const Value& v, T& out, DecodeContext& ctx) {
  if (v.is_null()) {
    Codec<T>::Null(out);
  } else if (!Codec<T>::Accepts(v.kind())) {
    ctx.Fail(KindName(v.kind()), Codec<T>::TypeName());
  } else {
    Codec<T>::Decode(v, out, ctx);
  }
}

template <>
struct Codec<std::string> {
  static bool Accepts(Kind k) { return k == Kind::String; }
  static std::string TypeName() { return "string"; }
  static void Null(std::string&) {}
  static void Decode(const Value& v, std::string& out, DecodeContext&) { out = v.as_string(); }
  static void Encode(Writer& w, const std::string& v) { w.String(v); }
};

template <>
struct Codec<bool> {
  static bool Accepts(Kind k) { return k == Kind::Bool; }
  static std::string TypeName() { return "bool"; }
  static void Null(bool&) {}
  static void Decode(const Value& v, bool& out, DecodeContext&) { out = v.as_bool(); }
  static void Encode(Writer& w, bool v) { w.Bool(v); }
};

template <>
struct Codec<double> {
  static bool Accepts(Kind k) { return k == Kind::Number; }
  static std::string TypeName() { return "float64"; }
  static void Null(double&) {}
  static void Decode(const Value& v, double& out, DecodeContext& ctx) {
    if (std::isfinite(v.as_number())) {
      out = v.as_number();
    } else {
      ctx.Fail(NumberText(v.as_number()), TypeName());
    }
  }
  static void Encode(Writer& w, double v) { w.Number(v); }
};

template <>
struct Codec<int64_t> {
  static bool Accepts(Kind k) { return k == Kind::Number; }
  static std::string TypeName() { return "int64"; }
  static void Null(int64_t&) {}
  static void Decode(const Value& v, int64_t& out, DecodeContext& ctx) {
    // Integral and within [-2^63, 2^63); both bounds are exact doubles.
    double d = v.as_number();
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
        d < 9223372036854775808.0) {
      out = static_cast<int64_t>(d);
    } else {
      ctx.Fail(NumberText(d), TypeName());
    }
  }
  static void Encode(Writer& w, int64_t v) { w.Integer(v); }
};

template <>
struct Codec<Value> {
  static bool Accepts(Kind) { return true; }
  static std::string TypeName() { return "any"; }
  static void Null(Value& out) { out = Value(); }
  static void Decode(const Value& v, Value& out, DecodeContext& ctx) {
    out = v;
    if (ClearInfinities(out)) ctx.Fail(NumberText(HUGE_VAL), Codec<double>::TypeName());
  }
  static void Encode(Writer& w, const Value& v) { w.Write(v); }
};

template <class T>
struct Codec<std::vector<T>> {
  static bool Accepts(Kind k) { return k == Kind::Array; }
  static std::string TypeName() { return "[]" + Codec<T>::TypeName(); }
  static void Null(std::vector<T>& out) { out.clear(); }
  static void Decode(const Value& v, std::vector<T>& out, DecodeContext& ctx) {
    const Array& a = v.as_array();
    out.resize(a.size());
    for (size_t i = 0; i < a.size(); ++i) DecodeValue(a[i], out[i], ctx);
  }
  static void Encode(Writer& w, const std::vector<T>& v) {
    w.BeginArray();
    for (const T& e : v) Codec<T>::Encode(w, e);
    w.EndArray();
  }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static bool Accepts(Kind k) { return k == Kind::Object; }
  static std::string TypeName() { return "map[string]" + Codec<T>::TypeName(); }
  static void Null(std::map<std::string, T>& out) { out.clear(); }
  static void Decode(const Value& v, std::map<std::string, T>& out, DecodeContext& ctx) {
    // Each member sets its key, even when its value is null or of the wrong type (the
    // element is then empty); a later duplicate replaces an earlier one.
    for (const Member& m : v.as_object()) {
      T elem{};
      DecodeValue(m.second, elem, ctx);
      out.insert_or_assign(m.first, std::move(elem));
    }
  }
  static void Encode(Writer& w, const std::map<std::string, T>& v) {
    w.BeginObject();
    for (const auto& [key, elem] : v) {
      w.Key(key);
      Codec<T>::Encode(w, elem);
    }
    w.EndObject();
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static bool Accepts(Kind k) { return Codec<T>::Accepts(k); }
  static std::string TypeName() { return Codec<T>::TypeName(); }
  static void Null(std::optional<T>& out) { out.reset(); }
  static void Decode(const Value& v, std::optional<T>& out, DecodeContext& ctx) {
    if (!out) out.emplace();
    Codec<T>::Decode(v, *out, ctx);
  }
  static void Encode(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::Encode(w, *v);
    } else {
      w.Null();
    }
  }
};

// The index in Binding<T>::kFields of the field that a member named `key` fills: the field
// with exactly that key anywhere in the table, else the first that matches by EqualFold;
// -1 for none.
template <class T>
int FieldIndex(std::string_view key) {
  int found = -1;
  int i = 0;
  std::apply([&](const auto&... f) { ((found < 0 && f.key == key ? found = i : 0, ++i), ...); },
             Binding<T>::kFields);
  if (found >= 0) return found;
  i = 0;
  std::apply(
      [&](const auto&... f) { ((found < 0 && EqualFold(f.key, key) ? found = i : 0, ++i), ...); },
      Binding<T>::kFields);
  return found;
}

template <class T>
void Codec<T>::Decode(const Value& v, T& out, DecodeContext& ctx) {
  for (const Member& m : v.as_object()) {
    const int index = FieldIndex<T>(m.first);
    if (index < 0) continue;
    int i = 0;
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& field) {
            if (i++ != index) return;
            const std::string_view saved_record = ctx.record;
            ctx.record = Binding<T>::kName;
            ctx.path.push_back(field.key);
            DecodeValue(m.second, out.*(field.member), ctx);
            ctx.path.pop_back();
            ctx.record = saved_record;
          };
          (one(f), ...);
        },
        Binding<T>::kFields);
  }
}

template <class T>
void Codec<T>::Encode(Writer& w, const T& v) {
  w.BeginObject();
  std::apply(
      [&](const auto&... f) {
        ((w.Key(f.key), Codec<std::remove_cvref_t<decltype(v.*(f.member))>>::Encode(
                            w, v.*(f.member))),
         ...);
      },
      Binding<T>::kFields);
  w.EndObject();
}

}  // namespace bind_internal

template <class T>
Status Decode(const Value& v, T& out) {
  bind_internal::DecodeContext ctx;
  bind_internal::DecodeValue(v, out, ctx);
  if (ctx.first) return *ctx.first;
  return Status();
}

template <class T>
void Encode(Writer& w, const T& v) {
  bind_internal::Codec<T>::Encode(w, v);
}

}  // namespace kelvara::json
