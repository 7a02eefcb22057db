# The libraries of the Windows build, each from a prefix that scripts/windows-deps.sh cross-builds
# (Debian packages them for Linux alone), as the same targets the Linux build gets from its
# packages: nlohmann_json::nlohmann_json, GTest::gtest, GTest::gtest_main, GTest::gmock, qv::brotli
# (the decoder) and qv::sodium, plus qv::webview2_sdk for the WebView2 SDK's headers.
set(QV_WINDOWS_JSON "" CACHE PATH "A folder holding nlohmann/json.hpp and nothing else")
set(QV_WINDOWS_BROTLI "" CACHE PATH "brotli's decoder cross-built for Windows")
set(QV_WINDOWS_SODIUM "" CACHE PATH "libsodium cross-built for Windows")
set(QV_WINDOWS_GTEST "" CACHE PATH "googletest cross-built for Windows")
set(QV_WEBVIEW2_SDK "" CACHE PATH "The NuGet package Microsoft.Web.WebView2 (its version folder)")

foreach(prefix QV_WINDOWS_JSON QV_WINDOWS_BROTLI QV_WINDOWS_SODIUM QV_WINDOWS_GTEST)
  if(NOT IS_DIRECTORY "${${prefix}}")
    message(FATAL_ERROR "${prefix} is not set to a folder; scripts/build-windows.sh sets it up")
  endif()
endforeach()

# qv_static_import(<target> <archive> <include folder> [<dependency>...])
function(qv_static_import target archive include)
  if(NOT EXISTS "${archive}")
    message(FATAL_ERROR "${archive} is missing; scripts/windows-deps.sh builds it")
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${archive}")
  target_include_directories(${target} SYSTEM INTERFACE "${include}")
  if(ARGN)
    target_link_libraries(${target} INTERFACE ${ARGN})
  endif()
endfunction()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${QV_WINDOWS_JSON}")

qv_static_import(qv_brotli_common "${QV_WINDOWS_BROTLI}/lib/libbrotlicommon.a"
  "${QV_WINDOWS_BROTLI}/include")
qv_static_import(qv::brotli "${QV_WINDOWS_BROTLI}/lib/libbrotlidec.a"
  "${QV_WINDOWS_BROTLI}/include" qv_brotli_common)

qv_static_import(qv::sodium "${QV_WINDOWS_SODIUM}/lib/libsodium.a" "${QV_WINDOWS_SODIUM}/include")
# The static library's header declares its functions for a DLL unless told otherwise.
target_compile_definitions(qv::sodium INTERFACE SODIUM_STATIC)

qv_static_import(GTest::gtest "${QV_WINDOWS_GTEST}/lib/libgtest.a"
  "${QV_WINDOWS_GTEST}/include" Threads::Threads)
qv_static_import(GTest::gtest_main "${QV_WINDOWS_GTEST}/lib/libgtest_main.a"
  "${QV_WINDOWS_GTEST}/include" GTest::gtest)
qv_static_import(GTest::gmock "${QV_WINDOWS_GTEST}/lib/libgmock.a"
  "${QV_WINDOWS_GTEST}/include" GTest::gtest)

if(QV_WEBVIEW2_SDK)
  if(NOT EXISTS "${QV_WEBVIEW2_SDK}/build/native/include/WebView2.h")
    message(FATAL_ERROR "QV_WEBVIEW2_SDK (${QV_WEBVIEW2_SDK}) holds no build/native/include/WebView2.h")
  endif()
  add_library(qv::webview2_sdk INTERFACE IMPORTED GLOBAL)
  target_include_directories(qv::webview2_sdk SYSTEM INTERFACE
    "${QV_WEBVIEW2_SDK}/build/native/include")
endif()
