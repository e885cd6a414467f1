# libFuzzer targets of the parsers that read outside input (configure with the `fuzz` preset:
# clang 19, address and undefined-behaviour sanitizers). Each fuzz/<name>.cpp becomes
# fuzz_<name>; the `fuzz_targets` target builds them all. The preset compiles everything with
# -fsanitize=fuzzer-no-link so the libraries the targets link are coverage-instrumented too.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VELTORA_FUZZ needs clang (libFuzzer); use the `fuzz` preset")
endif()

pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)

# Only the framework files the targets reach (fw_core also holds the HTTP engine and the
# runtime, which cost build time here and read no outside text).
add_library(fuzz_core STATIC
  "${PROJECT_SOURCE_DIR}/desktop/framework/ipc.cpp"
  "${VELTORA_IPC_SCRIPT_CPP}"
  "${PROJECT_SOURCE_DIR}/desktop/framework/log.cpp"
  "${PROJECT_SOURCE_DIR}/desktop/framework/runtime.cpp"
  "${PROJECT_SOURCE_DIR}/desktop/framework/acl.cpp"
  "${PROJECT_SOURCE_DIR}/desktop/framework/assets.cpp"
  "${PROJECT_SOURCE_DIR}/desktop/framework/accelerator.cpp"
  "${PROJECT_SOURCE_DIR}/desktop/framework/minisign.cpp"
  "${PROJECT_SOURCE_DIR}/desktop/framework/updater.cpp"
  "${PROJECT_SOURCE_DIR}/desktop/framework/http_curl.cpp"
  "${PROJECT_SOURCE_DIR}/desktop/framework/transfers.cpp")
target_include_directories(fuzz_core PUBLIC "${PROJECT_SOURCE_DIR}/desktop"
                                            "${PROJECT_BINARY_DIR}/generated")
target_link_libraries(fuzz_core PUBLIC nlohmann_json::nlohmann_json PkgConfig::BROTLIDEC
                                       PkgConfig::SODIUM PkgConfig::CURL Threads::Threads)

# The deep-link and single-instance code lives in GTK-linked libraries; these files need only
# GLib (and the command registry the deep-link command is declared in), so the targets compile
# them directly instead of building the whole shell.
add_library(fuzz_links STATIC
  "${PROJECT_SOURCE_DIR}/desktop/src/lib/deep_link.cpp"
  "${PROJECT_SOURCE_DIR}/desktop/src/lib/dispatch.cpp"
  "${PROJECT_SOURCE_DIR}/desktop/src/lib/windows.cpp"
  "${PROJECT_SOURCE_DIR}/desktop/framework/plugins/deep_link_plugin.cpp"
  "${PROJECT_SOURCE_DIR}/desktop/framework/linux/single_instance.cpp")
target_include_directories(fuzz_links PUBLIC "${PROJECT_SOURCE_DIR}/desktop/src"
                                             "${PROJECT_SOURCE_DIR}/desktop/desktop-auth/src")
target_link_libraries(fuzz_links PUBLIC fuzz_auth fuzz_core PkgConfig::GLIB)

# The sign-in pieces without the secure store (libsecret).
add_library(fuzz_auth STATIC
  "${PROJECT_SOURCE_DIR}/desktop/desktop-auth/src/stored_token.cpp"
  "${PROJECT_SOURCE_DIR}/desktop/desktop-auth/src/json_wording.cpp"
  "${PROJECT_SOURCE_DIR}/desktop/desktop-auth/src/loopback/loopback.cpp"
  "${PROJECT_SOURCE_DIR}/desktop/desktop-auth/src/loopback/success_page.cpp")
target_include_directories(fuzz_auth PUBLIC "${PROJECT_SOURCE_DIR}/desktop/desktop-auth/src")
target_link_libraries(fuzz_auth PUBLIC fuzz_core)

set(VELTORA_FUZZ_TARGETS
    ipc_message stored_token_text stored_token_value deep_link launch_arguments
    single_instance_message loopback_request asset_lookup accelerator minisign update_manifest)
add_custom_target(fuzz_targets)
foreach(_name IN LISTS VELTORA_FUZZ_TARGETS)
  add_executable(fuzz_${_name} "${PROJECT_SOURCE_DIR}/fuzz/${_name}.cpp")
  target_include_directories(fuzz_${_name} PRIVATE "${PROJECT_SOURCE_DIR}/fuzz"
                                                   "${PROJECT_SOURCE_DIR}/desktop/tests")
  target_link_libraries(fuzz_${_name} PRIVATE fuzz_links fuzz_auth PkgConfig::BROTLIENC)
  target_link_options(fuzz_${_name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_targets fuzz_${_name})
endforeach()
