# komprix-site's catalog kept in step with the sources. The texts are those
# the sources mark with _() and N_(), in every file of the libraries that
# komprix-site is made of.
#   MODE=update: po/komprix-site.pot made anew, and merged into each
#                po/LANG.po of po/LINGUAS (new texts come in untranslated).
#   MODE=check:  the texts extracted into WORK/komprix-site.pot are those of
#                po/komprix-site.pot, and each po/LANG.po translates every
#                one of them, none left fuzzy.
# Usage: cmake -DMODE=update|check -DSOURCE=dir -DVERSION=v [-DWORK=dir]
#        -P cmake/site-catalog.cmake
foreach(program xgettext msgmerge msgcmp)
  string(TOUPPER ${program} name)
  find_program(${name} ${program})
  if(NOT ${name})
    message(FATAL_ERROR "${program} (Debian: gettext) is not installed")
  endif()
endforeach()

file(GLOB sources RELATIVE ${SOURCE}
  ${SOURCE}/base/*.cpp ${SOURCE}/core/*.cpp ${SOURCE}/passes/*.cpp
  ${SOURCE}/tags/*.cpp ${SOURCE}/site/*.cpp)
list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
list(SORT sources)

if(MODE STREQUAL "update")
  set(pot ${SOURCE}/po/komprix-site.pot)
elseif(MODE STREQUAL "check")
  file(MAKE_DIRECTORY ${WORK})
  set(pot ${WORK}/komprix-site.pot)
else()
  message(FATAL_ERROR "MODE must be update or check")
endif()

# File names without line numbers, so that the catalog changes only where
# a text does.
execute_process(
  COMMAND ${XGETTEXT} --language=C++ --from-code=UTF-8 --keyword=_ --keyword=N_
          --add-comments=TRANSLATORS: --add-location=file --sort-by-file
          --package-name=komprix-site --package-version=${VERSION}
          "--copyright-holder=The KOMPRIX developers"
          --msgid-bugs-address=komprix@example.org -o ${pot} ${sources}
  WORKING_DIRECTORY ${SOURCE}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "xgettext failed")
endif()

file(STRINGS ${SOURCE}/po/LINGUAS languages REGEX "^[^#]")
set(failed FALSE)
if(MODE STREQUAL "update")
  foreach(language IN LISTS languages)
    execute_process(
      COMMAND ${MSGMERGE} --quiet --update --backup=none --add-location=file --sort-by-file
              ${SOURCE}/po/${language}.po ${pot}
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "msgmerge failed on po/${language}.po")
    endif()
  endforeach()
  message(STATUS "po/komprix-site.pot made anew and merged into: ${languages}")
  return()
endif()

# Each comparison both ways: a text of one missing in the other fails.
macro(compare what first second)
  execute_process(COMMAND ${MSGCMP} ${ARGN} ${first} ${second}
                  RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "${what}:\n${errors}")
    set(failed TRUE)
  endif()
endmacro()
set(committed ${SOURCE}/po/komprix-site.pot)
set(remedy "cmake --build BUILD --target komprix_site_pot makes it anew")
compare("po/komprix-site.pot lacks texts of the sources (${remedy})"
        ${committed} ${pot} --use-untranslated)
compare("po/komprix-site.pot holds texts the sources no longer have (${remedy})"
        ${pot} ${committed} --use-untranslated)
foreach(language IN LISTS languages)
  set(po ${SOURCE}/po/${language}.po)
  compare("po/${language}.po leaves texts untranslated or fuzzy (${remedy}, then translate)"
          ${po} ${pot})
  compare("po/${language}.po translates texts the sources no longer have" ${pot} ${po}
          --use-untranslated --use-fuzzy)
endforeach()
if(NOT failed)
  message(STATUS "the catalogs hold every text of the sources: ${languages}")
endif()
