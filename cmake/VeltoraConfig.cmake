# Reads config/veltora.json once and turns the chosen profile into a generated header
# (namespace veltora::build) that every native target includes.
file(READ "${PROJECT_SOURCE_DIR}/config/veltora.json" _cfg)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/config/veltora.json")

macro(_veltora_get var)
  string(JSON ${var} GET "${_cfg}" ${ARGN})
endmacro()

_veltora_get(VELTORA_PRODUCT_NAME product name)
_veltora_get(VELTORA_VERSION product version)
_veltora_get(VELTORA_IDENTIFIER product identifier)
_veltora_get(VELTORA_DESCRIPTION product description)
_veltora_get(VELTORA_AUTHORS product authors)
_veltora_get(VELTORA_PACKAGE_NAME product packageName)
_veltora_get(VELTORA_STORE_PRODUCT_ID storeProductId)
_veltora_get(VELTORA_DEEP_LINK_SCHEME plugins deep-link desktop schemes 0)
_veltora_get(VELTORA_DEV_BACKEND devBackend)
_veltora_get(VELTORA_DEV_SERVER_PORT devServerPort)
_veltora_get(VELTORA_IPC_ORIGIN ipcOrigin)
_veltora_get(VELTORA_ASSET_ORIGIN assetOrigin)
_veltora_get(VELTORA_LOCAL_ORIGIN localOrigin)
_veltora_get(VELTORA_UPDATER_ENDPOINT plugins updater endpoints 0)
_veltora_get(VELTORA_UPDATER_PUBKEY plugins updater pubkey)
string(JSON _has_profile ERROR_VARIABLE _profile_err GET "${_cfg}" profiles ${VELTORA_PROFILE})
if(_profile_err)
  message(FATAL_ERROR "config/veltora.json has no profile '${VELTORA_PROFILE}'")
endif()
_veltora_get(VELTORA_API_ORIGIN profiles ${VELTORA_PROFILE} apiOrigin)
_veltora_get(VELTORA_MCP_ORIGIN profiles ${VELTORA_PROFILE} mcpOrigin)
_veltora_get(VELTORA_WEB_APP_ORIGIN profiles ${VELTORA_PROFILE} webAppOrigin)
_veltora_get(VELTORA_MARKETING_ORIGIN profiles ${VELTORA_PROFILE} marketingOrigin)
_veltora_get(VELTORA_ROOT_DOMAIN profiles ${VELTORA_PROFILE} rootDomain)

# The build for the system package: its files belong to the package manager, which also delivers
# its updates, so the program does not offer to update itself.
option(VELTORA_PACKAGED "Build for the Debian package (updates come from the package manager)" OFF)
if(VELTORA_PACKAGED)
  set(VELTORA_PACKAGED_CXX true)
else()
  set(VELTORA_PACKAGED_CXX false)
endif()

# Test builds: the program takes the updater's endpoint, key and trust anchors from the file that
# VELTORA_TEST_UPDATER names, so the end-to-end tests can serve and sign an update of their own.
# On by default in the dev profile; a release or package build has no such code path.
if(VELTORA_PROFILE STREQUAL "dev" AND NOT VELTORA_PACKAGED)
  set(_test_hooks_default ON)
else()
  set(_test_hooks_default OFF)
endif()
option(VELTORA_TEST_HOOKS "Test build: honour VELTORA_TEST_UPDATER (never in a release or package build)"
       ${_test_hooks_default})
if(VELTORA_TEST_HOOKS AND (VELTORA_PACKAGED OR NOT VELTORA_PROFILE STREQUAL "dev"))
  message(FATAL_ERROR "VELTORA_TEST_HOOKS is for dev-profile test builds only; turn it off for "
                      "the ${VELTORA_PROFILE} profile and for package builds")
endif()
if(VELTORA_TEST_HOOKS)
  set(VELTORA_TEST_HOOKS_CXX true)
else()
  set(VELTORA_TEST_HOOKS_CXX false)
endif()

string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" _ver_ok "${VELTORA_VERSION}")
if(NOT _ver_ok)
  message(FATAL_ERROR "product version '${VELTORA_VERSION}' is not a semantic version")
endif()


# Capability records: the files under desktop/capabilities/ and the inline entries of the
# configuration, compiled in as JSON texts; generate_context resolves them into access rules.
string(JSON VELTORA_CAPABILITY_LIST GET "${_cfg}" security capabilities)
file(GLOB _cap_files CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/desktop/capabilities/*.json")
list(SORT _cap_files)
set(VELTORA_CAPABILITY_FILES "")
foreach(_f IN LISTS _cap_files)
  file(READ "${_f}" _txt)
  string(APPEND VELTORA_CAPABILITY_FILES "    R\"veltora-cap(${_txt})veltora-cap\",\n")
endforeach()
if(VELTORA_CAPABILITY_FILES STREQUAL "")
  set(VELTORA_CAPABILITY_FILES "    \"\",\n")
endif()
configure_file("${PROJECT_SOURCE_DIR}/cmake/capability_sources.hpp.in"
               "${PROJECT_BINARY_DIR}/generated/veltora/capability_sources.hpp" @ONLY)
string(JSON VELTORA_PLUGIN_SETTINGS GET "${_cfg}" plugins)
configure_file("${PROJECT_SOURCE_DIR}/cmake/build_config.hpp.in"
               "${PROJECT_BINARY_DIR}/generated/veltora/build_config.hpp" @ONLY)
