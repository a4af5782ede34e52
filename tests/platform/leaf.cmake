# Tests of the engine layer's leaf services (log, store, image, json, net),
# one executable per service. Included from tests/platform/CMakeLists.txt after
# src/platform/leaf.cmake has defined the libraries.
include_guard(GLOBAL)  # the engine layer may include this file more than once

find_package(ZLIB REQUIRED)           # hand-made PNG fixtures, independent of libpng
find_package(JPEG REQUIRED)           # JPEG fixtures
find_package(SQLite3 REQUIRED)        # a second connection that holds the store's lock
find_package(nlohmann_json REQUIRED)  # cross-check of the JSON reader on the corpus
pkg_check_modules(PV_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)  # local HTTP server

# The JSON corpus lives in shared/ beside the repository clone.
get_filename_component(_pv_repo_root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(PV_JSON_CORPUS_DIR "${_pv_repo_root}/../shared/corpus/json" CACHE PATH "JSON test corpus (JSONTestSuite)")

set(_pv_leaf_tests "${CMAKE_CURRENT_LIST_DIR}/leaf")
foreach(service log tasks store image json net)
  add_executable(pv_${service}_tests ${_pv_leaf_tests}/${service}_test.cpp)
  target_include_directories(pv_${service}_tests PRIVATE ${_pv_leaf_tests})
  target_link_libraries(pv_${service}_tests PRIVATE pv_${service} pv_log GTest::gtest_main Threads::Threads)
  gtest_discover_tests(pv_${service}_tests PROPERTIES TIMEOUT 60 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endforeach()

target_link_libraries(pv_store_tests PRIVATE SQLite::SQLite3)
target_include_directories(pv_store_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support)
target_link_libraries(pv_image_tests PRIVATE ZLIB::ZLIB JPEG::JPEG)  # fixtures written by libjpeg's encoder
target_link_libraries(pv_json_tests PRIVATE nlohmann_json::nlohmann_json)
target_compile_definitions(pv_json_tests PRIVATE PV_JSON_CORPUS_DIR="${PV_JSON_CORPUS_DIR}")
target_link_libraries(pv_net_tests PRIVATE PkgConfig::PV_HTTPLIB)

unset(_pv_leaf_tests)
unset(_pv_repo_root)
