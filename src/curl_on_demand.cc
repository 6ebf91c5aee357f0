// Loads libcurl when the first request needs it instead of at process start.
//
// libcurl as distributions build it pulls in some thirty libraries (TLS, Kerberos, LDAP, SSH,
// IDN, ...), and loading and relocating them is most of this program's start-up time. A
// session that never calls a tool never needs any of them. This file defines, in the
// executable, every libcurl entry point the HTTP engine uses; each forwards to the real one,
// resolved from libcurl.so.4 on first use. Only kelvara-mcp links it (the test programs link
// libcurl directly), together with --as-needed so that libcurl is no longer a load-time
// dependency.
//
// Thread-safe: the library is opened once, under the guarantees of a function-local static.
// If it cannot be opened the process cannot do its work: it says so on standard error and
// exits with status 1 (standard output stays clean).

#define CURL_DISABLE_TYPECHECK  // the type-checking macros would rename the definitions below
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// The variadic setters below pass their one argument on as a pointer-sized value; libcurl
// reads it back as long, pointer or curl_off_t, all passed alike on the LP64 ABIs.
static_assert(sizeof(void*) == 8 && sizeof(long) == 8 && sizeof(curl_off_t) == 8);

namespace {

struct Curl {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*);
  CURLMcode (*multi_setopt)(CURLM*, CURLMoption, ...);
  CURLMcode (*multi_wakeup)(CURLM*);
  CURLSH* (*share_init)();
  CURLSHcode (*share_cleanup)(CURLSH*);
  CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

[[noreturn]] void Unavailable(const char* what) {
  const char* reason = dlerror();
  std::fprintf(stderr, "kelvara-mcp: cannot load libcurl (%s): %s\n", what,
               reason != nullptr ? reason : "unknown error");
  std::fflush(stderr);
  std::_Exit(1);
}

template <class F>
void Bind(void* lib, const char* name, F*& slot) {
  void* symbol = dlsym(lib, name);
  if (symbol == nullptr) Unavailable(name);
  slot = reinterpret_cast<F*>(symbol);
}

Curl Load() {
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) Unavailable("libcurl.so.4");
  Curl c{};
  Bind(lib, "curl_global_init", c.global_init);
  Bind(lib, "curl_easy_init", c.easy_init);
  Bind(lib, "curl_easy_cleanup", c.easy_cleanup);
  Bind(lib, "curl_easy_setopt", c.easy_setopt);
  Bind(lib, "curl_easy_getinfo", c.easy_getinfo);
  Bind(lib, "curl_easy_strerror", c.easy_strerror);
  Bind(lib, "curl_multi_init", c.multi_init);
  Bind(lib, "curl_multi_cleanup", c.multi_cleanup);
  Bind(lib, "curl_multi_add_handle", c.multi_add_handle);
  Bind(lib, "curl_multi_remove_handle", c.multi_remove_handle);
  Bind(lib, "curl_multi_info_read", c.multi_info_read);
  Bind(lib, "curl_multi_perform", c.multi_perform);
  Bind(lib, "curl_multi_poll", c.multi_poll);
  Bind(lib, "curl_multi_setopt", c.multi_setopt);
  Bind(lib, "curl_multi_wakeup", c.multi_wakeup);
  Bind(lib, "curl_share_init", c.share_init);
  Bind(lib, "curl_share_cleanup", c.share_cleanup);
  Bind(lib, "curl_share_setopt", c.share_setopt);
  Bind(lib, "curl_slist_append", c.slist_append);
  Bind(lib, "curl_slist_free_all", c.slist_free_all);
  return c;
}

const Curl& Lib() {
  static const Curl curl = Load();  // never unloaded: the process exits under it
  return curl;
}

void* OneArgument(va_list args) { return va_arg(args, void*); }

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return Lib().global_init(flags); }
CURL* curl_easy_init() { return Lib().easy_init(); }
void curl_easy_cleanup(CURL* easy) { Lib().easy_cleanup(easy); }

CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  void* value = OneArgument(args);
  va_end(args);
  return Lib().easy_setopt(easy, option, value);
}

CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
  va_list args;
  va_start(args, info);
  void* out = OneArgument(args);
  va_end(args);
  return Lib().easy_getinfo(easy, info, out);
}

const char* curl_easy_strerror(CURLcode code) { return Lib().easy_strerror(code); }
CURLM* curl_multi_init() { return Lib().multi_init(); }
CURLMcode curl_multi_cleanup(CURLM* multi) { return Lib().multi_cleanup(multi); }
CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
  return Lib().multi_add_handle(multi, easy);
}
CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
  return Lib().multi_remove_handle(multi, easy);
}
CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
  return Lib().multi_info_read(multi, queued);
}
CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return Lib().multi_perform(multi, running);
}
CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra[], unsigned int count, int timeout_ms,
                          int* ready) {
  return Lib().multi_poll(multi, extra, count, timeout_ms, ready);
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  va_list args;
  va_start(args, option);
  void* value = OneArgument(args);
  va_end(args);
  return Lib().multi_setopt(multi, option, value);
}

CURLMcode curl_multi_wakeup(CURLM* multi) { return Lib().multi_wakeup(multi); }
CURLSH* curl_share_init() { return Lib().share_init(); }
CURLSHcode curl_share_cleanup(CURLSH* share) { return Lib().share_cleanup(share); }

CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  va_list args;
  va_start(args, option);
  void* value = OneArgument(args);
  va_end(args);
  return Lib().share_setopt(share, option, value);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return Lib().slist_append(list, text);
}
void curl_slist_free_all(curl_slist* list) { Lib().slist_free_all(list); }

}  // extern "C"
