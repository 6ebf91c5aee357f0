#pragma once

#include <string>

namespace kelvara::bench {

// The floor for one tool call: `count` sequential GET requests of `url` on one libcurl easy
// handle, so one kept-alive connection, with the headers a tool call sends and the body
// collected in memory. Returns the mean time per request in microseconds, or a negative
// value when a request failed or answered other than 200.
double RawCurlLoopMicros(const std::string& url, int count);

}  // namespace kelvara::bench
