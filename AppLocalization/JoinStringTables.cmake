# Joins string-table fragments into one table: cmake -DOUTPUT=... -DFRAGMENTS=a|b|c -P this.
# Each fragment is marked with its source file, and ends with a line break, so that a fragment
# without a final newline cannot run into the next one.
string(REPLACE "|" ";" fragments "${FRAGMENTS}")
set(text "/* Generated at build time from AppLocalization/strings fragments; edit those. */\n")
foreach(f IN LISTS fragments)
  if(f STREQUAL "")
    continue()
  endif()
  file(READ "${f}" body)
  file(RELATIVE_PATH rel "${SOURCE_ROOT}" "${f}")
  string(APPEND text "\n/* ---- ${rel} ---- */\n${body}\n")
endforeach()
get_filename_component(dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
