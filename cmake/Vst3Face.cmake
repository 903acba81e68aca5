# The VST3 face of the module (QRV_VST3=ON).
#
# The face comes from three outside kits kept in QRV_VST3_KIT_DIR, a folder
# outside the source tree, either extracted or as their tarballs: the CLAP
# project, clap-wrapper and the VST3 SDK (assembled from its part
# repositories as base/, pluginterfaces/, public.sdk/ and cmake/ under one
# folder). Tarballs are extracted into the build tree at configure time.
# Nothing of the kits is copied into the source tree, and no file of a kit is
# changed: the two top-level projects that our build needs and the kits lack
# or cannot give this CMake (cmake/Vst3WrapperTopLevel.cmake and
# cmake/Vst3SdkTopLevel.cmake, our own) are placed as CMakeLists.txt in the
# build tree beside links to the kits' folders.
#
# Included from the top CMakeLists before the subsystems. It checks the kit
# folder and sets
#   QRV_VST3_CLAP_ROOT, QRV_VST3_WRAPPER_ROOT, QRV_VST3_SDK_ROOT  the kits' roots
#                            (the last two are the assembled folders in the build tree)
#   QRV_VST3_BUNDLE          <build>/quorvel-reverb.vst3
#   QRV_VST3_BUNDLE_MODULE   the module's path inside that bundle
# and defines
#   qrv_add_vst3_face(<module target>)  called where the module target is made
#   qrv_kit_flags_begin/_end            bracket the making of kit targets

set(QRV_VST3_KITS clap-1.2.10 clap-wrapper-0.13.0 vst3sdk-3.7.14)
# Files each kit must hold for the face, its tests and the validator.
set(QRV_VST3_KIT_FILES_clap-1.2.10
  CMakeLists.txt include/clap/clap.h include/clap/entry.h)
set(QRV_VST3_KIT_FILES_clap-wrapper-0.13.0
  CMakeLists.txt cmake/wrapper_functions.cmake cmake/wrap_vst3.cmake src/wrapasvst3.cpp
  src/wrapasvst3_export_entry.cpp src/detail/clap/fsutil.cpp)
set(QRV_VST3_KIT_FILES_vst3sdk-3.7.14
  base/CMakeLists.txt pluginterfaces/CMakeLists.txt public.sdk/CMakeLists.txt
  cmake/modules/SMTG_VST3_SDK.cmake public.sdk/source/main/pluginfactory.cpp
  public.sdk/source/vst/hosting/module_linux.cpp public.sdk/source/vst/hosting/plugprovider.cpp
  public.sdk/samples/vst-hosting/validator/CMakeLists.txt)
# The folders of a kit the assembled folder links to.
set(QRV_VST3_KIT_PARTS_clap-wrapper-0.13.0 cmake include libs src)
set(QRV_VST3_KIT_PARTS_vst3sdk-3.7.14 base cmake pluginterfaces public.sdk)

list(JOIN QRV_VST3_KITS ", " _qrvKitNames)
if(NOT QRV_VST3_KIT_DIR)
  message(FATAL_ERROR "QRV_VST3=ON needs QRV_VST3_KIT_DIR: the folder holding "
                      "${_qrvKitNames} (extracted or as .tar.gz)")
endif()
if(NOT IS_DIRECTORY "${QRV_VST3_KIT_DIR}")
  message(FATAL_ERROR "QRV_VST3_KIT_DIR=${QRV_VST3_KIT_DIR} is not a folder")
endif()

# Find every kit, extracted in the folder or as a tarball (extracted here).
set(_qrvMissing "")
set(_qrvExtractRoot "${CMAKE_BINARY_DIR}/vst3-kits")
foreach(_kit ${QRV_VST3_KITS})
  set(_dir "${QRV_VST3_KIT_DIR}/${_kit}")
  set(_tarball "${QRV_VST3_KIT_DIR}/${_kit}.tar.gz")
  if(NOT IS_DIRECTORY "${_dir}" AND EXISTS "${_tarball}")
    set(_dir "${_qrvExtractRoot}/${_kit}")
    set(_stamp "${_qrvExtractRoot}/${_kit}.extracted")
    if(NOT EXISTS "${_stamp}" OR "${_tarball}" IS_NEWER_THAN "${_stamp}")
      file(REMOVE_RECURSE "${_dir}")
      file(ARCHIVE_EXTRACT INPUT "${_tarball}" DESTINATION "${_qrvExtractRoot}")
      file(TOUCH "${_stamp}")
    endif()
  endif()
  if(NOT IS_DIRECTORY "${_dir}")
    list(APPEND _qrvMissing "${_kit} (neither ${_kit}/ nor ${_kit}.tar.gz)")
    continue()
  endif()
  foreach(_file ${QRV_VST3_KIT_FILES_${_kit}})
    if(NOT EXISTS "${_dir}/${_file}")
      list(APPEND _qrvMissing "${_kit}/${_file}")
    endif()
  endforeach()
  set(_root_${_kit} "${_dir}")
endforeach()
if(_qrvMissing)
  list(JOIN _qrvMissing "\n  " _qrvMissing)
  message(FATAL_ERROR "QRV_VST3_KIT_DIR=${QRV_VST3_KIT_DIR} is incomplete; missing:\n  ${_qrvMissing}")
endif()

# <build>/vst3-kits/<name>: our top-level project for a kit, as CMakeLists.txt beside
# links to the kit's folders.
function(_qrv_assemble_kit kit name topLevel)
  set(dir "${CMAKE_BINARY_DIR}/vst3-kits/${name}")
  file(MAKE_DIRECTORY "${dir}")
  foreach(part ${QRV_VST3_KIT_PARTS_${kit}})
    file(REMOVE "${dir}/${part}")
    file(CREATE_LINK "${_root_${kit}}/${part}" "${dir}/${part}" SYMBOLIC)
  endforeach()
  configure_file("${CMAKE_CURRENT_LIST_DIR}/${topLevel}" "${dir}/CMakeLists.txt" COPYONLY)
endfunction()
_qrv_assemble_kit(clap-wrapper-0.13.0 clap-wrapper Vst3WrapperTopLevel.cmake)
_qrv_assemble_kit(vst3sdk-3.7.14 vst3sdk Vst3SdkTopLevel.cmake)

# The wrapper's version as its own project names it.
file(STRINGS "${_root_clap-wrapper-0.13.0}/CMakeLists.txt" _qrvWrapperVersion
     REGEX "^[ \t]*VERSION [0-9.]+")
string(REGEX MATCH "[0-9][0-9.]*" QRV_VST3_WRAPPER_VERSION "${_qrvWrapperVersion}")

set(QRV_VST3_CLAP_ROOT "${_root_clap-1.2.10}")
set(QRV_VST3_WRAPPER_ROOT "${CMAKE_BINARY_DIR}/vst3-kits/clap-wrapper")
set(QRV_VST3_SDK_ROOT "${CMAKE_BINARY_DIR}/vst3-kits/vst3sdk")
set(QRV_VST3_BUNDLE "${CMAKE_BINARY_DIR}/quorvel-reverb.vst3")
set(QRV_VST3_BUNDLE_MODULE
    "${QRV_VST3_BUNDLE}/Contents/${CMAKE_SYSTEM_PROCESSOR}-linux/quorvel-reverb.so")
message(STATUS "VST3 face: clap-wrapper ${QRV_VST3_WRAPPER_VERSION} from "
               "${_root_clap-wrapper-0.13.0}, VST3 SDK from ${_root_vst3sdk-3.7.14}")

# The kits compile with their own flags, not with our warning set: the
# directory-wide -Wall -Wextra -Werror are taken away while their targets are
# made (between qrv_kit_flags_begin and qrv_kit_flags_end in one directory)
# and put back afterwards; targets made earlier keep theirs.
macro(qrv_kit_flags_begin)
  get_directory_property(_qrvDirOptions COMPILE_OPTIONS)
  set(_qrvKitOptions ${_qrvDirOptions})
  list(REMOVE_ITEM _qrvKitOptions -Wall -Wextra -Werror)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_qrvKitOptions}")
endmacro()
macro(qrv_kit_flags_end)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_qrvDirOptions}")
endmacro()

# Gives <target> (the plugin module) the VST3 exports. The module stays where
# and what it is for CLAP hosts (<build>/quorvel-reverb.clap); the build puts a
# hard link of it into the bundle layout that VST3 hosts scan.
function(qrv_add_vst3_face target)
  qrv_kit_flags_begin()
  set(VST3_SDK_ROOT "${QRV_VST3_SDK_ROOT}")
  set(CLAP_SDK_ROOT "${QRV_VST3_CLAP_ROOT}")
  add_subdirectory("${QRV_VST3_WRAPPER_ROOT}" "${CMAKE_BINARY_DIR}/clap-wrapper" EXCLUDE_FROM_ALL)
  # The wrapper reaches the plugin through our clap_entry, linked into the
  # same module, rather than by reopening the module's file; reopening it
  # leaves a reference that crashes the host at exit.
  target_compile_definitions(clap-wrapper-shared-detail PRIVATE STATICALLY_LINKED_CLAP_ENTRY=1)
  target_add_vst3_wrapper(TARGET ${target} OUTPUT_NAME quorvel-reverb
                          ASSET_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
  set(wrapperLib ${target}-clap-wrapper-vst3-lib)

  # The wrapper links its library PUBLIC into the module, which would hand
  # the kits' compile flags (-Wno-format, -fno-char8_t, their defines and
  # include paths) to our own sources. Link it for the linker only, and
  # compile its export stubs in a target of their own.
  foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(libs ${target} ${prop})
    list(REMOVE_ITEM libs ${wrapperLib})
    set_target_properties(${target} PROPERTIES ${prop} "${libs}")
  endforeach()
  set(exportsSource "${QRV_VST3_WRAPPER_ROOT}/src/wrapasvst3_export_entry.cpp")
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources EXCLUDE REGEX "wrapasvst3_export_entry\\.cpp$")
  set_target_properties(${target} PROPERTIES SOURCES "${sources}")
  add_library(${target}-vst3-exports OBJECT "${exportsSource}")
  target_link_libraries(${target}-vst3-exports PRIVATE ${wrapperLib})
  add_library(${target}-vst3-link INTERFACE)
  target_link_libraries(${target}-vst3-link INTERFACE $<LINK_ONLY:${wrapperLib}>)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}-vst3-exports>)
  target_link_libraries(${target} PRIVATE ${target}-vst3-link)
  qrv_kit_flags_end()

  # Keep the module's own name and place; the wrapper had moved it into the
  # bundle (for every configuration).
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_NAME quorvel-reverb
    SUFFIX ".clap"
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
  foreach(config DEBUG RELEASE)
    set_property(TARGET ${target} PROPERTY LIBRARY_OUTPUT_DIRECTORY_${config})
  endforeach()
  get_filename_component(bundleDir "${QRV_VST3_BUNDLE_MODULE}" DIRECTORY)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory "${bundleDir}"
    COMMAND ${CMAKE_COMMAND} -E rm -f "${QRV_VST3_BUNDLE_MODULE}"
    COMMAND ${CMAKE_COMMAND} -E create_hardlink "$<TARGET_FILE:${target}>" "${QRV_VST3_BUNDLE_MODULE}"
    VERBATIM)
  set_property(DIRECTORY APPEND PROPERTY ADDITIONAL_CLEAN_FILES "${QRV_VST3_BUNDLE}")

  install(FILES "$<TARGET_FILE:${target}>"
    DESTINATION "lib/vst3/quorvel-reverb.vst3/Contents/${CMAKE_SYSTEM_PROCESSOR}-linux"
    RENAME quorvel-reverb.so
    PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                WORLD_READ WORLD_EXECUTE)
endfunction()
