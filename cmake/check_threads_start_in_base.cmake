# Fails when a file of the program or the backend starts or holds a thread of its own instead of
# through the one thread helper (base/threads.cpp): such a thread is unnamed, an exception that
# escapes it ends the whole process without a crash record, and nothing joins it for its owner.
# Run as: cmake -DSOURCE_DIR=<top> -P check_threads_start_in_base.cmake
set(SOURCE_FOLDERS app backend base bridge dictation overlay platform speech update)
set(THE_HELPER "base/threads.cpp")
# A thread object of the standard library (its id and hardware_concurrency are fine), the
# standard library's own asynchronous start, and the systems' thread starts.
set(OWN_THREAD
  "(std::j?thread([^:a-zA-Z0-9_]|$)|std::async[ \t]*\\(|(^|[^a-zA-Z0-9_])(pthread_create|CreateThread|_beginthreadex|_beginthread|g_thread_new|g_thread_try_new)[ \t]*\\()")
set(found "")
foreach(folder IN LISTS SOURCE_FOLDERS)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.h")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH rel "${SOURCE_DIR}" "${file}")
    if(rel STREQUAL THE_HELPER)
      continue()
    endif()
    file(STRINGS "${file}" lines REGEX "${OWN_THREAD}")
    foreach(line IN LISTS lines)
      # Comments may name them.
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
  message(FATAL_ERROR "threads started or held outside the one thread helper:${found}")
endif()
message(STATUS "every thread starts through the one thread helper")
