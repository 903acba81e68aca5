# The VST3 SDK's top-level project for an SDK assembled from its parts
# (base/, pluginterfaces/, public.sdk/ and the SDK's own CMake modules in
# cmake/), which carry no top-level project of their own. The build places
# this file beside links to those parts (see Vst3Face.cmake) and builds the
# validator from it; clap-wrapper reads the SDK version from the VERSION line.
#
# Only the SDK's libraries and the validator are added: no samples, no
# editor host, no VSTGUI.
cmake_minimum_required(VERSION 3.25.0)

project(vstsdk
    VERSION 3.7.14
    DESCRIPTION "VST 3 SDK parts: libraries and validator"
    LANGUAGES C CXX)

list(APPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_SOURCE_DIR}/cmake/modules")
include(SMTG_VST3_SDK)
smtg_setup_platform_toolset()
smtg_setup_symbol_visibility()

set(SDK_ROOT "${CMAKE_CURRENT_SOURCE_DIR}")
set(VST_SDK TRUE)
set(public_sdk_SOURCE_DIR "${SDK_ROOT}/public.sdk")
include_directories("${SDK_ROOT}")

add_subdirectory(base)
add_subdirectory(pluginterfaces)
add_subdirectory(public.sdk)
add_subdirectory(public.sdk/samples/vst-hosting/validator)
