# clap-wrapper's top-level project, as our build adds it: the build places
# this file beside links to the wrapper kit's cmake/, src/, include/ and
# libs/ (see Vst3Face.cmake), so that the kit's CMake runs in a folder of its
# own, as it expects, without our changing a file of the kit.
#
# It does what the kit's own top-level file does for a wrapper added below
# another project, except that the policy which makes the Visual Studio
# generators pick the newest Windows SDK (CMP0149) is set only where CMake
# knows it: CMake before 3.27 stops at an unknown policy.
cmake_minimum_required(VERSION 3.21)
cmake_policy(SET CMP0091 NEW)
if(POLICY CMP0149)
  cmake_policy(SET CMP0149 NEW)
endif()

project(clap-wrapper
  LANGUAGES C CXX
  VERSION ${QRV_VST3_WRAPPER_VERSION}
  DESCRIPTION "CLAP-as-X wrappers")
set(CLAP_WRAPPER_VERSION "${PROJECT_VERSION}" CACHE STRING "Version of the wrapper project")
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# Never fetch anything: the SDKs are the kits named by CLAP_SDK_ROOT and
# VST3_SDK_ROOT.
set(CLAP_WRAPPER_DOWNLOAD_DEPENDENCIES OFF)
set(CLAP_WRAPPER_CMAKE_CURRENT_SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}" CACHE STRING
    "Clap Wrapper Source Location" FORCE)
include(cmake/wrapper_functions.cmake)

# The wrapper compiles its own sources with -Werror, and the SDK headers they
# include warn (deprecations): the kits' code gets warnings, never errors.
target_compile_options(clap-wrapper-compile-options INTERFACE -Wno-error)
