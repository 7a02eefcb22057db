# The Windows executable's resources (quenvale-radio.rc.in): the icon group from the packaging
# icon src/icons/icon.ico (made by scripts/make-icons.sh), the version block with the version of
# the application configuration (src/main/app_config.cpp, the one place it is written) and the
# application manifest beside this file.

# QV_VERSION and its three numbers, read from the application configuration.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/main/app_config.cpp qv_version_line
  REGEX "kVersionText = \"[0-9]+\\.[0-9]+\\.[0-9]+\"")
if(NOT qv_version_line MATCHES "\"(([0-9]+)\\.([0-9]+)\\.([0-9]+))\"")
  message(FATAL_ERROR "src/main/app_config.cpp holds no version text kVersionText")
endif()
set(QV_VERSION ${CMAKE_MATCH_1} CACHE INTERNAL "The application's version")
# Kept in the cache, like the version, for the test programs that carry the same resources.
set(QV_VERSION_MAJOR ${CMAKE_MATCH_2} CACHE INTERNAL "")
set(QV_VERSION_MINOR ${CMAKE_MATCH_3} CACHE INTERNAL "")
set(QV_VERSION_PATCH ${CMAKE_MATCH_4} CACHE INTERNAL "")
set(QV_ICON_FILE ${CMAKE_SOURCE_DIR}/src/icons/icon.ico CACHE INTERNAL "The application icon")

# qv_windows_resources(<executable>): compiles the resources into the executable.
function(qv_windows_resources executable)
  set(QV_MANIFEST_FILE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/quenvale-radio.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${executable}.rc)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/quenvale-radio.rc.in ${rc} @ONLY)
  target_sources(${executable} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES
    OBJECT_DEPENDS "${QV_ICON_FILE};${QV_MANIFEST_FILE}")
endfunction()
