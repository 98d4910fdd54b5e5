# Fails when a file of the program or the backend starts or holds a thread of its own instead of
# through the one thread helper (base/threads.cpp): such a thread is unnamed, an exception that
# escapes it ends the whole process without a crash record, and nothing joins it for its owner.
# Owned threads belong to a ThreadGroup; a thread nobody joins only in the files listed below.
# Run as: cmake -DSOURCE_DIR=<top> -P check_threads_start_in_base.cmake
include(${CMAKE_CURRENT_LIST_DIR}/layer_folders.cmake)
set(THE_HELPER "base/threads.cpp")
# A thread object of the standard library (its id and hardware_concurrency are fine), the
# standard library's own asynchronous start, and the systems' thread starts.
set(OWN_THREAD
  "(std::j?thread([^:a-zA-Z0-9_]|$)|std::async[ \t]*\\(|(^|[^a-zA-Z0-9_])(pthread_create|CreateThread|_beginthreadex|_beginthread|g_thread_new|g_thread_try_new)[ \t]*\\()")
# A thread that nothing joins (start_thread) only where nothing it uses can go away before it
# ends; each file that starts one, and why that holds there.
set(MAY_DETACH
  # The relaunch server and the account's re-check act on the Api, which the program keeps until
  # the process ends.
  app/startup.cpp
  # Opening a link holds its address and the process-long Api.
  app/main.cpp
  # The tray's loop holds its icon (shared) and ends with the icon's stop.
  app/tray.cpp
  # The disk flush holds its files' names and shares the store's disk lock.
  history/history_store.cpp
  # A page call holds copies of the bridge and of the delivery (the window's shared state); the
  # bridge acts on the process-long Api. The window's ready callback is the Api's start-up.
  platform/webview_bridge.cpp
  platform/linux/webview_gtk.cpp
  platform/win32/webview_none_win.cpp
  # Reaping the opener holds its process id only.
  platform/linux/shell_xdg.cpp
  # A connection's threads: the Beast client's close waits for its own by hand (a promise); the
  # WinHTTP client's hold the connection (shared) and its close waits for them. The tray window's
  # holds the tray (shared), whose stop waits for it; the audio capture's holds its capture
  # (shared), whose close ends the deliveries on that thread before it returns; the shortcut
  # capture holds its answer only.
  platform/linux/websocket_beast.cpp
  platform/win32/websocket_winhttp.cpp
  platform/win32/tray_icon_win.cpp
  platform/win32/audio_input_win.cpp
  platform/win32/keyboard_win.cpp
  # The stop request's wait lasts the process; its callback acts on the process-long Api.
  base/stop_signal_posix.cpp
  base/stop_signal_win.cpp
  # The helper itself.
  base/threads.h)
set(DETACHED "(^|[^a-zA-Z0-9_.>:])start_thread[ \t]*\\(")
set(found "")
layer_files(files ${SOURCE_FOLDERS})
foreach(rel IN LISTS files)
  if(rel STREQUAL THE_HELPER)
    continue()
  endif()
  set(pattern "${OWN_THREAD}")
  list(FIND MAY_DETACH "${rel}" may_detach)
  if(may_detach EQUAL -1)
    set(pattern "(${OWN_THREAD}|${DETACHED})")
  endif()
  append_code_lines(found "${rel}" "${pattern}")
endforeach()
if(found)
  message(FATAL_ERROR
    "threads started or held outside the one thread helper, or left unjoined where not allowed:${found}")
endif()
message(STATUS "every thread starts through the one thread helper; only the listed files leave one unjoined")
