# SPDX-License-Identifier: GPL-3.0-or-later
# GoogleTest for the Windows test programs, from /usr/src/googletest (the
# Debian googletest package); its CMake project defines GTest::gtest and
# GTest::gtest_main itself.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
