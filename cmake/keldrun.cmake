# keldrun_library(NAME <folder> [DEPS <targets>...] [LIBS <system libs>...])
# Builds src/<folder>/*.cpp into the static library keldrun_<folder>.
function(keldrun_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${ARG_NAME}/*.cpp)
  add_library(keldrun_${ARG_NAME} STATIC ${sources})
  target_include_directories(keldrun_${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(keldrun_${ARG_NAME} PUBLIC ${ARG_DEPS} ${ARG_LIBS})
endfunction()

# keldrun_tests(NAME <folder> [DEPS <targets>...])
# Builds tests/cpp/<folder>/*.cpp into one GoogleTest binary registered with ctest.
function(keldrun_tests)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/cpp/${ARG_NAME}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${ARG_NAME} ${sources})
  target_link_libraries(test_${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(test_${ARG_NAME} PRIVATE
    KELDRUN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${ARG_NAME} COMMAND test_${ARG_NAME})
endfunction()

# Stops with the Debian packages to install when a system library is missing, before the
# subsystems' own find_package calls fail with messages that name no package.
function(keldrun_check_system_libraries)
  find_package(PkgConfig QUIET)
  if(NOT PKG_CONFIG_FOUND)
    message(FATAL_ERROR "pkg-config is missing; on Debian: apt-get install pkg-config")
  endif()
  set(missing "")
  foreach(need IN ITEMS icu-uc=libicu-dev yaml-0.1=libyaml-dev libcrypto=libssl-dev
                        libcurl=libcurl4-openssl-dev sqlite3=libsqlite3-dev)
    string(REPLACE "=" ";" need ${need})
    list(GET need 0 module)
    list(GET need 1 package)
    pkg_check_modules(probe_${module} QUIET ${module})
    if(NOT probe_${module}_FOUND)
      list(APPEND missing "${package} (pkg-config module ${module})")
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    message(FATAL_ERROR "missing system libraries: ${missing}; on Debian: apt-get install the "
                        "packages named, or run `make deps`")
  endif()
endfunction()
