# Fails when a core file includes an operating-system, desktop or crypto header: the core reaches
# the machine only through the facilities of platform/ and the file pairs of base/.
# Run as: cmake -DSOURCE_DIR=<top> -P check_core_includes.cmake
include(${CMAKE_CURRENT_LIST_DIR}/layer_folders.cmake)
set(FORBIDDEN_INCLUDE
  "^[ \t]*#[ \t]*include[ \t]*<(sys/|unistd\\.h|signal\\.h|netinet/|arpa/|X11/|gtk/|gdk/|webkit2/|openssl/|png\\.h|curl/|portaudio\\.h|windows\\.h|pthread\\.h|fcntl\\.h|dlfcn\\.h|execinfo\\.h|poll\\.h|dirent\\.h)")
# The facility interfaces and their neutral halves (platform/ itself, not its subfolders) too.
file(GLOB facilities RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/platform/*.cpp"
  "${SOURCE_DIR}/platform/*.h")
layer_files(core ${CORE_FOLDERS})
set(found "")
foreach(rel IN LISTS facilities core)
  append_code_lines(found "${rel}" "${FORBIDDEN_INCLUDE}")
endforeach()
if(found)
  message(FATAL_ERROR "core files include platform headers:${found}")
endif()
message(STATUS "no core file includes a platform header")
