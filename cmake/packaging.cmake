# What cpack makes of an install: on Linux, Debian packages split the way
# Debian splits a library (libktbaseN, libktbase-dev, ktbase-tools); on
# Windows, one zip per architecture with the DLL, both import libraries,
# the header and the CMake package. Each holds a README and the copyright.
# The package presets configure for this (a /usr prefix for Debian) and
# run cpack.

# The changelog's newest entry must be this version: packages carry both.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog KTBASE_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT KTBASE_CHANGELOG_TOP MATCHES "^ktbase \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with '${KTBASE_CHANGELOG_TOP}', "
                      "not an entry for ${PROJECT_VERSION}")
endif()

set(CPACK_PACKAGE_NAME ktbase)
set(CPACK_PACKAGE_VENDOR "The ktbase developers")
set(CPACK_PACKAGE_CONTACT "The ktbase developers <ktbase@example.org>")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(KTBASE_ZIP_ARCH x64)
  else()
    set(KTBASE_ZIP_ARCH x86)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_COMPONENTS_ALL Runtime Development Tools Documents)
  set(CPACK_PACKAGE_FILE_NAME ktbase-${PROJECT_VERSION}-windows-${KTBASE_ZIP_ARCH})
  # Every component, into one zip with one top folder.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README.zip ${PROJECT_BINARY_DIR}/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/copyright.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/copyright.txt
          DESTINATION . COMPONENT Documents EXCLUDE_FROM_ALL)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_COMPONENTS_ALL Runtime Development Tools)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  else()
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  endif()
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # cpack strips the binaries itself here, keeping what it strips in a
  # PACKAGE-dbgsym package each, found by build id as Debian's are: a
  # backtrace through the library names its internal functions once that
  # package is installed. (Files that cpack finds stripped yield none.)
  set(CPACK_STRIP_FILES OFF)
  set(CPACK_DEBIAN_RUNTIME_DEBUGINFO_PACKAGE ON)
  set(CPACK_DEBIAN_TOOLS_DEBUGINFO_PACKAGE ON)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/dbgsym.cmake)

  set(runtime libktbase${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${runtime})
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
      "ktbase base services (shared library)\nThe shared library that client modules load: diagnostics through one\nreplaceable output function, filtered by named groups with levels; the\nprocessor record and its measured clock rate; elapsed time; allocation\nthrough a replaceable allocator; thread names for debuggers.")
  # ldconfig runs from the trigger, as Debian's own libraries have it,
  # rather than from the maintainer scripts that cpack would write.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers
      ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/postrm)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libktbase-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${runtime} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
      "ktbase base services (development files)\nThe header, the link to the shared library, a CMake package and a\npkg-config file, for building modules that use ktbase.")
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ktbase-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${runtime} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION
      "ktbase base services (ktbase-info)\nktbase-info loads the library as a client module does and shows what it\nknows of the machine and process: the processor record, the clock\nconstants, the clocks' resolution and which messages pass which group\nlevels.")

  # Each package's own copyright, README and changelog, in its doc folder.
  execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog
                  OUTPUT_FILE ${PROJECT_BINARY_DIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README.deb ${PROJECT_BINARY_DIR}/README @ONLY)
  set(components Runtime Development Tools)
  set(packages ${runtime} libktbase-dev ktbase-tools)
  foreach(component package IN ZIP_LISTS components packages)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/README
                  ${PROJECT_BINARY_DIR}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
            COMPONENT ${component} EXCLUDE_FROM_ALL)
  endforeach()
endif()

include(CPack)
