// Sanitizer defaults of the game binary. The JVM behind the Java bridge uses
// SIGSEGV on purpose (null checks, safepoints): the address sanitizer must
// leave that signal to it. ASAN_OPTIONS in the environment still win.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "handle_segv=0:allow_user_segv_handler=1"; }
#endif
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "handle_segv=0:allow_user_segv_handler=1"; }
#endif
