# Run by cpack after it makes the Debian packages and before it copies them
# out (CPACK_POST_BUILD_SCRIPTS): remakes each PACKAGE-dbgsym.ddeb as
# debhelper makes a dbgsym package. cpack's lists the debug files in md5sums
# by their path on the build machine, marks them executable and has no doc
# folder; lintian fails it. Debian's keeps them 0644 and links the doc folder
# to that of the package whose symbols they are, which it depends on.
foreach(ddeb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT ddeb MATCHES "\\.ddeb$")
    continue()
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/dbgsym-tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${ddeb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)

  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX MATCH "\nPackage: ([^\n]+)" _ "\n${control}")
  set(package "${CMAKE_MATCH_1}")
  string(REGEX MATCH "\nDepends: ([^ \n]+) \\(=" _ "\n${control}")
  set(owner "${CMAKE_MATCH_1}")
  if(NOT package MATCHES "-dbgsym$" OR owner STREQUAL "")
    message(FATAL_ERROR "${ddeb}: no dbgsym package of a package it depends on")
  endif()

  file(MAKE_DIRECTORY "${tree}/usr/share/doc")
  file(CREATE_LINK "${owner}" "${tree}/usr/share/doc/${package}" SYMBOLIC)

  file(GLOB_RECURSE debug_files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/usr/*")
  list(SORT debug_files)
  set(md5sums "")
  foreach(file IN LISTS debug_files)
    if(IS_SYMLINK "${tree}/${file}")
      continue()
    endif()
    file(CHMOD "${tree}/${file}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MD5 "${tree}/${file}" sum)
    string(APPEND md5sums "${sum}  ${file}\n")
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${md5sums}")
  file(CHMOD "${tree}/DEBIAN/md5sums" "${tree}/DEBIAN/control"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

  file(REMOVE "${ddeb}")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b "${tree}" "${ddeb}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
