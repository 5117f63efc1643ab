# Writes OUT, a header with the tool's version and the commit the sources
# were built from (with "-modified" when the working tree differs from it),
# for qz2 --version and UPDATE.exe's version block. Run at every build; the
# file is rewritten only when its text changes, so that nothing rebuilds
# for nothing. Usage: cmake -DSOURCE=DIR -DOUT=FILE -P BuildInfo.cmake
set(version "1.0.1")
set(commit "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND head)
    set(commit "${head}")
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes ERROR_QUIET)
    if(changes)
      set(commit "${commit}-modified")
    endif()
  endif()
endif()
set(text "// Written by cmake/BuildInfo.cmake at build time.
#define BUILD_VERSION \"${version}\"
#define BUILD_COMMIT \"${commit}\"
#define BUILD_COMMENTS \"version ${version}, commit ${commit}\"
")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
