# The per-user installer (quenvale-radio.nsi, NSIS's makensis from the Debian package nsis):
# <build>/Quenvale-Radio-<version>-x64-setup.exe, holding the executable (without its debug
# information), the SDK's WebView2Loader.dll and uninstall.exe (uninstall.nsi). Built with
# everything else when makensis is there; without it the build says so and leaves the installer
# out.
find_program(QV_MAKENSIS makensis)

# qv_windows_installer(<executable>): the installer of the executable (QV_VERSION and
# QV_ICON_FILE come from resources.cmake).
function(qv_windows_installer executable)
  if(NOT QV_MAKENSIS)
    message(STATUS "makensis not found (the package nsis): no installer is built")
    return()
  endif()
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/quenvale-radio.nsi)
  set(loader ${QV_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll)
  set(setup ${CMAKE_BINARY_DIR}/Quenvale-Radio-${QV_VERSION}-x64-setup.exe)
  # What is shipped carries no debug information or symbols (a fifth of the size); the tree's
  # executable keeps them for backtraces.
  set(shipped ${CMAKE_CURRENT_BINARY_DIR}/installer/${executable}.exe)
  add_custom_command(OUTPUT ${shipped}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/installer
    COMMAND ${CMAKE_STRIP} --strip-all -o ${shipped} $<TARGET_FILE:${executable}>
    DEPENDS ${executable}
    VERBATIM)
  # uninstall.exe, which runs NSIS's uninstaller and waits for it.
  set(uninstall_script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/uninstall.nsi)
  set(uninstall ${CMAKE_CURRENT_BINARY_DIR}/installer/uninstall.exe)
  add_custom_command(OUTPUT ${uninstall}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/installer
    COMMAND ${QV_MAKENSIS} -V2 -WX -DICON=${QV_ICON_FILE} -DOUTFILE=${uninstall}
            ${uninstall_script}
    DEPENDS ${uninstall_script} ${QV_ICON_FILE}
    VERBATIM)
  add_custom_target(uninstall_command DEPENDS ${uninstall})
  set(QV_UNINSTALL_COMMAND ${uninstall} CACHE INTERNAL "uninstall.exe, for every installer")
  add_custom_command(OUTPUT ${setup}
    COMMAND ${QV_MAKENSIS} -V2 -WX -DVERSION=${QV_VERSION} -DEXE=${shipped}
            -DLOADER=${loader} -DUNINSTALL=${uninstall} -DICON=${QV_ICON_FILE}
            -DOUTFILE=${setup} ${script}
    DEPENDS ${shipped} uninstall_command ${uninstall} ${script} ${loader} ${QV_ICON_FILE}
    COMMENT "Building the installer ${setup}"
    VERBATIM)
  add_custom_target(installer ALL DEPENDS ${setup})
  set(QV_INSTALLER ${setup} CACHE INTERNAL "The installer's file")
endfunction()
