// The real binary under load: a thousand tool calls waiting on the platform at the same
// moment, and ten thousand pipelined messages around tool calls.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "faults/fault_util.h"
#include "support/fake_platform.h"
#include "support/mcp_client.h"

namespace kelvara::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Answers GET /api/cli/projects/<p>/env with {"env":{"P":"<p>"}}, each after `delay`, and
// holds every answer until `gate` requests have arrived (or a minute has passed), so all
// of them are provably in flight at once.
class GatedPlatform {
 public:
  GatedPlatform(int gate, milliseconds delay)
      : gate_(gate), platform_(FakePlatform::Options{.threads = gate + 100}) {
    platform_.SetResponder([this, delay](const RecordedRequest& r) -> std::optional<Reply> {
      const std::string prefix = "/api/cli/projects/";
      const size_t end = r.target.find("/env");
      if (r.target.rfind(prefix, 0) != 0 || end == std::string::npos) return std::nullopt;
      const std::string project = r.target.substr(prefix.size(), end - prefix.size());
      {
        std::unique_lock lock(mu_);
        peak_ = std::max(peak_, ++waiting_);
        arrived_.notify_all();
        arrived_.wait_for(lock, seconds(60), [&] { return open_ || peak_ >= gate_; });
      }
      std::this_thread::sleep_for(delay);
      {
        std::lock_guard lock(mu_);
        --waiting_;
      }
      return Reply::Json(200, R"({"env":{"P":")" + project + "\"}}");
    });
  }

  // Opens the gate, so that no request is left waiting on it while the platform stops.
  ~GatedPlatform() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    arrived_.notify_all();
  }

  std::string base_url() const { return platform_.base_url(); }
  int peak() const {
    std::lock_guard lock(mu_);
    return peak_;
  }

 private:
  const int gate_;
  mutable std::mutex mu_;
  std::condition_variable arrived_;
  int waiting_ = 0;
  int peak_ = 0;
  bool open_ = false;
  FakePlatform platform_;  // last: stopped first, while the members its responder uses live
};

TEST(Load, AThousandCallsInFlightAtOnceAreEachAnsweredExactlyOnce) {
  constexpr int kCalls = 1000;
  GatedPlatform platform(kCalls, milliseconds(100));
  ServerUnderTest server(CredentialsFor(platform.base_url()));
  Process& p = server.process();
  std::string batch;
  for (int i = 1; i <= kCalls; ++i) {
    batch += CallLine(std::to_string(i), "env_list", R"({"project":"p)" + std::to_string(i) + "\"}");
  }
  const auto start = std::chrono::steady_clock::now();
  p.Write(batch);

  std::set<int> ids;
  for (int i = 0; i < kCalls; ++i) {
    std::optional<std::string> line = p.ReadLine(seconds(120));
    ASSERT_TRUE(line.has_value()) << "after " << i << " answers";
    nlohmann::json j = nlohmann::json::parse(*line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << *line;
    ASSERT_TRUE(j["id"].is_number_integer()) << *line;
    const int id = j["id"].get<int>();
    EXPECT_TRUE(ids.insert(id).second) << "answered twice: " << id;
    EXPECT_EQ(*line, ToolWire(std::to_string(id),
                              R"({\n  \"P\": \"p)" + std::to_string(id) + R"(\"\n})"));
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const long peak_rss = PeakRssKib(p.pid());
  EXPECT_EQ(platform.peak(), kCalls) << "calls in flight at once";
  EXPECT_EQ(ids.size(), static_cast<size_t>(kCalls));
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), kCalls);
  std::printf("[ figures  ] %d calls in flight at once, all answered in %lld ms, peak RSS %ld KiB\n",
              platform.peak(),
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(elapsed).count()),
              peak_rss);
  if (!kSanitized) {
    EXPECT_LT(peak_rss, 512 * 1024) << "KiB";
  }

  p.CloseStdin();
  EXPECT_EQ(p.Wait(), 0);
  const std::string out = p.Stdout();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), kCalls) << "extra output";
  EXPECT_EQ(p.Stderr(), "");
}

TEST(Load, TenThousandPipelinedPingsAreAnsweredInInputOrderAroundToolCalls) {
  // Each open connection holds a platform thread: enough for every call at once.
  FakePlatform platform(FakePlatform::Options{.threads = 256});
  platform.SetResponder([](const RecordedRequest& r) -> std::optional<Reply> {
    // A spread of delays, so tool answers land all over the ping stream.
    const size_t n = std::hash<std::string>{}(r.target) % 30;
    return Reply{.body = R"({"env":{"K":"v"}})", .delay = milliseconds(n)};
  });
  ServerUnderTest server(CredentialsFor(platform.base_url()));
  Process& p = server.process();

  constexpr int kPings = 10000;
  constexpr int kToolEvery = 50;  // a tool call after every 50th ping
  constexpr int kErrorEvery = 7;  // an unknown method after every 7th ping
  std::string input;
  std::vector<std::string> in_order;  // answers to non-tool messages, in input order
  int tools = 0;
  for (int i = 1; i <= kPings; ++i) {
    const std::string id = std::to_string(i);
    input += PingLine(id);
    in_order.push_back(PingAnswer(id));
    if (i % kErrorEvery == 0) {
      input += R"({"jsonrpc":"2.0","id":"e)" + id + R"(","method":"nope"})" "\n";
      in_order.push_back(R"({"jsonrpc":"2.0","id":"e)" + id +
                         R"(","error":{"code":-32601,"message":"Method nope not found"}})" "\n");
    }
    if (i % kToolEvery == 0) {
      input += CallLine("\"t" + id + "\"", "env_list", R"({"project":"p)" + id + "\"}");
      ++tools;
    }
  }
  p.Write(input);

  size_t next = 0;
  std::set<std::string> tool_ids;
  const size_t total = in_order.size() + tools;
  for (size_t i = 0; i < total; ++i) {
    std::optional<std::string> line = p.ReadLine(seconds(60));
    ASSERT_TRUE(line.has_value()) << "after " << i << " answers";
    if (line->find(R"("id":"t)") != std::string::npos) {
      nlohmann::json j = nlohmann::json::parse(*line, nullptr, false);
      ASSERT_FALSE(j.is_discarded()) << *line;
      EXPECT_EQ(*line, ToolWire(j["id"].dump(), R"({\n  \"K\": \"v\"\n})"));
      EXPECT_TRUE(tool_ids.insert(j["id"].get<std::string>()).second) << *line;
      continue;
    }
    ASSERT_LT(next, in_order.size()) << *line;
    ASSERT_EQ(*line, in_order[next]) << "answer " << next << " out of order";
    ++next;
  }
  EXPECT_EQ(next, in_order.size());
  EXPECT_EQ(tool_ids.size(), static_cast<size_t>(tools));
}

}  // namespace
}  // namespace kelvara::testing
