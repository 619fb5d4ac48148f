# Debug information for a Windows binary, in the two forms that debuggers
# there read, installed beside it:
# - NAME.debug, the DWARF that mingw's compiler writes, which gdb finds
#   through the installed binary's .gnu_debuglink (the binary itself is
#   installed without it);
# - NAME.pdb, for the Microsoft debuggers: GNU ld writes it (--pdb) with
#   the binary's public symbols, internal functions among them, under their
#   mangled names; it holds no types or lines, since the compiler writes
#   none in their format. The binary names it in its CodeView record.
include_guard(GLOBAL)
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:--pdb=" KTBASE_LINKER_WRITES_PDB)

function(ktbase_windows_symbols target component)
  set(file "$<TARGET_FILE:${target}>")
  set(name "$<TARGET_FILE_NAME:${target}>")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${file}.debug
    VERBATIM)
  install(FILES ${file}.debug DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  if(KTBASE_LINKER_WRITES_PDB)
    set(pdb "$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.pdb")
    target_link_options(${target} PRIVATE "LINKER:--pdb=${pdb}")
    install(FILES ${pdb} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  endif()
  # After the binary's own rule, which strips it when cpack asks: the link
  # carries the .debug file's checksum, so it is made from the installed one.
  install(CODE "
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-debug --remove-section=.gnu_debuglink
                            --add-gnu-debuglink=${name}.debug ${name}
                    WORKING_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\"
                    COMMAND_ERROR_IS_FATAL ANY)"
    COMPONENT ${component})
endfunction()
