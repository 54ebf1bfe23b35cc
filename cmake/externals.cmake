# The outside libraries, found once for every target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Widgets Network Test)

pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(LIBRE REQUIRED IMPORTED_TARGET libre librem)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(URING REQUIRED IMPORTED_TARGET liburing)

# libre.pc leaves out the feature macros its headers need in C++.
add_library(kepora_libre INTERFACE)
target_link_libraries(kepora_libre INTERFACE PkgConfig::LIBRE Threads::Threads m)
target_compile_definitions(kepora_libre INTERFACE HAVE_INTTYPES_H HAVE_STDBOOL_H HAVE_INET6)

if(KEPORA_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()
if(KEPORA_BENCH)
    find_package(benchmark REQUIRED)
    pkg_check_modules(RATECONV REQUIRED IMPORTED_TARGET soxr samplerate speexdsp)
endif()
