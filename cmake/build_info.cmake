# Writes OUT, the definitions of src/main_linux/build_info.hpp, from the git checkout at SOURCE,
# and rewrites it only when a value changed, so that an unchanged commit relinks nothing.
# Run at every build: cmake -DSOURCE=... -DOUT=... -DVERSION=... -P build_info.cmake
set(commit unknown)
set(modified false)
find_program(GIT git)
if(GIT)
  # Only SOURCE's own checkout: a copy of the sources inside another repository is not one.
  execute_process(COMMAND ${GIT} -C ${SOURCE} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE}" source)
  endif()
  if(NOT failed AND top STREQUAL source)
    execute_process(COMMAND ${GIT} -C ${SOURCE} rev-parse --verify HEAD
                    OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed AND head MATCHES "^[0-9a-f]+$")
      set(commit ${head})
      execute_process(COMMAND ${GIT} -C ${SOURCE} status --porcelain --untracked-files=no
                      OUTPUT_VARIABLE changes RESULT_VARIABLE failed ERROR_QUIET)
      if(NOT failed AND NOT changes STREQUAL "")
        set(modified true)
      endif()
    endif()
  endif()
endif()

set(text "#include \"main_linux/build_info.hpp\"

namespace envio::build {

const std::string_view kVersion = \"${VERSION}\";
const std::string_view kCommit = \"${commit}\";
const bool kModified = ${modified};

}  // namespace envio::build
")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
