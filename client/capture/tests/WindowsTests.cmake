# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows capture layer under Wine (and on Windows): the GDI path on a
# known picture painted in a window of its own, the cursor, the scaler and
# the conversion; needs a display (40-windows.sh gives it an Xvfb).
add_executable(capture_win_test WinCaptureTest.cpp PictureWorkCases.cpp)
target_link_libraries(capture_win_test PRIVATE client_capture GTest::gtest_main gdi32 user32)
add_test(NAME capture_win_test COMMAND capture_win_test)
set_tests_properties(capture_win_test PROPERTIES LABELS wine TIMEOUT 300)

# The scaler's fast rows against its reference, as the Windows build compiles them.
add_executable(capture_scale_test ScaleBGRATest.cpp)
target_link_libraries(capture_scale_test PRIVATE client_capture GTest::gtest_main)
add_test(NAME capture_scale_test COMMAND capture_scale_test)
set_tests_properties(capture_scale_test PROPERTIES LABELS wine TIMEOUT 300)
