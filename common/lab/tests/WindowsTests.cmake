# SPDX-License-Identifier: GPL-3.0-or-later
# The lab tests that run under Wine (and on Windows): the channel test of
# every backend, here over SChannel and CNG, and the Windows identity's own
# test, and the group key's SRTP over CNG's AES. Each runs as its own Wine
# session (scripts/stages/40-windows.sh).
foreach(test lab_channel_test:LabChannelTest lab_identity_win_test:LabIdentityWinTest
             lab_crypto_test:LabCryptoTest lab_group_cipher_test:GroupCipherTest
             lab_srtp_gcm_test:SrtpGcmTest)
  string(REPLACE ":" ";" parts ${test})
  list(GET parts 0 name)
  list(GET parts 1 source)
  add_executable(${name} ${source}.cpp)
  target_link_libraries(${name} PRIVATE lab_test_support common_srtp_gcm winsock_test_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS wine TIMEOUT 300)
endforeach()
