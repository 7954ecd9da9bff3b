# Writes a gzip-compressed man page from a hand-written frame and the program's own --help, so
# the list of options never drifts from what the program really takes. Run in script mode:
#   cmake -DPROGRAM=<exe> -DNAME=<name> -DVERSION=<v> -DTEMPLATE=<page.1.in> -DOUT=<page.1.gz>
#         -P manpage.cmake
# The frame holds @HELP@ (the --help text, preformatted) and @VERSION@.
cmake_minimum_required(VERSION 3.22)
foreach(v PROGRAM NAME VERSION TEMPLATE OUT)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "manpage.cmake: ${v} is not set")
  endif()
endforeach()

execute_process(COMMAND ${PROGRAM} --help
                OUTPUT_VARIABLE help ERROR_VARIABLE help_err RESULT_VARIABLE rc
                ENCODING UTF-8)
if(NOT rc EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${NAME} --help failed (${rc}): ${help_err}")
endif()

# The usage line names the program as it was started; the page names it as it is installed.
string(REGEX REPLACE "Usage: [^ \n]*${NAME}" "Usage: ${NAME}" help "${help}")
# roff: a backslash is written \e, a hyphen in an option is \-, and a line may not start with a
# control character.
string(REPLACE "\\" "\\e" help "${help}")
string(REPLACE "-" "\\-" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(REGEX REPLACE "\n+$" "" help "${help}")

file(READ "${TEMPLATE}" page)
string(REPLACE "@HELP@" "${help}" page "${page}")
string(REPLACE "@VERSION@" "${VERSION}" page "${page}")

get_filename_component(out_dir "${OUT}" DIRECTORY)
get_filename_component(out_name "${OUT}" NAME)
string(REGEX REPLACE "\\.gz$" "" plain_name "${out_name}")
file(MAKE_DIRECTORY "${out_dir}")
file(WRITE "${out_dir}/${plain_name}" "${page}")
# gzip -n: no name or time stamp inside, so the package builds the same bytes every time.
execute_process(COMMAND gzip -9nf "${out_dir}/${plain_name}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed for ${plain_name}")
endif()
