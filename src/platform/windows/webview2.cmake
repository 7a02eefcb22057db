# The web view's part of the Windows build, included by the Windows section of src/CMakeLists.txt.
#
# qv_webview2_sources(<target>): what the WebView2 glue in <target> needs: the SDK's header (the
# qv::webview2_sdk target) with the two headers mingw-w64 needs beside it, generated from the SDK's
# own WebView2.h (webview2_uuids.cmake), and the system libraries it calls.
# qv_webview2_loader_beside(<executable>): copies the SDK's WebView2Loader.dll beside it.
set(QV_WEBVIEW2_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(qv_webview2_sources target)
  if(NOT TARGET qv::webview2_sdk)
    message(FATAL_ERROR "The Windows shell needs the WebView2 SDK: set QV_WEBVIEW2_SDK")
  endif()
  set(header ${QV_WEBVIEW2_SDK}/build/native/include/WebView2.h)
  set(sdk_dir ${CMAKE_CURRENT_BINARY_DIR}/webview2_sdk)
  add_custom_command(
    OUTPUT ${sdk_dir}/webview2_uuids.h ${sdk_dir}/EventToken.h
    COMMAND ${CMAKE_COMMAND} -DHEADER=${header} -DOUT=${sdk_dir}
            -P ${QV_WEBVIEW2_CMAKE_DIR}/webview2_uuids.cmake
    DEPENDS ${header} ${QV_WEBVIEW2_CMAKE_DIR}/webview2_uuids.cmake
    COMMENT "Interface ids of WebView2.h"
    VERBATIM)
  target_sources(${target} PRIVATE ${sdk_dir}/webview2_uuids.h ${sdk_dir}/EventToken.h)
  target_include_directories(${target} SYSTEM PUBLIC ${sdk_dir})
  target_link_libraries(${target} PUBLIC qv::webview2_sdk shlwapi shell32 ole32 user32)
  set_property(GLOBAL PROPERTY QV_WEBVIEW2_SDK_GENERATED ${sdk_dir})
endfunction()

function(qv_webview2_loader_beside executable)
  add_custom_command(TARGET ${executable} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            ${QV_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll $<TARGET_FILE_DIR:${executable}>
    VERBATIM)
endfunction()
