# The files the program keeps beside itself (settings, Azure connection, crash
# log, and the per-user files when that folder cannot be made). Tests write only
# into their own temporary folders, so none may appear beside the test programs.
#   cmake -DFOLDER=<folder> -DMODE=clear -P files_beside_tests.cmake   removes them
#   cmake -DFOLDER=<folder> -DMODE=check -P files_beside_tests.cmake   fails on any
set(names app_settings.json .env crash_log.txt error_log.txt qor_crash_recovery.qor qor_undo_snapshots)
set(found "")
foreach(name IN LISTS names)
  if(EXISTS "${FOLDER}/${name}")
    list(APPEND found "${name}")
  endif()
endforeach()
if(MODE STREQUAL "clear")
  foreach(name IN LISTS found)
    file(REMOVE_RECURSE "${FOLDER}/${name}")
  endforeach()
elseif(MODE STREQUAL "check")
  if(found)
    list(JOIN found ", " found)
    message(FATAL_ERROR "a test wrote ${found} into ${FOLDER} instead of its own temporary folder")
  endif()
  message(STATUS "nothing written beside the test programs")
else()
  message(FATAL_ERROR "MODE is clear or check")
endif()
