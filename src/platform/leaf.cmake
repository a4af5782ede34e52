# Leaf services of the engine layer: log, tasks (the worker threads), dynlib
# (libraries loaded at run time), store, image, json, net. One static
# library each, so a module's dependencies show in its link line. Included from
# src/platform/CMakeLists.txt; paths are relative to this file, and code
# includes the headers as "platform/<service>/<header>.h".
include_guard(GLOBAL)  # the engine layer may include this file more than once

find_package(SQLite3 REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(CURL REQUIRED)

get_filename_component(PV_LEAF_INCLUDE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(_pv_leaf "${CMAKE_CURRENT_LIST_DIR}")

add_library(pv_log STATIC ${_pv_leaf}/log/log.cpp)
target_include_directories(pv_log PUBLIC ${PV_LEAF_INCLUDE_DIR})
target_link_libraries(pv_log PUBLIC Threads::Threads)

add_library(pv_tasks STATIC ${_pv_leaf}/tasks/tasks.cpp)
target_include_directories(pv_tasks PUBLIC ${PV_LEAF_INCLUDE_DIR})
target_link_libraries(pv_tasks PUBLIC Threads::Threads)

add_library(pv_dynlib STATIC ${_pv_leaf}/dynlib/dynlib.cpp)
target_include_directories(pv_dynlib PUBLIC ${PV_LEAF_INCLUDE_DIR})
target_link_libraries(pv_dynlib PRIVATE ${CMAKE_DL_LIBS})

add_library(pv_store STATIC ${_pv_leaf}/store/sqlite/pref_store_sqlite.cpp)
target_include_directories(pv_store PUBLIC ${PV_LEAF_INCLUDE_DIR})
target_link_libraries(pv_store PRIVATE pv_log SQLite::SQLite3)

add_library(pv_image STATIC ${_pv_leaf}/image/png/image_png.cpp ${_pv_leaf}/image/jpeg/image_jpeg.cpp
  ${_pv_leaf}/image/rgb_texture.cpp)
target_include_directories(pv_image PUBLIC ${PV_LEAF_INCLUDE_DIR})
target_link_libraries(pv_image PRIVATE pv_log PNG::PNG JPEG::JPEG)

add_library(pv_json STATIC ${_pv_leaf}/json/json.cpp)
target_include_directories(pv_json PUBLIC ${PV_LEAF_INCLUDE_DIR})
target_link_libraries(pv_json PRIVATE pv_log)

add_library(pv_net STATIC ${_pv_leaf}/net/curl/net_curl.cpp ${_pv_leaf}/net/form.cpp)
target_include_directories(pv_net PUBLIC ${PV_LEAF_INCLUDE_DIR})
# libcurl's headers only: the library is loaded at run time (net_curl.cpp).
target_include_directories(pv_net PRIVATE $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(pv_net PUBLIC pv_tasks PRIVATE pv_log pv_dynlib Threads::Threads)

unset(_pv_leaf)
