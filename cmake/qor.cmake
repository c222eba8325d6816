# One helper pair so that every subsystem is one target with its dependencies in plain sight;
# a target that reaches past its declared DEPS fails to link.

# Flags for qor's own targets only. They are applied per target (qor_apply_build_flags, called
# for every target under this project by qor_flag_project_targets), never with
# add_compile_options, so a project that adds qor as a subdirectory keeps its own flags.
# Results are bit-for-bit those of the written operation order: no contraction into fused
# multiply-add, no fast-math reassociation, no host-specific instruction selection. The
# arithmetic that decides results is compiled in qor's own sources with these flags; the public
# headers hold declarations, accessors and bit tests only, so a consumer's flags cannot change
# a result and the flags need not travel. The environment a consumer's flags set (flush-to-zero,
# a rounding mode) is replaced for the duration of each analysis by qor::numeric::FloatEnvironmentGuard.
set(QOR_FP_OPTIONS -ffp-contract=off -fno-fast-math)
set(QOR_WARNING_OPTIONS -Wall -Wextra -Wpedantic)
if(QOR_WERROR)
  list(APPEND QOR_WARNING_OPTIONS -Werror)
endif()
set(QOR_SANITIZER_COMPILE_OPTIONS)
set(QOR_SANITIZER_LINK_OPTIONS)
if(QOR_SANITIZE)
  set(QOR_SANITIZER_COMPILE_OPTIONS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  set(QOR_SANITIZER_LINK_OPTIONS -fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

function(qor_apply_build_flags target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
    return()
  endif()
  get_target_property(done ${target} QOR_BUILD_FLAGS_APPLIED)
  if(done)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY QOR_BUILD_FLAGS_APPLIED TRUE)
  target_compile_options(${target} PRIVATE ${QOR_FP_OPTIONS} ${QOR_WARNING_OPTIONS}
                                           ${QOR_SANITIZER_COMPILE_OPTIONS})
  if(QOR_SANITIZER_LINK_OPTIONS)
    if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
      # Whatever links an instrumented static library needs the sanitizer runtimes.
      target_link_options(${target} INTERFACE ${QOR_SANITIZER_LINK_OPTIONS})
    else()
      target_link_options(${target} PRIVATE ${QOR_SANITIZER_LINK_OPTIONS})
    endif()
  endif()
endfunction()

# Every target defined in DIR or below it gets qor's flags, whichever helper (or plain
# add_executable, pybind11_add_module, ...) declared it. Called once, at the end of the top-level
# list file; a consumer's directories are never walked.
function(qor_flag_project_targets dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    qor_apply_build_flags(${target})
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    qor_flag_project_targets(${subdir})
  endforeach()
endfunction()

# qor_add_library(NAME SOURCES src... DEPS target...)
# NAME is qor_<name>; the library is also qor::<name>, the name an installed package exports,
# so consumers write the same names either way.
function(qor_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  string(REGEX REPLACE "^qor_" "" short ${name})
  add_library(qor::${short} ALIAS ${name})
  # Position-independent, so that a consumer's shared library can link it.
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON EXPORT_NAME ${short})
  target_compile_features(${name} PUBLIC cxx_std_20)
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                            $<INSTALL_INTERFACE:include>)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# qor_install_library(NAME... [DEPENDENCIES "Pkg args"...]): NAME joins the installed package
# (its library, and the headers of its folder under include/qor/<name>/); each DEPENDENCIES
# entry becomes one find_dependency(...) line of the package config, for what NAME links. A
# later library opts in from its own list file, e.g.
#   qor_install_library(qor_io DEPENDENCIES "nlohmann_json 3.11")
function(qor_install_library)
  cmake_parse_arguments(ARG "" "" "DEPENDENCIES" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY QOR_INSTALLED_LIBRARIES ${ARG_UNPARSED_ARGUMENTS})
  foreach(dependency IN LISTS ARG_DEPENDENCIES)
    get_property(known GLOBAL PROPERTY QOR_PACKAGE_DEPENDENCIES)
    if(NOT dependency IN_LIST known)
      set_property(GLOBAL APPEND PROPERTY QOR_PACKAGE_DEPENDENCIES "${dependency}")
    endif()
  endforeach()
endfunction()

# qor_add_test(NAME SOURCES src... DEPS target...): one GoogleTest executable, registered with CTest.
function(qor_add_test name)
  if(NOT QOR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} qor_testing GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
