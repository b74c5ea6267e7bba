# Windows side: the installer, its Windows-only tests, the end-to-end driver.
set(CROSS_FLAGS -static -static-libgcc -static-libstdc++)
add_compile_options(${WARNINGS})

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
