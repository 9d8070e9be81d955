# platform_sources.cmake - the sources of src/ folders for the target platform: a unit with a
# per-platform part builds the one for the target only. The main build and the fuzz build
# both take their sources from here, so neither can build a half the other leaves out.
function(quorp_platform_sources out root)
  set(sources)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${root}/src/${dir}/*.cc)
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "/main\\.cc$")
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cc$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win32\\.cc$")
  endif()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()
