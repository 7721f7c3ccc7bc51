# SPDX-License-Identifier: GPL-3.0-or-later
# The server tests that run under Wine (and on Windows): one ctest entry per
# program, started through the cross-compiling emulator (scripts/wine-run.sh).
add_library(winsock_test_main STATIC WinsockTestMain.cpp)
target_link_libraries(winsock_test_main PUBLIC protocol GTest::gtest)
foreach(test protocol_framing_test:FramingTest server_session_test:SessionTest
             server_hub_logic_test:HubLogicTest server_hub_relay_test:HubRelayTest
             server_discovery_test:DiscoveryTest server_listener_test:ListenerTest
             protocol_peer_names_test:PeerNamesTest server_teacher_line_test:TeacherPasswordLineTest
             server_teacher_access_test:TeacherFileAccessWin32Test)
  string(REPLACE ":" ";" parts ${test})
  list(GET parts 0 name)
  list(GET parts 1 source)
  add_executable(${name} ${source}.cpp)
  target_link_libraries(${name} PRIVATE server_relay server_teacher server_test_support
                        winsock_test_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS wine TIMEOUT 300)
endforeach()
