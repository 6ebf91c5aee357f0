// Any bytes as an API response body, arriving in chunks of any size. The client collects a
// body only up to the end of its first JSON value (FirstValueScanner) and decodes that
// prefix; this must give exactly what ParseFirst gives for the whole body, whatever the
// chunking, so stopping early never changes an answer or an error text. The first value
// is then decoded into every record the endpoints use and written the way tool results
// write them; that text must read back to the same record. Any breach aborts, which
// libFuzzer reports as a crash.
//
// Input layout: the first byte seeds the chunk sizes, the rest is the body.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "json/bind.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

using kelvara::Result;
using kelvara::json::FirstValueScanner;
using kelvara::json::Layout;
using kelvara::json::Value;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "api_body_fuzz: %s\n", what);
    std::abort();
  }
}

// What the client decodes from a body delivered as `chunks`: it stops reading once the
// scanner has settled, as its sink tells the engine to.
Result<Value> FirstValueOfChunks(const std::vector<std::string_view>& chunks) {
  std::string bytes;
  FirstValueScanner scanner;
  for (std::string_view chunk : chunks) {
    bytes.append(chunk);
    if (scanner.Feed(chunk) != FirstValueScanner::State::kNeedMore) break;
  }
  if (scanner.state() == FirstValueScanner::State::kDone) {
    return kelvara::json::ParseFirst(std::string_view(bytes).substr(0, scanner.end()));
  }
  return kelvara::json::ParseFirst(bytes);
}

// Decodes `v` into T as an endpoint would; when that succeeds, the indented text of a tool
// result must decode back to a record that writes the same text.
template <class T>
void CheckRecord(const Value& v) {
  T record{};
  if (!kelvara::json::Decode(v, record).ok()) return;
  const std::string text = kelvara::json::ToJson(record, Layout::kIndented);
  Result<Value> again = kelvara::json::Parse(text);
  Check(again.ok(), "a tool result text does not read back");
  T copy{};
  Check(kelvara::json::Decode(*again, copy).ok(), "a tool result text does not decode back");
  Check(kelvara::json::ToJson(copy, Layout::kIndented) == text, "a record changed on a round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint32_t seed = data[0];
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<std::string_view> chunks;
  for (size_t at = 0; at < body.size();) {
    seed = seed * 1103515245u + 12345u;
    const size_t n = std::min<size_t>(body.size() - at, 1 + (seed >> 16) % 17);
    chunks.push_back(body.substr(at, n));
    at += n;
  }

  Result<Value> whole = kelvara::json::ParseFirst(body);
  Result<Value> chunked = FirstValueOfChunks(chunks);
  Check(whole.ok() == chunked.ok(), "chunking changed whether the body decodes");
  if (!whole.ok()) {
    Check(whole.error().message() == chunked.error().message(), "chunking changed the error text");
    return 0;
  }
  Check(*whole == *chunked, "chunking changed the first value");

  using namespace kelvara::api;
  CheckRecord<ProjectResponse>(*whole);
  CheckRecord<ProjectListResponse>(*whole);
  CheckRecord<DeploymentListResponse>(*whole);
  CheckRecord<DeployResponse>(*whole);
  CheckRecord<LogsResponse>(*whole);
  CheckRecord<EnvResponse>(*whole);
  CheckRecord<std::optional<UserObject>>(*whole);
  return 0;
}
