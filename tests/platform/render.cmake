# Tests of drawing, on-screen elements and audio. Included from
# tests/platform/CMakeLists.txt after src/platform/render.cmake has defined
# the libraries. They run without a display or sound device (dummy drivers).
include_guard(GLOBAL)

set(_pv_render_tests "${CMAKE_CURRENT_LIST_DIR}/render")
add_executable(pv_render_tests
  ${_pv_render_tests}/ui_test.cpp
  ${_pv_render_tests}/render_test.cpp
  ${_pv_render_tests}/damage_test.cpp
  ${_pv_render_tests}/raster_test.cpp
  ${_pv_render_tests}/scaler_test.cpp
  ${_pv_render_tests}/audio_test.cpp
  ${_pv_render_tests}/headless_env.cpp)
target_link_libraries(pv_render_tests PRIVATE pv_render pv_audio pv_device pv_engine GTest::gtest_main)
# gtest_discover_tests splits a list-valued ENVIRONMENT into separate
# properties, so only one variable fits here; headless_env.cpp sets both
# again at start-up, which also covers running the binary by hand.
gtest_discover_tests(pv_render_tests PROPERTIES TIMEOUT 60
  ENVIRONMENT "SDL_AUDIODRIVER=dummy"
  SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
