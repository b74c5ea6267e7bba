# The engine's sources, for every build that links them: the installer's,
# the native tests' and the fuzz targets' (a project of its own). TOVI_ROOT
# is the repository's root.

# Sources that build for both sides: the format, the decoder, path helpers.
set(PORTABLE_ENGINE_SOURCES
  ${TOVI_ROOT}/engine/payload_format.cpp
  ${TOVI_ROOT}/engine/position_tables.cpp
  ${TOVI_ROOT}/engine/member_decoder.cpp
  ${TOVI_ROOT}/engine/split_path.cpp)

# The driver and destination preparation: portable code over the file seam.
set(DRIVER_ENGINE_SOURCES
  ${TOVI_ROOT}/engine/install_driver.cpp
  ${TOVI_ROOT}/engine/install_sequence.cpp
  ${TOVI_ROOT}/engine/run_installation.cpp
  ${TOVI_ROOT}/engine/destination.cpp
  ${TOVI_ROOT}/engine/set_aside.cpp
  ${TOVI_ROOT}/engine/commit.cpp)
