# Hardening of every target, in every build type: the flags Debian builds its
# packages with, plus stack-clash and control-flow protection.
#
#   -fstack-protector-strong   a canary in every function with a local array or
#                              an address taken; a smashed one aborts
#   -fstack-clash-protection   large stack allocations probe each page, so the
#                              stack cannot be made to jump over its guard page
#   -fcf-protection            x86 CET: indirect-branch targets and a shadow stack
#   -D_FORTIFY_SOURCE=2        checked string and memory calls where the size is
#                              known; needs optimisation, so not in Debug
#   PIE, -z relro -z now       position-independent executable, relocations
#                              resolved at start and then read-only
#
# Under the sanitizers _FORTIFY_SOURCE is turned off: their run-time does not
# implement most of the checked (*_chk) calls, so fortification would hide
# faults from them or make them report false ones. The rest works with the
# sanitizers and stays on.
#
# PIE: objects are compiled position-independent (-fPIC where Qt asks for it,
# -fPIE elsewhere; both are valid in a PIE) and executables linked with -pie.
# tests/hardening checks the result on the built programs.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported(LANGUAGES CXX)

foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "KEPORA_HAS${flag}" var)
    check_cxx_compiler_flag(${flag} ${var})
    if(${var})
        add_compile_options(${flag})
    endif()
endforeach()

# A compiler may define _FORTIFY_SOURCE by default: undefine it first, so that
# the redefinition is no warning and the sanitizer build has none.
if(KEPORA_SANITIZE)
    add_compile_options(-U_FORTIFY_SOURCE)
else()
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()

check_linker_flag(CXX "-Wl,-z,relro,-z,now" KEPORA_HAS_RELRO_NOW)
if(NOT KEPORA_HAS_RELRO_NOW)
    message(FATAL_ERROR "the linker does not take -z relro -z now")
endif()
add_link_options(-Wl,-z,relro,-z,now)
