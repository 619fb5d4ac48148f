# The Microsoft-ABI client runs with no C runtime and no Windows SDK: it
# links, in their place, import libraries of the few system functions it
# calls, made by LLVM's dlltool. On x86 those are stdcall: the import library
# knows their argument bytes, which the names that the loader looks up (-k)
# leave out.
#
# ktbase_msvc_system_libraries(DIR DLLTOOL POINTER_SIZE OUT) makes them in DIR
# and sets OUT to their paths, OUT_TARGET to clang's target triple and
# OUT_LINK_OPTIONS to what lld-link needs besides.
function(ktbase_msvc_system_libraries dir dlltool pointer_size out)
  set(kernel32 GetStdHandle@4 WriteFile@20 ExitProcess@4 GetCurrentThreadId@0)
  if(pointer_size EQUAL 8)
    set(target x86_64-pc-windows-msvc)
    set(machine i386:x86-64)
    list(TRANSFORM kernel32 REPLACE "@[0-9]+$" "")
    set(msvcrt __C_specific_handler memcpy memset)
    set(link_options)
  else()
    set(target i686-pc-windows-msvc)
    set(machine i386)
    set(msvcrt _except_handler3 memcpy memset)
    set(link_options /safeseh:no)
  endif()
  file(MAKE_DIRECTORY ${dir})
  list(JOIN kernel32 "\n  " kernel32)
  list(JOIN msvcrt "\n  " msvcrt)
  file(WRITE ${dir}/kernel32.def "LIBRARY kernel32.dll\nEXPORTS\n  ${kernel32}\n")
  file(WRITE ${dir}/msvcrt.def "LIBRARY msvcrt.dll\nEXPORTS\n  ${msvcrt}\n")
  execute_process(COMMAND ${dlltool} -m ${machine} -k -d ${dir}/kernel32.def -l ${dir}/kernel32.lib
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${dlltool} -m ${machine} -d ${dir}/msvcrt.def -l ${dir}/msvcrt.lib
                  COMMAND_ERROR_IS_FATAL ANY)
  set(${out} ${dir}/kernel32.lib ${dir}/msvcrt.lib PARENT_SCOPE)
  set(${out}_TARGET ${target} PARENT_SCOPE)
  set(${out}_LINK_OPTIONS ${link_options} PARENT_SCOPE)
endfunction()
