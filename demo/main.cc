// kelvara-fake-platform: serves the sample platform on 127.0.0.1 for trying kelvara-mcp
// without an account.
//
//   kelvara-fake-platform --token TOKEN [--quiet]
//
// Prints its origin ("http://127.0.0.1:PORT") as the first line of standard output once it
// accepts connections, logs one line per request on standard error unless --quiet, and
// serves until it receives SIGINT, SIGTERM or SIGHUP.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demo/sample_platform.h"
#include "support/fake_platform.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: kelvara-fake-platform --token TOKEN [--quiet]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string token;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--token") == 0 && i + 1 < argc) {
      token = argv[++i];
    } else if (std::strcmp(argv[i], "--quiet") == 0) {
      quiet = true;
    } else {
      return Usage();
    }
  }
  if (token.empty()) return Usage();

  // Blocked before the serving threads start, so they inherit the mask and only sigwait
  // below ever sees these signals.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  kelvara::demo::SamplePlatform sample(token);
  kelvara::testing::FakePlatform platform;
  platform.SetResponder([&](const kelvara::testing::RecordedRequest& request) {
    platform.ClearRequests();  // nothing reads the record here; keep it from growing
    kelvara::testing::Reply reply = sample.Handle(request);
    if (!quiet) {
      std::fprintf(stderr, "fake platform: %s %s -> %d\n", request.method.c_str(),
                   request.target.c_str(), reply.status);
    }
    return reply;
  });

  std::printf("%s\n", platform.base_url().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop, &received);
  // An orderly stop would wait for idle keep-alive connections to time out (up to 30 s);
  // nothing here needs cleaning up, so leave at once.
  std::fflush(nullptr);
  std::_Exit(0);
}
