# Fails when a lower layer includes a header of a layer above it: base/ includes base/ only,
# platform/ (the facilities and their implementations) base/ and platform/ only, update/ the
# facilities, the settings and paths, the page's pushes and itself, and the other subsystems held
# by the application object (dictation/, overlay/) nothing of app/.
# Run as: cmake -DSOURCE_DIR=<top> -P check_lower_layers.cmake
set(ALLOWED_base "^base/")
set(ALLOWED_platform "^(base/|platform/)")
set(ALLOWED_update "^(base/|platform/|config/|bridge/page\\.h$|update/)")
set(DENIED_dictation "^app/")
set(DENIED_overlay "^app/")
set(found "")
foreach(layer base platform update dictation overlay)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${layer}/*.cpp" "${SOURCE_DIR}/${layer}/*.h")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      if((DEFINED ALLOWED_${layer} AND NOT header MATCHES "${ALLOWED_${layer}}") OR
         (DEFINED DENIED_${layer} AND header MATCHES "${DENIED_${layer}}"))
        file(RELATIVE_PATH rel "${SOURCE_DIR}" "${file}")
        list(APPEND found "${rel}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " shown)
  message(FATAL_ERROR "lower layers include headers of a layer above:\n  ${shown}")
endif()
message(STATUS "base/, platform/, update/, dictation/ and overlay/ include nothing of the layers above")
