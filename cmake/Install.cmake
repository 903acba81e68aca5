# What an installation holds beside the module, the bundle and the tools
# (their own install() rules put those into lib/clap, lib/lv2, lib/vst3 and
# bin), a note when the prefix is one no host searches, and the Debian
# package that CPack makes of the same installation (scripts/package).
#
# Included last, so that the note is the last line an install prints.

# The documentation, for every installation.
install(FILES README.md LICENSE DESTINATION share/doc/quorvel-reverb)

# The Debian package's own files: the copyright notice in Debian's
# machine-readable form and the Debian changelog, compressed as Debian
# wants it (no name or time stamp in the gzip header, so the same tree gives
# the same package). They are in a component of their own that a plain
# cmake --install leaves out and the package adds.
set(QRV_DEB_VERSION "${PROJECT_VERSION}")
set(QRV_DEB_RELEASE 1)
set(QRV_PACKAGE_MAINTAINER "Quorvel Reverb developers <quorvel-reverb@corvexa.invalid>"
    CACHE STRING "The Debian package's maintainer, as \"Name <address>\"")
find_program(QRV_GZIP gzip REQUIRED)
# The entry's date: the time of configuring, or SOURCE_DATE_EPOCH when that
# is set for a reproducible build (string(TIMESTAMP) reads it).
string(TIMESTAMP QRV_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(debDir ${CMAKE_BINARY_DIR}/debian)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${debDir}/changelog.Debian @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${debDir}/copyright COPYONLY)
execute_process(COMMAND ${QRV_GZIP} -9nf ${debDir}/changelog.Debian RESULT_VARIABLE gzipFailed)
if(gzipFailed)
  message(FATAL_ERROR "gzip could not compress ${debDir}/changelog.Debian")
endif()
install(FILES ${debDir}/copyright ${debDir}/changelog.Debian.gz
        DESTINATION share/doc/quorvel-reverb COMPONENT debian EXCLUDE_FROM_ALL)

# Hosts look for plugins in a few fixed folders: CLAP hosts in ~/.clap and
# /usr/lib/clap, LV2 hosts in ~/.lv2, /usr/local/lib/lv2 and /usr/lib/lv2,
# VST3 hosts in ~/.vst3, /usr/local/lib/vst3 and /usr/lib/vst3, and each in
# the folders its variable names. An installation under any other prefix
# works for the tools (they look beside themselves) but no host finds it:
# say so in one line, with the variable to set. A staged installation
# (DESTDIR, as packaging does) is for another place, and says nothing.
set(faces "clap|CLAP_PATH|/usr")
if(QRV_LV2)
  list(APPEND faces "lv2|LV2_PATH|/usr|/usr/local")
endif()
if(QRV_VST3)
  list(APPEND faces "vst3|VST3_PATH|/usr|/usr/local")
endif()
install(CODE "set(QRV_FACES \"${faces}\")")
install(CODE [[
  if("$ENV{DESTDIR}" STREQUAL "")
    get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
    set(folders "")
    set(variables "")
    foreach(face IN LISTS QRV_FACES)
      string(REPLACE "|" ";" face "${face}")
      list(POP_FRONT face kind variable)
      list(FIND face "${prefix}" searched)
      if(searched EQUAL -1)
        list(APPEND folders "${prefix}/lib/${kind}")
        list(APPEND variables "${variable}")
      endif()
    endforeach()
    if(folders)
      list(LENGTH folders n)
      if(n EQUAL 1)
        set(them "it")
      else()
        set(them "them")
      endif()
      list(JOIN folders ", " folders)
      list(JOIN variables ", " variables)
      message(STATUS "Hosts do not search ${folders}: add ${them} to ${variables}, "
                     "or install with scripts/install, which puts the plugin where hosts look")
    endif()
  endif()
]])

# The Debian package: scripts/package runs cpack on a build folder. It holds
# what cmake --install puts under /usr, plus the Debian files above; its
# dependencies are those dpkg-shlibdeps finds for the binaries in it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel-reverb)
set(CPACK_PACKAGE_VENDOR corvexa)
set(CPACK_PACKAGE_VERSION "${QRV_DEB_VERSION}")
set(CPACK_PACKAGE_CONTACT "${QRV_PACKAGE_MAINTAINER}")
set(hosts "CLAP")
set(parts "the CLAP plugin,")
if(QRV_LV2)
  set(hosts "CLAP and LV2")
  set(parts "the CLAP plugin, the LV2 bundle,")
endif()
if(QRV_VST3)
  set(hosts "CLAP, LV2 and VST3")
  set(parts "the CLAP plugin, the LV2 and VST3 bundles,")
  if(NOT QRV_LV2)
    set(hosts "CLAP and VST3")
    set(parts "the CLAP plugin, the VST3 bundle,")
  endif()
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reverb plugin for ${hosts} hosts, with six modes")
# The long description; CPack indents it and marks the empty line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quorvel Reverb is a reverb effect with its own panel: six reverbs behind
one Mode switch (Hall, Plate, Spring, Room, Modulated and Sparkle), seven
knobs and a Hold button that freezes the tail.

This package holds ${parts}
eighteen factory settings and the tools that load the plugin as a host
does: qrv-render runs audio files through it, qrv-editor opens its panel
in a window of its own, and qrv-info prints what a host sees.")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QRV_DEB_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# No maintainer scripts: nothing is to be done on installation or removal.
# CPack would add ones that run ldconfig, since it takes the module in
# /usr/lib/clap for a shared library in ldconfig's path (it is not: no
# program links it). Naming postinst and postrm among the control files
# turns that off; the files named do not exist, and CPack adds only those
# that do.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/debian/no-scripts/postinst ${CMAKE_BINARY_DIR}/debian/no-scripts/postrm)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The staging is cmake/CPackInstall.cmake.in's, not cpack's own project
# install, which would build the whole tree first.
set(CPACK_INSTALL_CMAKE_PROJECTS "")
configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackInstall.cmake.in ${CMAKE_BINARY_DIR}/CPackInstall.cmake @ONLY)
set(CPACK_INSTALL_SCRIPTS ${CMAKE_BINARY_DIR}/CPackInstall.cmake)
set(CPACK_OUTPUT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackConfig.cmake)
set(CPACK_SOURCE_OUTPUT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackSourceConfig.cmake)
include(CPack)
