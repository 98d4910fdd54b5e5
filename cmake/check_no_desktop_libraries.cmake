# Fails when BINARY loads a desktop, network or crypto library (ldd: direct and indirect).
# Run as: cmake -DBINARY=<file> -P check_no_desktop_libraries.cmake
set(FORBIDDEN libgtk libgdk libwebkit2gtk libjavascriptcoregtk libX11 libXtst libXi libXext
  libportaudio libcurl libssl libcrypto libpng libayatana libappindicator libnotify)
execute_process(COMMAND ldd ${BINARY} OUTPUT_VARIABLE linked RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd ${BINARY} failed")
endif()
string(REPLACE "\n" ";" lines "${linked}")
set(found "")
foreach(line IN LISTS lines)
  foreach(lib IN LISTS FORBIDDEN)
    if(line MATCHES "^[ \t]*${lib}[.-]")
      string(STRIP "${line}" line)
      list(APPEND found "${line}")
    endif()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " shown)
  # Indented lines are printed as they are: a long path does not break the first line.
  message(FATAL_ERROR "Links libraries of the desktop layer:\n  ${BINARY}\n  ${shown}")
endif()
message(STATUS "${BINARY}: no desktop, network or crypto library")
