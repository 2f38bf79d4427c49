# Every library and program of the build is hardened as Debian hardens its own packages, whatever the build type
# or preset:
#   -fstack-protector-strong   a canary in every function with a local array or an address taken of a local
#   -fstack-clash-protection   a large frame or alloca touched page by page, so it cannot jump the guard page
#   -fcf-protection            indirect branch tracking and shadow stack marks (x86)
#   -D_FORTIFY_SOURCE=2        checked forms of the string, memory and I/O calls, where the build optimises (it
#                              needs the optimiser, and glibc warns about it without one); not under AddressSanitizer
#                              or MemorySanitizer, whose interceptors do not check the fortified forms
#   position-independent code, executables linked as PIE, and full RELRO: -z relro -z now (the relocations resolved
#   at start and their table made read-only).
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -fstack-clash-protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
  add_compile_options(-fcf-protection)
endif()
if(NOT "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "-fsanitize=[^ ]*(address|memory)")
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>"
                      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>")
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)
