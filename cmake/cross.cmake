# Windows side: the installer, its Windows-only tests, the end-to-end driver.
set(CROSS_FLAGS -static -static-libgcc -static-libstdc++)
add_compile_options(${WARNINGS})

# The installer's sources beside the engine, listed rather than globbed, as
# every source list is: only a file named here goes into the release link.
# In the order the link has always had them (it decides the stub's layout).
set(SHELL_SOURCES
  ${CMAKE_SOURCE_DIR}/shell/library_search.cpp
  ${CMAKE_SOURCE_DIR}/shell/main_window.cpp
  ${CMAKE_SOURCE_DIR}/shell/system_library_path.cpp
  ${CMAKE_SOURCE_DIR}/shell/version_rule.cpp
  ${CMAKE_SOURCE_DIR}/shell/winmain.cpp)
# Written into by tovipack build; linked last, by itself.
set(PAYLOAD_CHECKSUM_SOURCE ${CMAKE_SOURCE_DIR}/shell/payload_checksum.cpp)
set(UI_SOURCES
  ${CMAKE_SOURCE_DIR}/ui/center_math.cpp
  ${CMAKE_SOURCE_DIR}/ui/center_window.cpp
  ${CMAKE_SOURCE_DIR}/ui/directory_browser.cpp
  ${CMAKE_SOURCE_DIR}/ui/install_dialog.cpp
  ${CMAKE_SOURCE_DIR}/ui/message_box.cpp
  ${CMAKE_SOURCE_DIR}/ui/progress_bars.cpp
  ${CMAKE_SOURCE_DIR}/ui/progress_math.cpp
  ${CMAKE_SOURCE_DIR}/ui/scan_gate.cpp
  ${CMAKE_SOURCE_DIR}/ui/suggest_destination.cpp
  ${CMAKE_SOURCE_DIR}/ui/ui_seam_win32.cpp)
set(PROGMAN_SOURCES
  ${CMAKE_SOURCE_DIR}/progman/progman_commands.cpp
  ${CMAKE_SOURCE_DIR}/progman/program_group.cpp)

add_library(tovi_engine_win STATIC
  ${PORTABLE_ENGINE_SOURCES} ${DRIVER_ENGINE_SOURCES}
  ${CMAKE_SOURCE_DIR}/engine/file_system_win32.cpp)
target_include_directories(tovi_engine_win PUBLIC ${CMAKE_SOURCE_DIR}/engine)

foreach(dir shell tools tests/wine tests/e2e bench/wine)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()

# Reliability runs: the Windows-side runner and its hook (tests/reliability).
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/reliability/CMakeLists.txt)
  add_subdirectory(tests/reliability)
endif()
