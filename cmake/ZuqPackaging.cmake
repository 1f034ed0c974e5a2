# The tool's packages, made by CPack from the install component "tool" alone (the library's own
# component stays out): on Linux a Debian package, zuqprobe_VERSION_ARCH.deb; in the Windows
# build a zip, zuqprobe-VERSION-windows-x86_64.zip. Their version is the project's version.
#   cpack --config build/CPackConfig.cmake      (after building the tool)
set(ZUQ_PACKAGE_MAINTAINER "The zuqprobe authors <zuqprobe@vexmor.example>"
  CACHE STRING "Maintainer of the Debian package")

set(CPACK_PACKAGE_NAME zuqprobe)
set(CPACK_PACKAGE_VENDOR Vexmor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "diagnose uploads to and downloads from ZUQ object storage")
set(CPACK_COMPONENTS_ALL tool)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # The zip: zuqprobe.exe, a README for cmd and PowerShell and the license, in one folder. Text
  # files get CRLF line ends and a UTF-8 byte order mark, so that Notepad shows the Chinese.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_FILE_NAME zuqprobe-${PROJECT_VERSION}-windows-x86_64)
  set(CPACK_ARCHIVE_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
  set(windows_texts "")
  foreach(pair "packaging/windows/README.txt;README.txt" "LICENSE;LICENSE.txt")
    list(GET pair 0 source)
    list(GET pair 1 target)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/${target}
      COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${source}
              -DOUT=${CMAKE_BINARY_DIR}/packaging/${target} -DVERSION=${PROJECT_VERSION}
              -P ${PROJECT_SOURCE_DIR}/cmake/ZuqWindowsText.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${PROJECT_SOURCE_DIR}/cmake/ZuqWindowsText.cmake
      COMMENT "Writing ${target} for Windows")
    list(APPEND windows_texts ${CMAKE_BINARY_DIR}/packaging/${target})
    install(FILES ${CMAKE_BINARY_DIR}/packaging/${target} DESTINATION . COMPONENT tool
            EXCLUDE_FROM_ALL)
  endforeach()
  add_custom_target(zuqprobe_windows_texts ALL DEPENDS ${windows_texts})
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_PACKAGE_NAME zuqprobe)
  set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZUQ_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The shared libraries the binary links (libcurl, OpenSSL, pugixml, the C++ runtime) become
  # Depends through dpkg-shlibdeps; the network stage runs these commands when they are there.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "iputils-ping, traceroute, bind9-dnsutils")
  # The long description; CPack puts the summary line above it.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "zuqprobe is for a customer whose application cannot store objects in a ZUQ
bucket or cannot fetch them. Run with the application's access key pair,
endpoint and bucket, it checks the arguments, checks the network path to the
service (ping, traceroute, nslookup and an HTTP request), performs one real
timed upload or download, removes what it created, and prints a report with
advice in Chinese. Every run also writes a log file for support staff.")
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE deb_arch
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE deb_arch_status)
  if(NOT deb_arch_status EQUAL 0 OR deb_arch STREQUAL "")
    set(deb_arch amd64)
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})
  set(CPACK_DEBIAN_FILE_NAME zuqprobe_${PROJECT_VERSION}_${deb_arch}.deb)

  # The Debian documentation files go into the package only (a component install, as CPack
  # makes), not into a plain `cmake --install`.
  find_program(ZUQ_GZIP gzip REQUIRED)
  set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
    COMMAND ${ZUQ_GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/debian/changelog > ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
    COMMENT "Compressing the package's changelog")
  # The user guides, English and Chinese, compressed as Debian policy asks of larger documents.
  # The developers' text stays out: a package user has no source tree to build.
  set(guides "")
  foreach(guide docs/user-guide.md docs/zh/用户指南.md)
    get_filename_component(name ${guide} NAME)
    set(out ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
    add_custom_command(OUTPUT ${out}
      COMMAND ${ZUQ_GZIP} -9nc ${PROJECT_SOURCE_DIR}/${guide} > ${out}
      DEPENDS ${PROJECT_SOURCE_DIR}/${guide}
      COMMENT "Compressing the user guide ${name}")
    list(APPEND guides ${out})
  endforeach()
  add_custom_target(zuqprobe_package_docs ALL DEPENDS ${changelog} ${guides})
  # The copyright file in Debian's machine-readable form, its license text taken from LICENSE.
  file(READ LICENSE license)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${license}")
  set(ZUQ_COPYRIGHT "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n+" "" text "${license}")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " ZUQ_LICENSE_TEXT "${text}")
  configure_file(packaging/debian/copyright.in ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
  set(doc share/doc/zuqprobe)
  install(FILES ${changelog} ${guides} ${CMAKE_BINARY_DIR}/packaging/copyright DESTINATION ${doc}
          COMPONENT tool EXCLUDE_FROM_ALL)
endif()

include(CPack)
