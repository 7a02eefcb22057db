# Turns the page script of the bridge into a C++ header: one raw string constant.
# Run as: cmake -DSCRIPT=<page_bridge.js> -DOUT=<header> -P embed_script.cmake
file(READ "${SCRIPT}" text)
if(text MATCHES "\\)JS\"")
  message(FATAL_ERROR "${SCRIPT} holds the raw string's end marker")
endif()
file(WRITE "${OUT}.new" "// Generated from ${SCRIPT}.\n#pragma once\nnamespace qv::shell {\ninline constexpr const char* kPageBridgeScript = R\"JS(${text})JS\";\n}\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
