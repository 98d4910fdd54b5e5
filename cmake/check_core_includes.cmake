# Fails when a core file includes an operating-system, desktop or crypto header: the core reaches
# the machine only through the facilities of platform/ and the file pairs of base/.
# Run as: cmake -DSOURCE_DIR=<top> -P check_core_includes.cmake
include(${CMAKE_CURRENT_LIST_DIR}/layer_folders.cmake)
set(FORBIDDEN_INCLUDE
  "^[ \t]*#[ \t]*include[ \t]*<(sys/|unistd\\.h|signal\\.h|netinet/|arpa/|X11/|gtk/|gdk/|webkit2/|openssl/|png\\.h|curl/|portaudio\\.h|windows\\.h|pthread\\.h|fcntl\\.h|dlfcn\\.h|execinfo\\.h|poll\\.h|dirent\\.h)")
# The facility interfaces and their neutral halves (platform/ itself, not its subfolders) too.
file(GLOB files "${SOURCE_DIR}/platform/*.cpp" "${SOURCE_DIR}/platform/*.h")
foreach(folder IN LISTS CORE_FOLDERS)
  file(GLOB_RECURSE more "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.h")
  list(APPEND files ${more})
endforeach()
set(found "")
foreach(file IN LISTS files)
  file(STRINGS "${file}" lines REGEX "#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "${FORBIDDEN_INCLUDE}")
      file(RELATIVE_PATH rel "${SOURCE_DIR}" "${file}")
      list(APPEND found "${rel}: ${line}")
    endif()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " shown)
  message(FATAL_ERROR "core files include platform headers:\n  ${shown}")
endif()
message(STATUS "no core file includes a platform header")
