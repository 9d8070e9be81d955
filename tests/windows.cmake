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
# Every test file of a folder runs here unless it is a POSIX half (_posix) or stands in this
# list with its reason: a new test file runs under Wine unless someone says why not.
set(linux_only
  # The POSIX halves of units whose Windows halves have tests of their own here.
  net/clock_test.cc net/sockets_platform_test.cc app/saved_file_test.cc
  # An OpenSSL server inside the test program.
  net/tls_test.cc
  # The binary as a child, or the loopback server, terminals and files of tests/support,
  # which are POSIX; scripts/windows.sh runs their cases with quorp.exe as the child.
  app/command_line_test.cc app/console_terminal_test.cc app/download_e2e_test.cc app/download_test.cc
  app/framing_e2e_test.cc app/hostile_server_test.cc app/https_test.cc app/manual_page_test.cc
  app/progress_terminal_test.cc app/resume_e2e_test.cc app/run_options_e2e_test.cc app/saving_test.cc
  app/standard_output_test.cc app/timing_e2e_test.cc app/tls_diagnosis_test.cc)
foreach(name ${linux_only})
  if(NOT EXISTS ${t}/${name})
    message(FATAL_ERROR "tests/windows.cmake leaves out ${name}, which is not there")
  endif()
endforeach()

function(quorp_windows_sources out dir)
  file(GLOB found CONFIGURE_DEPENDS ${t}/${dir}/*.cc)
  list(FILTER found EXCLUDE REGEX "_posix(_test)?\\.cc$")
  foreach(name ${linux_only})
    list(REMOVE_ITEM found ${t}/${name})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

set(net_support ${t}/net/net_test_support.cc ${t}/net/net_test_support_win32.cc)
foreach(dir text http net app)
  quorp_windows_sources(sources ${dir})
  if(dir STREQUAL "http")
    list(APPEND sources ${net_support})  # the body tests on a real connection
  endif()
  quorp_windows_test(test_${dir} ${sources})
endforeach()

# The Linux test programs run quorp.exe as their child (tests/windows/wine_child.sh); this
# puts their test authority into the Windows store first.
add_executable(trust_authority ${t}/windows/trust_authority.cc)
target_link_libraries(trust_authority PRIVATE crypt32)
target_link_options(trust_authority PRIVATE -static)

# The held-name cases: a file open in another Windows process while quorp.exe saves over it.
add_executable(hold_file ${t}/windows/hold_file.cc)
target_link_options(hold_file PRIVATE -static -municode)
