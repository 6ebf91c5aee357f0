// Our reader and writer against nlohmann::json on generated documents: both readers must
// build the same tree, and nlohmann must read our output back to that tree.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace kelvara::json {
namespace {

// Writes random valid JSON text: irregular white space, every escape form, valid UTF-8 in
// one to four bytes, surrogate pairs, numbers in every grammatical shape. Object keys are
// unique within an object (nlohmann keeps only one of duplicates).
class DocumentGenerator {
 public:
  // The seed fixes the whole random sequence, so a failing document comes back on every run with
  // the same seed.
  explicit DocumentGenerator(uint32_t seed) : rng_(seed) {}

  // A container at the top, or a lone scalar now and then.
  std::string Document() {
    std::string out;
    Space(out);
    // Depth 0 forces an array or object; starting at depth 5 instead lets AnyValue pick only
    // scalars, so about one document in eight is a lone scalar.
    AnyValue(out, Pick(8) == 0 ? 5 : 0);
    Space(out);
    return out;
  }

 private:
  // Uniform over [0, n-1]; n must be at least 1.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  void Space(std::string& out) {
    static constexpr char kSpace[] = {' ', '\t', '\n', '\r'};
    // Three times in four no white space is written; otherwise one to three characters drawn from
    // kSpace.
    for (int n = Pick(4) == 0 ? Pick(3) + 1 : 0; n > 0; --n) out += kSpace[Pick(4)];
  }

  void AnyValue(std::string& out, int depth) {
    // Kinds 0 to 3 are scalars and 4 and 5 are containers: depth 0 gets only containers and depth
    // 5 or more only scalars, so containers nest at most five deep. Numbers own two kinds, so
    // among scalars they come up twice as often as the others.
    int kind = depth == 0 ? 4 + Pick(2) : depth >= 5 ? Pick(4) : Pick(6);
    switch (kind) {
      case 0:
        // One time in three null, otherwise true or false with even odds.
        out += Pick(3) == 0 ? "null" : Pick(2) ? "true" : "false";
        break;
      case 1:
      case 2:
        Number(out);
        break;
      case 3:
        String(out);
        break;
      case 4: {
        out += '[';
        int n = Pick(6);
        for (int i = 0; i < n; ++i) {
          if (i) out += ',';
          Space(out);
          AnyValue(out, depth + 1);
          Space(out);
        }
        // An empty array may still get white space between its brackets, covering "[ ]".
        if (n == 0) Space(out);
        out += ']';
        break;
      }
      default: {
        out += '{';
        int n = Pick(6);
        std::set<std::string> used;
        for (int i = 0; i < n; ++i) {
          std::string key;
          String(key);
          if (!used.insert(Parse(key)->as_string()).second) continue;
          if (used.size() > 1) out += ',';
          Space(out);
          out += key;
          Space(out);
          out += ':';
          Space(out);
          AnyValue(out, depth + 1);
          Space(out);
        }
        out += '}';
      }
    }
  }

  void Digits(std::string& out, int min, int max) {
    // The count lies in [min, max], e.g. min 1 and max 4 gives one to four digits.
    int n = min + Pick(max - min + 1);
    for (int i = 0; i < n; ++i) out += static_cast<char>('0' + Pick(10));
  }

  void Number(std::string& out) {
    if (Pick(2)) out += '-';
    // A zero integer part stands alone, because JSON forbids further digits after a leading zero.
    if (Pick(4) == 0) {
      out += '0';
    } else {
      out += static_cast<char>('1' + Pick(9));
      // Usually up to six more digits, one time in four up to 25, which is beyond the precision of
      // a double and exercises rounding.
      Digits(out, 0, Pick(4) == 0 ? 25 : 6);
    }
    if (Pick(2)) {
      out += '.';
      Digits(out, 1, Pick(4) == 0 ? 25 : 4);
    }
    if (Pick(3) == 0) {
      out += Pick(2) ? 'e' : 'E';
      int sign = Pick(3);
      if (sign) out += sign == 1 ? '+' : '-';
      // The exponent is usually below 25 and one time in four up to 279, with an optional sign.
      out += std::to_string(Pick(4) == 0 ? Pick(280) : Pick(25));
    }
  }

  void Escape(std::string& out, uint32_t unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
      char c = kHex[(unit >> shift) & 0xF];
      out += Pick(2) ? static_cast<char>(std::toupper(c)) : c;
    }
  }

  // Encodes r in one byte below 0x80, two below 0x800, three below 0x10000 and four otherwise; for
  // U+00E9, 0xC0 | 0x03 and 0x80 | 0x29 give C3 A9. r must be a scalar value no larger than
  // 0x10FFFF.
  void Utf8(std::string& out, uint32_t r) {
    if (r < 0x80) {
      out += static_cast<char>(r);
    } else if (r < 0x800) {
      out += static_cast<char>(0xC0 | (r >> 6));
      out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
      out += static_cast<char>(0xE0 | (r >> 12));
      out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (r >> 18));
      out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (r & 0x3F));
    }
  }

  uint32_t CodePoint() {
    switch (Pick(6)) {
      case 0:
        return static_cast<uint32_t>(Pick(0x20));  // control characters (escaped below)
      case 1:
        // Two-byte range, 0x80 to 0x7FF.
        return static_cast<uint32_t>(0x80 + Pick(0x780));
      case 2: {
        uint32_t r = static_cast<uint32_t>(0x800 + Pick(0xF800));
        // Three-byte range, 0x800 to 0xFFFF; a draw in the surrogate block D800 to DFFF becomes
        // U+2028 or U+2029, so no lone surrogate is ever produced.
        return (r >= 0xD800 && r < 0xE000) ? 0x2028 + (r & 1) : r;
      }
      case 3:
        // Four-byte range, 0x10000 to 0x10FFFF.
        return static_cast<uint32_t>(0x10000 + Pick(0x100000));
      default:
        // One time in three printable ASCII, 0x20 to 0x7E.
        return static_cast<uint32_t>(0x20 + Pick(0x5F));
    }
  }

  void String(std::string& out) {
    out += '"';
    // Zero to eleven characters per string.
    int n = Pick(12);
    for (int i = 0; i < n; ++i) {
      uint32_t r = CodePoint();
      int form = Pick(4);
      // Quote, backslash and control characters may not appear raw in JSON, so they are always
      // escaped; any other character is escaped one time in four and written as UTF-8 otherwise.
      if (r == '"' || r == '\\' || r < 0x20) form = 0;
      if (form == 0) {
        static constexpr std::string_view kShort = "\"\\/\b\f\n\r\t";
        static constexpr std::string_view kLetter = "\"\\/bfnrt";
        size_t pos = r < 0x80 ? kShort.find(static_cast<char>(r)) : std::string_view::npos;
        if (pos != std::string_view::npos && Pick(2)) {
          out += '\\';
          out += kLetter[pos];
        } else if (r >= 0x10000) {
          // Above U+FFFF a surrogate pair is needed: for U+1F600, 0x1F600 - 0x10000 = 0xF600, so
          // the high unit is 0xD800 + 0x3D = 0xD83D and the low unit 0xDC00 + 0x200 = 0xDE00.
          Escape(out, 0xD800 + ((r - 0x10000) >> 10));
          Escape(out, 0xDC00 + ((r - 0x10000) & 0x3FF));
        } else {
          Escape(out, r);
        }
      } else {
        Utf8(out, r);
      }
    }
    out += '"';
  }

  std::mt19937 rng_;
};

// Tree equality, numbers compared as doubles.
::testing::AssertionResult Same(const json::Value& ours, const nlohmann::json& theirs,
                                const std::string& where = "$") {
  using ::testing::AssertionFailure;
  using ::testing::AssertionSuccess;
  // Each case returns success on a match and otherwise breaks to the shared failure at the end,
  // which prints both sides and the path where, e.g. "$[2].a".
  switch (ours.kind()) {
    case Kind::Null:
      if (theirs.is_null()) return AssertionSuccess();
      break;
    case Kind::Bool:
      if (theirs.is_boolean() && theirs.get<bool>() == ours.as_bool()) return AssertionSuccess();
      break;
    case Kind::Number:
      // Both sides are compared as doubles, so nlohmann's integer 12 equals our 12.0; the
      // comparison is exact, with no tolerance.
      if (theirs.is_number() && theirs.get<double>() == ours.as_number()) {
        return AssertionSuccess();
      }
      break;
    case Kind::String:
      if (theirs.is_string() && theirs.get<std::string>() == ours.as_string()) {
        return AssertionSuccess();
      }
      break;
    case Kind::Array: {
      if (!theirs.is_array() || theirs.size() != ours.as_array().size()) break;
      for (size_t i = 0; i < theirs.size(); ++i) {
        auto r = Same(ours.as_array()[i], theirs[i], where + "[" + std::to_string(i) + "]");
        if (!r) return r;
      }
      return AssertionSuccess();
    }
    case Kind::Object: {
      // With equal sizes and distinct keys on our side, finding each of our keys in theirs means
      // the two key sets are the same.
      if (!theirs.is_object() || theirs.size() != ours.as_object().size()) break;
      for (const Member& m : ours.as_object()) {
        auto it = theirs.find(m.first);
        if (it == theirs.end()) return AssertionFailure() << where << ": no key " << m.first;
        auto r = Same(m.second, *it, where + "." + m.first);
        if (!r) return r;
      }
      return AssertionSuccess();
    }
  }
  return AssertionFailure() << where << ": ours " << Serialize(ours) << ", theirs "
                            << theirs.dump();
}

TEST(Differential, ReaderAndWriterAgreeWithNlohmannOnGeneratedDocuments) {
  DocumentGenerator gen(20240611);
  constexpr int kDocuments = 4000;
  for (int i = 0; i < kDocuments; ++i) {
    const std::string text = gen.Document();
    SCOPED_TRACE(text);
    // nlohmann is the reference: it reads first, and a document it refuses ends the test with an
    // exception.
    nlohmann::json theirs = nlohmann::json::parse(text);  // throws (fails the test) if invalid
    Result<Value> ours = Parse(text);
    ASSERT_TRUE(ours.ok()) << ours.error().message();
    ASSERT_TRUE(Same(*ours, theirs));
    // For each layout our output must read back in nlohmann to the same tree, and reading it with
    // our reader and writing it again must give identical bytes.
    for (Layout layout : {Layout::kCompact, Layout::kIndented}) {
      const std::string written = Serialize(*ours, layout);
      ASSERT_TRUE(Same(*ours, nlohmann::json::parse(written))) << written;
      Result<Value> again = Parse(written);
      ASSERT_TRUE(again.ok());
      ASSERT_EQ(Serialize(*again, layout), written);
    }
  }
}

// Walks arrays and object members recursively and reports whether any number is plus or minus
// infinity.
bool HasInfinity(const Value& v) {
  if (v.is_number()) return std::isinf(v.as_number());
  if (v.is_array()) {
    for (const Value& e : v.as_array()) {
      if (HasInfinity(e)) return true;
    }
  }
  if (v.is_object()) {
    for (const Member& m : v.as_object()) {
      if (HasInfinity(m.second)) return true;
    }
  }
  return false;
}

// True when changing the byte at `pos` could make text that we read and nlohmann refuses by
// design: a byte of a multi-byte character (we read bad UTF-8 as U+FFFD) or of a \u
// escape (we read a lone surrogate as U+FFFD).
bool InsideCharacterOrEscape(const std::string& text, size_t pos) {
  // Bytes at or above 0x80 only occur inside multi-byte characters.
  if (static_cast<unsigned char>(text[pos]) >= 0x80) return true;
  bool in_string = false;
  for (size_t i = 0; i < text.size() && i <= pos; ++i) {
    if (!in_string) {
      in_string = text[i] == '"';
    } else if (text[i] == '"') {
      in_string = false;
    } else if (text[i] == '\\') {
      size_t len = i + 1 < text.size() && text[i + 1] == 'u' ? 6 : 2;
      if (pos < i + len) return len == 6;
      i += len - 1;
    }
  }
  return false;
}

TEST(Differential, BothRejectTheSameBrokenDocuments) {
  DocumentGenerator gen(7);
  std::mt19937 rng(99);
  int rejected = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string text = gen.Document();
    // One random byte replaced by a structural or otherwise suspicious one.
    static constexpr char kBytes[] = "{}[],:\"\\ 0-.eE+tfn\x01";
    // Every generated document is nonempty, so the modulo has a nonzero divisor.
    size_t pos = rng() % text.size();
    if (InsideCharacterOrEscape(text, pos)) continue;
    // sizeof kBytes - 1 leaves out the terminating null.
    text[pos] = kBytes[rng() % (sizeof kBytes - 1)];
    bool theirs = nlohmann::json::accept(text);
    Result<Value> ours = Parse(text);
    // nlohmann refuses numbers beyond the double range; we read them as infinities.
    if (ours.ok() && !theirs && HasInfinity(*ours)) continue;
    // Valid, which gives a verdict without building a tree, and Parse must each agree with
    // nlohmann.
    EXPECT_EQ(Valid(text), theirs) << text;
    EXPECT_EQ(ours.ok(), theirs) << text;
    rejected += theirs ? 0 : 1;
  }
  // Counted only over documents nlohmann refused.
  EXPECT_GT(rejected, 500);  // the mutations do reach the error paths
}

}  // namespace
}  // namespace kelvara::json
