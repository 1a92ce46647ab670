/* The sanitizer settings of the sanitized build, compiled into every program it links, so that a
 * program started by a test with an environment of its own (HOME, XDG_*, a registry file) runs
 * with the same settings as one started by CTest. ASAN_OPTIONS and UBSAN_OPTIONS in the
 * environment are read after these and win where they name the same setting.
 *
 * intercept_tls_get_addr=0: the runtime of GCC 12 guesses the layout of a block of dynamic
 * thread-local storage (that of a library loaded with dlopen, such as libpq and what it pulls in)
 * from the block's address alone: a block that happens to start 16 bytes into a page is taken for
 * one with glibc 2.19's header, and the two words before it are read as its range. The leak
 * checker then scans that nonsense range and its tracer dies with SIGSEGV, after the program has
 * done its work. Where a block lands depends on the allocations before it (the environment's and
 * the paths' lengths among them), so the crash comes and goes between machines and test folders.
 * Without the interception the checker does not see those blocks as roots, which can only add
 * reports, never hide a leak. */

const char* __asan_default_options(void) __attribute__((visibility("default"), used));
const char* __ubsan_default_options(void) __attribute__((visibility("default"), used));

const char* __asan_default_options(void) {
  return "detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0";
}

const char* __ubsan_default_options(void) { return "print_stacktrace=1:halt_on_error=1"; }
