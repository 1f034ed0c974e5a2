# Dependencies of the Windows build. The system libraries stand in for libcurl (WinHTTP),
# OpenSSL (BCrypt) and pugixml (XmlLite); the header-only JSON library and googletest are taken
# from their Debian source packages, since no Windows build of them is installed.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 UNICODE _UNICODE)

# nlohmann/json: only its headers, from a directory that holds nothing else (the Linux include
# directory must not reach the cross compiler).
set(ZUQ_JSON_INCLUDE ${CMAKE_BINARY_DIR}/third_party/json/include)
if(NOT EXISTS ${ZUQ_JSON_INCLUDE}/nlohmann/json.hpp)
  file(MAKE_DIRECTORY ${ZUQ_JSON_INCLUDE})
  file(COPY /usr/include/nlohmann DESTINATION ${ZUQ_JSON_INCLUDE})
endif()
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${ZUQ_JSON_INCLUDE})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

if(ZUQ_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/third_party/googletest EXCLUDE_FROM_ALL)
endif()
