# SPDX-License-Identifier: GPL-3.0-or-later
# The client core tests that run under Wine (and on Windows): one program per
# group, each run as its own Wine session in a private network namespace
# (scripts/stages/40-windows.sh), so the fixed port 9520 is free.
add_library(core_test_support STATIC TestSupport.cpp TempDirWin32.cpp PrivateTemp.cpp
            PrivateLogWin32.cpp)
target_link_libraries(core_test_support PUBLIC client_core server_test_support winsock_test_main)
target_include_directories(core_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
                           ${CMAKE_SOURCE_DIR}/server/tests)
foreach(test core_log_test:WinLogTest core_address_test:WinAddressTest
             core_network_test:WinNetworkTest)
  string(REPLACE ":" ";" parts ${test})
  list(GET parts 0 name)
  list(GET parts 1 source)
  add_executable(${name} ${source}.cpp)
  target_link_libraries(${name} PRIVATE core_test_support)
  if(name STREQUAL core_log_test)
    target_sources(${name} PRIVATE LogCommonTest.cpp)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS wine TIMEOUT 300)
endforeach()
# server_ip.txt's encodings, the same cases on both platforms.
target_sources(core_address_test PRIVATE ServerIpFileTest.cpp)
