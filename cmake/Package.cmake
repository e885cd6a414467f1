# The Debian package: `cmake --build <dir> --target package` writes
# <package name>_<version>_<arch>.deb into the build folder. Build it from a release build with
# VELTORA_PACKAGED=ON (scripts/check-package does): that program leaves updates to the package
# manager.
#
# Installed, besides the executable and the desktop entry: icons of the hicolor theme (drawn from
# desktop/icons/icon.svg at build time), the AppStream metainfo, a manual page, and the copyright
# file and changelog that Debian expects. The desktop entry's MimeType names the link scheme; the
# system's desktop-database trigger makes the program its handler, nothing runs in maintainer
# scripts.

include(GNUInstallDirs)

# Texts of the package, from the configuration: the synopsis is the description without the
# leading "<product name>: ", starting with a capital letter.
set(_summary "${VELTORA_DESCRIPTION}")
string(FIND "${_summary}" "${VELTORA_PRODUCT_NAME}: " _at)
if(_at EQUAL 0)
  string(LENGTH "${VELTORA_PRODUCT_NAME}: " _len)
  string(SUBSTRING "${_summary}" ${_len} -1 _summary)
endif()
string(SUBSTRING "${_summary}" 0 1 _first)
string(SUBSTRING "${_summary}" 1 -1 _rest)
string(TOUPPER "${_first}" _first)
set(VELTORA_SUMMARY "${_first}${_rest}")

string(JSON VELTORA_HOMEPAGE GET "${_cfg}" profiles release marketingOrigin)
string(REGEX REPLACE "^https?://(www\\.)?" "" _maker_domain "${VELTORA_HOMEPAGE}")
# A name with a comma or a full stop is quoted, else mail parsers split the contact there.
if(VELTORA_AUTHORS MATCHES "[,.]")
  set(VELTORA_MAINTAINER "\"${VELTORA_AUTHORS}\" <packages@${_maker_domain}>")
else()
  set(VELTORA_MAINTAINER "${VELTORA_AUTHORS} <packages@${_maker_domain}>")
endif()

# The release date is the date of the commit built, so that two builds of one commit agree.
execute_process(COMMAND git log -1 --format=%ct
                WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                OUTPUT_VARIABLE _commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET RESULT_VARIABLE _git_rc)
if(NOT _git_rc EQUAL 0 OR NOT _commit_time MATCHES "^[0-9]+$")
  string(TIMESTAMP _commit_time "%s" UTC)
endif()
set(_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} "${_commit_time}")
string(TIMESTAMP VELTORA_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP VELTORA_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP VELTORA_RELEASE_YEAR "%Y" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${_saved_epoch}")

set(_pkg_dir "${PROJECT_BINARY_DIR}/package")
set(_doc_dir "${CMAKE_INSTALL_DATADIR}/doc/${VELTORA_PACKAGE_NAME}")

# ---- icons -------------------------------------------------------------------
set(VELTORA_ICON_SVG "${PROJECT_SOURCE_DIR}/desktop/icons/icon.svg")
set(VELTORA_ICON_SIZES 16 22 24 32 48 64 128 256 512)
find_program(RSVG_CONVERT_EXECUTABLE rsvg-convert)
find_program(IMAGEMAGICK_CONVERT_EXECUTABLE NAMES convert-im6.q16 convert)
# A rasteriser that is installed may still be unable to read SVG (ImageMagick without its SVG
# delegate): each is tried on the icon here, so a missing one fails now with what to install.
set(_probe "${PROJECT_BINARY_DIR}/icon-probe.png")
set(_raster "")
if(RSVG_CONVERT_EXECUTABLE)
  execute_process(COMMAND "${RSVG_CONVERT_EXECUTABLE}" -w 16 -h 16 -o "${_probe}" "${VELTORA_ICON_SVG}"
                  RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
  if(_rc EQUAL 0 AND EXISTS "${_probe}")
    set(_raster rsvg)
  endif()
endif()
if(NOT _raster AND IMAGEMAGICK_CONVERT_EXECUTABLE)
  file(REMOVE "${_probe}")
  execute_process(COMMAND "${IMAGEMAGICK_CONVERT_EXECUTABLE}" -background none "${VELTORA_ICON_SVG}"
                          -resize 16x16 "PNG32:${_probe}"
                  RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
  if(_rc EQUAL 0 AND EXISTS "${_probe}")
    set(_raster magick)
  endif()
endif()
file(REMOVE "${_probe}")
if(NOT _raster)
  message(FATAL_ERROR "Drawing the icons needs an SVG rasteriser: rsvg-convert (Debian package "
                      "librsvg2-bin) was not found or could not draw ${VELTORA_ICON_SVG}. "
                      "Run scripts/deps.")
endif()
set(_icon_outputs "")
foreach(_size IN LISTS VELTORA_ICON_SIZES)
  set(_png "${_pkg_dir}/icons/${_size}x${_size}/${VELTORA_PACKAGE_NAME}.png")
  if(_raster STREQUAL "rsvg")
    set(_draw "${RSVG_CONVERT_EXECUTABLE}" -w ${_size} -h ${_size} -o "${_png}" "${VELTORA_ICON_SVG}")
  else()
    set(_draw "${IMAGEMAGICK_CONVERT_EXECUTABLE}" -background none -density 384
              "${VELTORA_ICON_SVG}" -resize ${_size}x${_size} "PNG32:${_png}")
  endif()
  add_custom_command(
    OUTPUT "${_png}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_pkg_dir}/icons/${_size}x${_size}"
    COMMAND ${_draw}
    DEPENDS "${VELTORA_ICON_SVG}"
    COMMENT "Drawing the ${_size}x${_size} icon"
    VERBATIM)
  list(APPEND _icon_outputs "${_png}")
  install(FILES "${_png}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps")
endforeach()
if(_icon_outputs)
  add_custom_target(package_icons ALL DEPENDS ${_icon_outputs})
endif()
install(FILES "${VELTORA_ICON_SVG}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
        RENAME "${VELTORA_PACKAGE_NAME}.svg")

# ---- AppStream metainfo ------------------------------------------------------
# The configured texts go into XML: escape what XML reserves (the template reads the XML_ forms).
foreach(_var VELTORA_PRODUCT_NAME VELTORA_SUMMARY VELTORA_AUTHORS VELTORA_HOMEPAGE)
  string(REPLACE "&" "&amp;" _v "${${_var}}")
  string(REPLACE "<" "&lt;" _v "${_v}")
  string(REPLACE ">" "&gt;" _v "${_v}")
  set(XML_${_var} "${_v}")
endforeach()
configure_file("${PROJECT_SOURCE_DIR}/desktop/linux/metainfo.xml.in"
               "${_pkg_dir}/${VELTORA_IDENTIFIER}.metainfo.xml" @ONLY)
install(FILES "${_pkg_dir}/${VELTORA_IDENTIFIER}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# ---- manual page ---------------------------------------------------------------
string(TOUPPER "${VELTORA_PACKAGE_NAME}" VELTORA_PACKAGE_NAME_UPPER)
configure_file("${PROJECT_SOURCE_DIR}/desktop/linux/veltora-tasks.1.in"
               "${_pkg_dir}/${VELTORA_PACKAGE_NAME}.1" @ONLY)

# ---- copyright and changelog -------------------------------------------------
configure_file("${PROJECT_SOURCE_DIR}/desktop/linux/copyright.in" "${_pkg_dir}/copyright" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/desktop/linux/changelog.in" "${_pkg_dir}/changelog" @ONLY)
find_program(GZIP_EXECUTABLE gzip REQUIRED)
add_custom_command(
  OUTPUT "${_pkg_dir}/changelog.gz"
  # -n: no name or time stamp in the header, so the file is the same in every build.
  COMMAND "${GZIP_EXECUTABLE}" -9nkf "${_pkg_dir}/changelog"
  DEPENDS "${_pkg_dir}/changelog"
  VERBATIM)
add_custom_command(
  OUTPUT "${_pkg_dir}/${VELTORA_PACKAGE_NAME}.1.gz"
  COMMAND "${GZIP_EXECUTABLE}" -9nkf "${_pkg_dir}/${VELTORA_PACKAGE_NAME}.1"
  DEPENDS "${_pkg_dir}/${VELTORA_PACKAGE_NAME}.1"
  VERBATIM)
add_custom_target(package_docs ALL
                  DEPENDS "${_pkg_dir}/changelog.gz" "${_pkg_dir}/${VELTORA_PACKAGE_NAME}.1.gz")
install(FILES "${_pkg_dir}/${VELTORA_PACKAGE_NAME}.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${_pkg_dir}/copyright" "${_pkg_dir}/changelog.gz" DESTINATION "${_doc_dir}")

# ---- CPack -------------------------------------------------------------------
find_program(DPKG_EXECUTABLE dpkg)
if(DPKG_EXECUTABLE)
  execute_process(COMMAND "${DPKG_EXECUTABLE}" --print-architecture
                  OUTPUT_VARIABLE _deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE)
else()
  set(_deb_arch amd64)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${VELTORA_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${VELTORA_VERSION}")
set(CPACK_PACKAGE_VENDOR "${VELTORA_AUTHORS}")
set(CPACK_PACKAGE_CONTACT "${VELTORA_MAINTAINER}")
# Debian's synopsis goes without a leading article.
string(REGEX REPLACE "^(A|An|The) " "" _synopsis "${VELTORA_SUMMARY}")
string(SUBSTRING "${_synopsis}" 0 1 _first)
string(SUBSTRING "${_synopsis}" 1 -1 _rest)
string(TOUPPER "${_first}" _first)
set(_synopsis "${_first}${_rest}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${_synopsis}")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${_deb_arch}")
set(CPACK_DEBIAN_FILE_NAME "${VELTORA_PACKAGE_NAME}_${VELTORA_VERSION}_${_deb_arch}.deb")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELTORA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VELTORA_HOMEPAGE}")
# The extended description; CPack puts the synopsis before it and indents its lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "${VELTORA_PRODUCT_NAME} keeps the tasks of the Veltora service one click away:
it lives in the tray, opens its window on a click or a link of the web
application, adds tasks from a small window on a global shortcut and shows
notifications.")
# Dependencies come from the shared libraries the executable links (dpkg-shlibdeps), plus the
# colour emoji font: the interface uses emoji as marks (the AI-parse and save-as-idea buttons),
# which draw as empty boxes without it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The values reach CPackConfig.cmake as written (the quoted maintainer name).
set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)
