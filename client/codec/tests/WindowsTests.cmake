# SPDX-License-Identifier: GPL-3.0-or-later
# The codec tests that run under Wine (and on Windows), each program run by
# scripts/stages/40-windows.sh in a Wine session of its own: the scripted
# transform tests, the conversions, and the platform's transforms on the
# ffmpeg tool's stream.
add_library(media_test_main STATIC MediaTestMain.cpp)
target_link_libraries(media_test_main PUBLIC client_codec protocol GTest::gtest)

function(windows_codec_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE codec_test_support media_test_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS wine TIMEOUT 300)
endfunction()

windows_codec_test(codec_encoder_script_test EncoderScriptTest.cpp)
windows_codec_test(codec_decoder_script_test DecoderScriptTest.cpp)
windows_codec_test(codec_nv12_test Nv12Test.cpp)
windows_codec_test(codec_mf_layer_test MfLayerTest.cpp)

windows_codec_test(codec_platform_test PlatformCodecTest.cpp FfmpegStream.cpp)
target_compile_definitions(codec_platform_test PRIVATE FFMPEG_STREAM_DIR="${stream_path}")
add_dependencies(codec_platform_test ffmpeg_test_stream)
windows_codec_test(codec_decode_thread_test WinDecodeThreadTest.cpp FfmpegStream.cpp)
target_compile_definitions(codec_decode_thread_test PRIVATE
                           FFMPEG_STREAM_DIR="${stream_path}")
target_link_libraries(codec_decode_thread_test PRIVATE server_test_support)
add_dependencies(codec_decode_thread_test ffmpeg_test_stream)
