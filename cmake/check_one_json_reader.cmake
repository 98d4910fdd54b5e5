# Fails when a file of the program or the backend parses JSON itself instead of through the one
# bounded reader (parse_json in base/json_text.cpp): a direct parse skips the depth bound, and a
# deeply nested value then ends the process when it is copied, compared or written.
# Run as: cmake -DSOURCE_DIR=<top> -P check_one_json_reader.cmake
include(${CMAKE_CURRENT_LIST_DIR}/layer_folders.cmake)
set(THE_READER "base/json_text.cpp")
# A parse call of the library (any of its JSON types), of its binary formats or its SAX entry,
# or its literal suffix.
set(DIRECT_PARSE
  "([Jj]son::parse|::(from_cbor|from_msgpack|from_ubjson|from_bjdata|from_bson|sax_parse)[ \t]*\\(|\"_json)")
set(found "")
foreach(folder IN LISTS SOURCE_FOLDERS)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.h")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH rel "${SOURCE_DIR}" "${file}")
    if(rel STREQUAL THE_READER)
      continue()
    endif()
    file(STRINGS "${file}" lines REGEX "${DIRECT_PARSE}")
    foreach(line IN LISTS lines)
      # Comments may name the call.
      if(line MATCHES "^[ \t]*//")
        continue()
      endif()
      # Appended as text, not as a list: a code line holds semicolons.
      string(STRIP "${line}" shown_line)
      string(APPEND found "\n  ${rel}: ${shown_line}")
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "JSON parsed outside the one bounded reader:${found}")
endif()
message(STATUS "all outside JSON is read through the one bounded reader")
