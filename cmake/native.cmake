# Native side: the builder, the portable tests under sanitizers, benchmarks.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${TOVI_BIN_DIR})
set(SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)

# Optimised engine for the builder and the benchmarks.
add_library(tovi_engine STATIC ${PORTABLE_ENGINE_SOURCES})
target_include_directories(tovi_engine PUBLIC ${CMAKE_SOURCE_DIR}/engine)
target_compile_options(tovi_engine PRIVATE ${WARNINGS})

# The same engine, checked, for the native tests.
add_library(tovi_engine_checked STATIC ${PORTABLE_ENGINE_SOURCES} ${DRIVER_ENGINE_SOURCES})
target_include_directories(tovi_engine_checked PUBLIC ${CMAKE_SOURCE_DIR}/engine)
target_compile_options(tovi_engine_checked PUBLIC ${SANITIZE_FLAGS} PRIVATE ${WARNINGS})
target_link_options(tovi_engine_checked PUBLIC ${SANITIZE_FLAGS})

find_package(GTest REQUIRED)
include(GoogleTest)

if(EXISTS ${CMAKE_SOURCE_DIR}/tools/CMakeLists.txt)
  add_subdirectory(tools)
  # The encoder over the machine's own files (scripts/reliability.sh).
  add_executable(tovi_encoder_sweep
    ${CMAKE_SOURCE_DIR}/tests/reliability/encoder_sweep.cpp
    ${CMAKE_SOURCE_DIR}/tools/cli/silent_ui.cpp)
  target_compile_options(tovi_encoder_sweep PRIVATE ${WARNINGS})
  target_link_libraries(tovi_encoder_sweep PRIVATE tovipack_core)
endif()
add_subdirectory(tests/native)
if(EXISTS ${CMAKE_SOURCE_DIR}/bench/CMakeLists.txt)
  add_subdirectory(bench)
endif()
