# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when the catalogue PO leaves a message untranslated or fuzzy, so that a run in its language
# never falls back to English halfway through a line.
# Usage: cmake -DMSGFMT=… -DPO=… -P CheckComplete.cmake
execute_process(COMMAND "${MSGFMT}" --statistics -o /dev/null "${PO}"
                RESULT_VARIABLE failed ERROR_VARIABLE statistics OUTPUT_VARIABLE statistics_out)
string(STRIP "${statistics}${statistics_out}" statistics)
if(failed)
  message(FATAL_ERROR "${PO}: ${statistics}")
endif()
if(statistics MATCHES "untranslated|fuzzy")
  message(FATAL_ERROR "${PO}: ${statistics}; translate them (cmake --build BUILD --target korvelin_update_po "
                      "refreshes the catalogue from the sources)")
endif()
