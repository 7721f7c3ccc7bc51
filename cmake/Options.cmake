# SPDX-License-Identifier: GPL-3.0-or-later
# Every optional part of the build, in one place. The platform comes from the
# toolchain: cmake/mingw-w64-x86_64.cmake gives the Windows build (Server.exe,
# Client.exe and their tests, run under Wine by scripts/stages/40-windows.sh),
# any other the Linux build. Everything not named here is always built.
include(CMakeDependentOption)

# OFF builds only the programs (the package build; run.sh's first build adds
# the demo): no tests, no GTest, no benchmarks.
option(ENABLE_TESTS "the tests and their helpers" ON)
# run.sh's headless demo and discovery probe; they need no test package. The
# tests use them, so they come with the tests.
cmake_dependent_option(ENABLE_DEMO "run.sh's headless demo and discovery probe" OFF
                       "NOT ENABLE_TESTS" ON)
# The benchmarks under bench/ (Linux; they use the tests' helpers).
cmake_dependent_option(ENABLE_BENCH "the benchmarks under bench/" ON "ENABLE_TESTS;NOT WIN32" OFF)
# The server's browser viewer on 9522/9523 (Boost.Beast, OpenSSL): Linux.
cmake_dependent_option(ENABLE_BROWSER_VIEWER "the server's browser viewer (9522, 9523)" ON
                       "NOT WIN32" OFF)
# The presenter's encoder on libx264 itself, which skips the macroblocks
# that did not change (Linux, libx264-dev); without it, or where the package
# is missing, libavcodec's libx264 encoder.
cmake_dependent_option(ENABLE_X264 "the encoder on libx264 itself (libx264-dev)" ON "NOT WIN32"
                       OFF)
# The libFuzzer targets under fuzz/ (clang as the compiler), in a build folder
# of their own; fuzz/run.sh builds only them. No tests, no benchmarks.
option(ENABLE_FUZZ "the libFuzzer targets under fuzz/ (clang)" OFF)
if(ENABLE_FUZZ)
  set(ENABLE_TESTS OFF)
  set(ENABLE_BENCH OFF)
  set(ENABLE_DEMO OFF)
endif()
# SANITIZE=address gives ASan+UBSan, SANITIZE=thread gives TSan.
set(SANITIZE "" CACHE STRING "address, thread or empty")
