# Cross build of the server for arm64 (a Raspberry Pi's Debian) against a root made by
# scripts/racine_arm64.sh: -DTORVANE_RACINE=<that root>. Qt's host tools (moc) are the
# machine's own: -DQT_HOST_PATH=/usr and QT_HOST_PATH_CMAKE_DIR at the machine's CMake
# folder. scripts/paquet_arm64.sh passes all three.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# The try_compile projects see the root too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TORVANE_RACINE)
if(NOT TORVANE_RACINE)
  message(FATAL_ERROR "TORVANE_RACINE: the arm64 root (scripts/racine_arm64.sh makes one)")
endif()
set(CMAKE_SYSROOT ${TORVANE_RACINE})
set(CMAKE_FIND_ROOT_PATH ${TORVANE_RACINE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
