# Visual and audio services of the engine layer: pv_render (drawing and the
# on-screen elements), pv_audio (players and the synthesiser), pv_device (the
# window and headless devices). Included from src/platform/CMakeLists.txt once
# pv_engine exists.
include_guard(GLOBAL)  # the engine layer may include this file more than once

pkg_check_modules(PV_SDL REQUIRED IMPORTED_TARGET sdl2 SDL2_ttf)
if(PELLAVINE_SOUND)
  # SDL_mixer is opened at run time by the sound player (platform/dynlib), so
  # that runs without sound do not load it and its codecs: only its header is
  # needed here, and ALSA's, whose error lines the player keeps quiet.
  pkg_check_modules(PV_MIXER REQUIRED SDL2_mixer alsa)
  set(_pv_sound_player ${CMAKE_CURRENT_LIST_DIR}/audio/sdl/audio_sdl.cpp)
else()
  set(_pv_sound_player ${CMAKE_CURRENT_LIST_DIR}/audio/sdl/audio_sdl_off.cpp)
endif()

set(PV_RENDER_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(pv_render STATIC
  ${PV_RENDER_DIR}/render/render.cpp
  ${PV_RENDER_DIR}/render/draw_list.cpp
  ${PV_RENDER_DIR}/render/software/renderer_software.cpp
  ${PV_RENDER_DIR}/render/software/copy_plan.cpp
  ${PV_RENDER_DIR}/render/software/baker.cpp
  ${PV_RENDER_DIR}/render/software/geometry.cpp
  ${PV_RENDER_DIR}/render/software/damage.cpp
  ${PV_RENDER_DIR}/render/software/background_tiles.cpp
  ${PV_RENDER_DIR}/render/software/buffer.cpp
  ${PV_RENDER_DIR}/render/software/raster.cpp
  ${PV_RENDER_DIR}/render/shapes/shapes.cpp
  ${PV_RENDER_DIR}/render/text/text.cpp
  ${PV_RENDER_DIR}/render/text/outline.cpp
  ${PV_RENDER_DIR}/ui/ui.cpp)
target_include_directories(pv_render PUBLIC ${PV_RENDER_DIR}/..)
target_link_libraries(pv_render PUBLIC pv_engine PRIVATE pv_tasks PkgConfig::PV_SDL)

add_library(pv_audio STATIC
  ${PV_RENDER_DIR}/audio/silent/audio_silent.cpp
  ${_pv_sound_player}
  ${PV_RENDER_DIR}/audio/synth/synth.cpp)
target_include_directories(pv_audio PUBLIC ${PV_RENDER_DIR}/..)
target_include_directories(pv_audio PRIVATE ${PV_MIXER_INCLUDE_DIRS})
target_link_libraries(pv_audio PUBLIC pv_engine PRIVATE PkgConfig::PV_SDL pv_dynlib)
unset(_pv_sound_player)

add_library(pv_device STATIC
  ${PV_RENDER_DIR}/device/window/device_window.cpp
  ${PV_RENDER_DIR}/device/window/frame_scaler.cpp
  ${PV_RENDER_DIR}/device/headless/device_headless.cpp)
target_include_directories(pv_device PUBLIC ${PV_RENDER_DIR}/..)
target_link_libraries(pv_device PUBLIC pv_render pv_engine PRIVATE PkgConfig::PV_SDL)
