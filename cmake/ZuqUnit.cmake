# zuq_unit(NAME DEPS... [POSIX FILES...] [WIN32 FILES...]) builds the directory's sources into the
# static library NAME and its *_test.cpp files into the gtest executable NAME_test. Files ending
# in _posix.cpp or _win32.cpp (tests: _posix_test.cpp, _win32_test.cpp) are taken only on their
# platform. Backends named by what they wrap are listed by name: the files after POSIX are taken
# only on POSIX and those after WIN32 only on Windows, each with its test (FILE_test.cpp) if any.
function(zuq_unit name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "POSIX;WIN32")
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(REMOVE_ITEM srcs ${tests} "")
  if(WIN32)
    list(FILTER srcs EXCLUDE REGEX "_posix\\.cpp$")
    list(FILTER tests EXCLUDE REGEX "_posix_test\\.cpp$")
    set(other ${arg_POSIX})
  else()
    list(FILTER srcs EXCLUDE REGEX "_win32\\.cpp$")
    list(FILTER tests EXCLUDE REGEX "_win32_test\\.cpp$")
    set(other ${arg_WIN32})
  endif()
  foreach(file IN LISTS other)
    get_filename_component(stem ${file} NAME_WE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    list(REMOVE_ITEM tests ${CMAKE_CURRENT_SOURCE_DIR}/${stem}_test.cpp)
  endforeach()
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>)
    target_link_libraries(${name} PUBLIC ${arg_UNPARSED_ARGUMENTS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>)
    target_link_libraries(${name} INTERFACE ${arg_UNPARSED_ARGUMENTS})
  endif()
  if(ZUQ_BUILD_TESTS AND tests)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${name} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_test PRIVATE
      ZUQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      ZUQ_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${name}_test
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 ENVIRONMENT "ZUQ_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()
