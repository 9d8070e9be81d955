# windows.cmake - the Windows test programs: the unit tests that need no POSIX, run under
# Wine through CMAKE_CROSSCOMPILING_EMULATOR (see the toolchain file). GoogleTest is built
# from its source with the same compiler; Debian ships it in /usr/src/googletest.
set(QUORP_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source tree")
if(NOT EXISTS ${QUORP_GTEST_SOURCE}/CMakeLists.txt)
  if(QUORP_TESTS STREQUAL "AUTO")
    message(STATUS "No GoogleTest source in ${QUORP_GTEST_SOURCE}: building quorp.exe without its tests")
    return()
  endif()
  message(FATAL_ERROR "QUORP_GTEST_SOURCE (${QUORP_GTEST_SOURCE}) holds no GoogleTest source")
endif()
enable_testing()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${QUORP_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(target gtest gtest_main gmock gmock_main)
  target_compile_options(${target} PRIVATE -Wno-error)
endforeach()
include(GoogleTest)

function(quorp_windows_test name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE quorp_app gmock gtest_main)
  target_link_options(${name} PRIVATE -static)
  # Listed when CTest runs, under the Wine server it starts, not at every build.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

set(t ${CMAKE_SOURCE_DIR}/tests)
file(GLOB text_tests CONFIGURE_DEPENDS ${t}/text/*_test.cc)
quorp_windows_test(test_text ${text_tests})
quorp_windows_test(test_http ${t}/http/http_header_test.cc ${t}/http/stream_test.cc ${t}/http/http_content_test.cc
  ${t}/http/http_content_progress_test.cc ${t}/http/http_content_sink_test.cc ${t}/http/response_parser_test.cc
  ${t}/http/scripted_peer.cc
  ${t}/net/net_test_support.cc ${t}/net/net_test_support_win32.cc)
quorp_windows_test(test_net ${t}/net/sockets_platform_win32_test.cc ${t}/net/net_test_support.cc
  ${t}/net/net_test_support_win32.cc ${t}/net/socket_test.cc ${t}/net/socket_library_test.cc
  ${t}/net/socket_address_test.cc ${t}/net/socket_handles_test.cc ${t}/net/connector_test.cc
  ${t}/net/clock_win32_test.cc ${t}/net/certificate_text_test.cc)
quorp_windows_test(test_app ${t}/app/progress_test.cc ${t}/app/resume_test.cc ${t}/app/saved_file_win32_test.cc ${t}/app/request_test.cc
  ${t}/app/run_limit_test.cc ${t}/app/timing_test.cc ${t}/app/tls_block_test.cc
  ${t}/app/route_test.cc ${t}/app/proxy_test.cc)

# The Linux test programs run quorp.exe as their child (tests/windows/wine_child.sh); this
# puts their test authority into the Windows store first.
add_executable(trust_authority ${t}/windows/trust_authority.cc)
target_link_libraries(trust_authority PRIVATE crypt32)
target_link_options(trust_authority PRIVATE -static)
