#include "api/client.h"

#include <string>
#include <utility>

#include "auth/store.h"
#include "json/reader.h"

namespace kelvara::api {

const std::string_view DefaultBaseURL = KELVARA_DEFAULT_BASE_URL;

namespace {

// The only member of an error body this program reads.
struct ErrorBody {
  std::string Message;
};

// Collects a response body up to the end of its first JSON value (or up to the syntax
// error that rules one out) and then asks the engine to stop; whatever follows is never
// looked at. Runs on the engine's thread while doRequest waits for Do to return.
class FirstValueSink {
 public:
  bool Feed(std::string_view chunk) {
    bytes_.append(chunk);
    return scanner_.Feed(chunk) == json::FirstValueScanner::State::kNeedMore;
  }

  // The first value, or why there is none: the transfer's own failure when it cut the
  // value short, else the reader's "EOF" / "unexpected EOF" / syntax error.
  Result<json::Value> Value(const std::optional<Error>& body_error) const {
    switch (scanner_.state()) {
      case json::FirstValueScanner::State::kDone:
        return json::ParseFirst(std::string_view(bytes_).substr(0, scanner_.end()));
      case json::FirstValueScanner::State::kError:
        return json::ParseFirst(bytes_);
      case json::FirstValueScanner::State::kNeedMore:
        break;
    }
    if (body_error) return *body_error;
    return json::ParseFirst(bytes_);
  }

 private:
  std::string bytes_;
  json::FirstValueScanner scanner_;
};

}  // namespace

}  // namespace kelvara::api

template <>
struct kelvara::json::Binding<kelvara::api::ErrorBody> {
  static constexpr std::string_view kName = "ErrorBody";
  static constexpr auto kFields =
      std::make_tuple(kelvara::json::Field{"message", &kelvara::api::ErrorBody::Message});
};

namespace kelvara::api {

Client::Client(std::string base_url, std::string token, HTTPHandle http)
    : base_url_(std::move(base_url)), token_(std::move(token)), http_(http) {}

Status Client::doRequest(std::string_view method, std::string_view path,
                         const std::optional<std::string>& body, const Destination& out) const {
  http::Request req;
  req.method = std::string(method);
  req.url = base_url_;
  req.url.append(path);
  req.headers = {
      {"Authorization", "Bearer " + token_},
      {"Content-Type", "application/json"},
      {"Accept", "application/json"},
  };
  req.body = body;

  // The status is known only once Do returns, so the first value is collected whatever it
  // turns out to be: an error status needs it for its message. Without a destination a
  // success body is then dropped undecoded.
  FirstValueSink sink;
  Result<http::Response> resp =
      http_.Do(req, [&sink](std::string_view chunk) { return sink.Feed(chunk); });
  if (!resp.ok()) return resp.error();

  if (resp->status < 400) {
    if (!out) return Status();
    Result<json::Value> value = sink.Value(resp->body_error);
    if (!value.ok()) return value.error();
    return out(*value);
  }

  Result<json::Value> value = sink.Value(resp->body_error);
  ErrorBody err;
  if (value.ok() && json::Decode(*value, err).ok() && !err.Message.empty()) {
    return Error::New("API error: " + err.Message);
  }
  return Error::New("API error: status code " + std::to_string(resp->status));
}

Client NewClient(std::string origin, std::string token) {
  if (origin.empty()) origin = std::string(DefaultBaseURL);
  return Client(std::move(origin), std::move(token), HTTPHandle{});
}

Result<Client> NewClientFromStore() {
  Result<auth::Credential> cred = auth::NewFileTokenStore()->Load();
  if (!cred.ok()) return cred.error();
  return NewClient(std::move(cred->APIBaseURL), std::move(cred->AccessToken));
}

}  // namespace kelvara::api
