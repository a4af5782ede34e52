# Tests of the simulated phone: the Java bridge over a real JVM, the ad
# networks, the phone's screen layer. Included from tests/platform/CMakeLists.txt.
include_guard(GLOBAL)

set(_pv_phone_tests "${CMAKE_CURRENT_LIST_DIR}/phone")
add_executable(pv_phone_tests
  ${_pv_phone_tests}/jni_test.cpp
  ${_pv_phone_tests}/ads_test.cpp
  ${_pv_phone_tests}/ui_thread_test.cpp)
target_link_libraries(pv_phone_tests PRIVATE pv_phone pv_java_jni pv_ad_networks pv_app_log pv_tasks GTest::gtest_main
  Threads::Threads)
# The JVM uses SIGSEGV on purpose (null checks, safepoints): the sanitizers
# must leave that signal to it, the JVM's own allocations are no leaks of ours,
# and what the thread sanitizer sees between its own threads is no race of ours
# (tests/jvm_tsan.supp).
set(_pv_jvm_env "")
if(PELLAVINE_SANITIZE)
  set(_pv_jvm_env "ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:abort_on_error=1")
elseif(PELLAVINE_TSAN)
  set(_pv_jvm_env "TSAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:suppressions=${PROJECT_SOURCE_DIR}/tests/jvm_tsan.supp")
endif()
gtest_discover_tests(pv_phone_tests PROPERTIES TIMEOUT 120 ENVIRONMENT "${_pv_jvm_env}"
  SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
unset(_pv_jvm_env)
unset(_pv_phone_tests)
