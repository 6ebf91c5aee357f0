// Sanitizer settings compiled into kelvara-mcp when it is built with KELVARA_SANITIZE.
// Process-level tests start the server with a minimal environment, so *SAN_OPTIONS set for
// the test run never reach it; these defaults make every report in the server fatal and
// visible to the test that caused it (a non-zero exit and the report on standard error).
// Options given in the environment still apply on top of them.

#ifndef KELVARA_TSAN_SUPPRESSIONS
#define KELVARA_TSAN_SUPPRESSIONS ""
#endif

extern "C" {

// Reports that name libcurl or OpenSSL frames only (neither is instrumented) are
// suppressed by the file; nothing of this program's own is.
const char* __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1:suppressions=" KELVARA_TSAN_SUPPRESSIONS;
}

const char* __ubsan_default_options() { return "print_stacktrace=1"; }

}  // extern "C"
