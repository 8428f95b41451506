# Windows resources of the program's executables: the icon (resource
# MAINICON, which the window class and Explorer show) and a version resource
# that states the product, its version, the file's purpose, its maker and
# its copyright (Explorer's Properties > Details).
#
#   logcollector_windows_resources(TARGET "File description")
function(logcollector_windows_resources target description)
  set(RESOURCE_DESCRIPTION "${description}")
  set(RESOURCE_FILE_NAME "${target}.exe")
  set(RESOURCE_INTERNAL_NAME "${target}")
  set(RESOURCE_ICON "${PROJECT_SOURCE_DIR}/ui/icons/logcollector.ico")
  set(rc_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/resources.rc.in" "${rc_file}" @ONLY)
  target_sources(${target} PRIVATE "${rc_file}")
  # The compiler reads the icon file only when the script changes.
  set_property(SOURCE "${rc_file}" APPEND PROPERTY OBJECT_DEPENDS "${RESOURCE_ICON}")
endfunction()
