# Checks that the manual page tells the truth about the program it ships with:
# its title line names this version, and every block between
#   .\" example-output first-run      (or second-run)
#   .\" example-output end
# stands, line for line, in what the program prints when it is run on the
# sample page in a fresh directory (first-run), and run there again (second-run).
# Usage: cmake -DKOMPRIX=... -DPAGE=man/komprix.1 -DSAMPLE=samples/page.htm
#              -DVERSION=1.06 -DWORK=scratch-dir -P check-manpage-example.cmake
cmake_minimum_required(VERSION 3.16)
file(READ ${PAGE} page)

string(REGEX MATCH "\n\\.TH [^\n]*" title "\n${page}")
string(FIND "${title}" "\"komprix ${VERSION}\"" at)
if(at LESS 0)
  message(FATAL_ERROR "The title line of ${PAGE} does not name komprix ${VERSION}:${title}")
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
configure_file(${SAMPLE} ${WORK}/page.htm COPYONLY)
foreach(run first-run second-run)
  execute_process(COMMAND ${KOMPRIX} page.htm /nocls WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE status OUTPUT_VARIABLE printed ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "komprix page.htm /nocls (${run}) ended with ${status}:\n${errors}")
  endif()
  # Trailing blanks do not show on a page; the entries of the "Ausnahmen:"
  # line are each followed by one.
  string(REGEX REPLACE " +\n" "\n" printed "${printed}")
  set(printed_${run} "\n${printed}")
endforeach()

set(mark ".\\\" example-output ")
set(rest "${page}")
set(blocks 0)
while(TRUE)
  string(FIND "${rest}" "\n${mark}" start)
  if(start LESS 0)
    break()
  endif()
  string(SUBSTRING "${rest}" ${start} -1 rest)
  string(REGEX MATCH "^\n[^\n]*\n" head "${rest}")
  string(LENGTH "${head}" headLength)
  string(STRIP "${head}" head)
  string(REPLACE "${mark}" "" name "${head}")
  string(SUBSTRING "${rest}" ${headLength} -1 rest)
  string(FIND "${rest}" "${mark}end" stop)
  if(stop LESS 0)
    message(FATAL_ERROR "${PAGE}: the example block '${name}' has no end mark")
  endif()
  if(NOT DEFINED printed_${name})
    message(FATAL_ERROR "${PAGE}: unknown example block '${name}'")
  endif()
  string(SUBSTRING "${rest}" 0 ${stop} block)
  string(SUBSTRING "${rest}" ${stop} -1 rest)
  # The escapes that the blocks use, turned back into the characters shown.
  string(REPLACE "\\-" "-" block "${block}")
  string(REPLACE "\\&" "" block "${block}")
  string(REPLACE "\\(aq" "'" block "${block}")
  string(REPLACE "\\e" "\\" block "${block}")
  string(REGEX REPLACE " +\n" "\n" block "${block}")
  string(FIND "${printed_${name}}" "\n${block}" found)
  if(found LESS 0)
    message(FATAL_ERROR "${PAGE}: the example block '${name}' is not what komprix prints.\n"
                        "The block:\n${block}\nThe program printed:${printed_${name}}")
  endif()
  math(EXPR blocks "${blocks} + 1")
endwhile()
if(blocks LESS 2)
  message(FATAL_ERROR "${PAGE}: expected the example blocks first-run and second-run, found ${blocks}")
endif()
