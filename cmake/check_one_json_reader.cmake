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
layer_files(files ${SOURCE_FOLDERS})
foreach(rel IN LISTS files)
  if(NOT rel STREQUAL THE_READER)
    append_code_lines(found "${rel}" "${DIRECT_PARSE}")
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "JSON parsed outside the one bounded reader:${found}")
endif()
message(STATUS "all outside JSON is read through the one bounded reader")
