# Formats the manual page with `man --warnings -l` and fails on any warning.
# Usage: cmake -DMAN=/usr/bin/man -DPAGE=man/komprix.1 -DTITLE=KOMPRIX
#              -P check-manpage-warnings.cmake
# TITLE is the page's name as its header shows it, TITLE(1).
# Prints "SKIP: man is not installed" (which CTest takes as a skip) when MAN
# is empty or not found.
cmake_minimum_required(VERSION 3.16)
if(NOT MAN)
  message("SKIP: man is not installed")
  return()
endif()

# A fixed width and locale, so that the line breaks groff warns about do not
# depend on the terminal that runs the tests.
set(ENV{MANWIDTH} 80)
set(ENV{LC_ALL} C.UTF-8)
execute_process(COMMAND ${MAN} --warnings -l ${PAGE}
  RESULT_VARIABLE status OUTPUT_VARIABLE formatted ERROR_VARIABLE warnings)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "man --warnings -l ${PAGE} failed (${status}):\n${warnings}")
endif()
if(NOT warnings STREQUAL "")
  message(FATAL_ERROR "man --warnings -l ${PAGE} warns:\n${warnings}")
endif()
if(NOT formatted MATCHES "${TITLE}\\(1\\)")
  message(FATAL_ERROR "man --warnings -l ${PAGE} printed no manual page:\n${formatted}")
endif()
