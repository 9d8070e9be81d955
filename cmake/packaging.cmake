# packaging.cmake - what `cpack` (or the package target) makes: a Debian package of the
# Linux build, with the binary, the manual page, the bash completion and the copyright
# file; a ZIP of the Windows build, with quorp.exe, the manual page as HTML and a README.
include(GNUInstallDirs)
set(CPACK_PACKAGE_NAME quorp)
set(CPACK_PACKAGE_VENDOR Tallowbee)
set(CPACK_PACKAGE_CONTACT Tallowbee)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "HTTP/1.1 download tool that shows the whole conversation")
set(CPACK_PACKAGE_DESCRIPTION "quorp downloads one resource over HTTP/1.1 or HTTPS and shows the\n\
exact request, the raw response header and each redirection as it goes: a\n\
small download tool and a diagnostic tool for web servers.")
set(CPACK_STRIP_FILES ON)
# A umask of 077 at build time must not leave the package's directories closed to users.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(docs ${CMAKE_BINARY_DIR}/package-docs)

if(WIN32)
  install(TARGETS quorp RUNTIME DESTINATION .)
  # Notepad before Windows 10 shows a file of LF line ends as one line.
  configure_file(${CMAKE_SOURCE_DIR}/packaging/README-windows.txt ${docs}/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${docs}/README.txt DESTINATION .)
  find_program(QUORP_MANDOC mandoc NO_CMAKE_FIND_ROOT_PATH)
  if(QUORP_MANDOC)
    add_custom_command(OUTPUT ${docs}/quorp.html
      COMMAND ${QUORP_MANDOC} -T html ${CMAKE_SOURCE_DIR}/man/quorp.1 > ${docs}/quorp.html
      DEPENDS ${CMAKE_SOURCE_DIR}/man/quorp.1 VERBATIM)
    add_custom_target(quorp_manual_html ALL DEPENDS ${docs}/quorp.html)
    install(FILES ${docs}/quorp.html DESTINATION .)
  else()
    message(STATUS "mandoc not found: the Windows package goes without the manual page")
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME quorp-${PROJECT_VERSION}-win64)
  include(CPack)
  return()
endif()

# Debian keeps manual pages compressed, without a name or time in the gzip header (-n), so
# that the same page gives the same bytes.
find_program(QUORP_GZIP gzip)
if(QUORP_GZIP)
  # Make, unlike Ninja, makes no folder for a command's output.
  file(MAKE_DIRECTORY ${docs})
  add_custom_command(OUTPUT ${docs}/quorp.1.gz
    COMMAND ${QUORP_GZIP} -9 -n -c ${CMAKE_SOURCE_DIR}/man/quorp.1 > ${docs}/quorp.1.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/man/quorp.1 VERBATIM)
  add_custom_target(quorp_manual_gz ALL DEPENDS ${docs}/quorp.1.gz)
  install(FILES ${docs}/quorp.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${CMAKE_SOURCE_DIR}/man/quorp.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The completion comes from the usage text of the binary just built: an option added there
# is completed without a second list to keep.
set(QUORP_COMPLETION ${CMAKE_BINARY_DIR}/completion/quorp)
add_custom_command(OUTPUT ${QUORP_COMPLETION}
  COMMAND ${CMAKE_COMMAND} -DQUORP=$<TARGET_FILE:quorp> -DTEMPLATE=${CMAKE_SOURCE_DIR}/packaging/quorp.bash.in
    -DOUTPUT=${QUORP_COMPLETION} -P ${CMAKE_SOURCE_DIR}/cmake/completion.cmake
  DEPENDS quorp ${CMAKE_SOURCE_DIR}/packaging/quorp.bash.in ${CMAKE_SOURCE_DIR}/cmake/completion.cmake VERBATIM)
add_custom_target(quorp_completion ALL DEPENDS ${QUORP_COMPLETION})
install(FILES ${QUORP_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # quorp_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the binary links, with their versions, as dpkg-shlibdeps finds them.
find_program(QUORP_SHLIBDEPS dpkg-shlibdeps)
if(QUORP_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(tls_after "")
else()
  set(tls_after ", libc6")
endif()
# OpenSSL is loaded when the first TLS session starts, so no link names it: its package is
# the one that holds the library of the version compiled against.
set(QUORP_TLS_PACKAGE libssl3)
find_program(QUORP_DPKG_QUERY dpkg-query)
if(QUORP_DPKG_QUERY AND OPENSSL_SSL_LIBRARY)
  get_filename_component(ssl ${OPENSSL_SSL_LIBRARY} REALPATH)
  execute_process(COMMAND ${QUORP_DPKG_QUERY} -S ${ssl} OUTPUT_VARIABLE owner ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(owner MATCHES "^([a-z0-9.+-]+)(:[a-z0-9]+)?: ")
    set(QUORP_TLS_PACKAGE ${CMAKE_MATCH_1})
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${QUORP_TLS_PACKAGE}${tls_after}")
include(CPack)

if(quorp_tests)
  add_test(NAME option_lists COMMAND bash ${CMAKE_SOURCE_DIR}/tests/app/option_lists_test.sh
    $<TARGET_FILE:quorp> ${QUORP_COMPLETION} ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_COMMAND}
    ${CMAKE_SOURCE_DIR}/cmake/completion.cmake ${CMAKE_SOURCE_DIR}/packaging/quorp.bash.in)
  set_tests_properties(option_lists PROPERTIES TIMEOUT 60)
endif()
