# The source folders the layer checks walk, in one place: a new folder is named here once.
# The core: every subsystem, written against the facilities of platform/ and base/ only.
set(CORE_FOLDERS app config account history dictation speech bridge overlay update)
# Everything of the program and the backend.
set(SOURCE_FOLDERS ${CORE_FOLDERS} base platform backend)

# The .cpp and .h files under the folders given, as paths relative to SOURCE_DIR, into OUT_VAR.
function(layer_files out_var)
  set(all "")
  foreach(folder IN LISTS ARGN)
    file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.h")
    foreach(file IN LISTS files)
      file(RELATIVE_PATH rel "${SOURCE_DIR}" "${file}")
      list(APPEND all "${rel}")
    endforeach()
  endforeach()
  set(${out_var} "${all}" PARENT_SCOPE)
endfunction()

# Appends to the text in FOUND_VAR a line "  REL: line" for each line of REL matching PATTERN that is
# not a comment (comments may name what the checks refuse). Text, not a list: code holds
# semicolons.
function(append_code_lines found_var rel pattern)
  set(text "${${found_var}}")
  file(STRINGS "${SOURCE_DIR}/${rel}" lines REGEX "${pattern}")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*//")
      string(STRIP "${line}" shown_line)
      string(APPEND text "\n  ${rel}: ${shown_line}")
    endif()
  endforeach()
  set(${found_var} "${text}" PARENT_SCOPE)
endfunction()
