# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when a text of the command line's sources has no translation in a catalogue, or when a
# source with texts to translate is missing from POTFILES: the sources' texts are extracted afresh
# and merged into a copy of each catalogue, as korvelin_update_po would.
# Usage: cmake -DXGETTEXT=… -DMSGMERGE=… -DMSGFMT=… -DSOURCE_DIR=… -DWORK_DIR=… -DLANGUAGES=ru -P CheckSources.cmake
cmake_minimum_required(VERSION 3.20)
file(STRINGS "${SOURCE_DIR}/po/POTFILES" listed)
file(GLOB sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/src/cli/*.cpp")
foreach(source IN LISTS sources)
  file(READ "${SOURCE_DIR}/${source}" text)
  if(text MATCHES "[^A-Za-z_]tr(Later)?\\(\"" AND NOT source IN_LIST listed)
    message(FATAL_ERROR "${source} has texts to translate but is not listed in po/POTFILES")
  endif()
endforeach()

file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND "${XGETTEXT}" --language=C++ --from-code=UTF-8 --keyword= --keyword=tr --keyword=trLater
                        --files-from=po/POTFILES --output=${WORK_DIR}/korvelin-cli.pot
                WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "xgettext failed")
endif()
foreach(language IN LISTS LANGUAGES)
  execute_process(COMMAND "${MSGMERGE}" --quiet --no-fuzzy-matching -o "${WORK_DIR}/${language}.po"
                          "${SOURCE_DIR}/po/${language}.po" "${WORK_DIR}/korvelin-cli.pot"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "msgmerge failed for ${language}.po")
  endif()
  execute_process(COMMAND "${MSGFMT}" --statistics -o /dev/null "${WORK_DIR}/${language}.po"
                  ERROR_VARIABLE statistics OUTPUT_VARIABLE statistics_out)
  string(STRIP "${statistics}${statistics_out}" statistics)
  if(statistics MATCHES "untranslated|fuzzy")
    message(FATAL_ERROR "po/${language}.po against the sources: ${statistics} (cmake --build BUILD --target "
                        "korvelin_update_po, then translate them)")
  endif()
endforeach()
