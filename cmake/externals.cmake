# The outside libraries, found once for every target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Widgets DBus Test)

pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
# The codec manager loads libavcodec and libavutil at the first compressed WAV
# (dlopen), so nothing links them: their headers and the versioned names of
# the libraries found here (libavcodec.so.<major>) are all the build passes on.
add_library(kepora_libav INTERFACE)
target_include_directories(kepora_libav INTERFACE ${AVCODEC_INCLUDE_DIRS})
target_compile_options(kepora_libav INTERFACE ${AVCODEC_CFLAGS_OTHER})
foreach(lib avcodec avutil)
    string(REGEX MATCH "^[0-9]+" major "${AVCODEC_lib${lib}_VERSION}")
    if(NOT major)
        message(FATAL_ERROR "no version of lib${lib} from pkg-config")
    endif()
    string(TOUPPER "${lib}" LIB)
    target_compile_definitions(kepora_libav INTERFACE
        KEPORA_${LIB}_SONAME="lib${lib}.so.${major}" KEPORA_${LIB}_MAJOR=${major})
endforeach()
pkg_check_modules(PORTAUDIO REQUIRED portaudio-2.0)
pkg_check_modules(ALSA REQUIRED alsa)
# The sound card devices load PortAudio (and ALSA) when the sound card is
# first used (dlopen), so nothing links them: their headers and the versioned
# names of the libraries found here (the names their development links
# point to).
add_library(kepora_portaudio INTERFACE)
target_include_directories(kepora_portaudio INTERFACE ${PORTAUDIO_INCLUDE_DIRS} ${ALSA_INCLUDE_DIRS})
target_compile_options(kepora_portaudio INTERFACE ${PORTAUDIO_CFLAGS_OTHER} ${ALSA_CFLAGS_OTHER})
foreach(lib portaudio asound)
    string(TOUPPER "${lib}" LIB)
    find_library(KEPORA_${LIB}_LIBRARY NAMES ${lib} HINTS ${PORTAUDIO_LIBRARY_DIRS}
        ${ALSA_LIBRARY_DIRS} REQUIRED)
    file(REAL_PATH "${KEPORA_${LIB}_LIBRARY}" real)
    string(REGEX MATCH "lib${lib}\\.so\\.[0-9]+" soname "${real}")
    if(NOT soname)
        message(FATAL_ERROR "no versioned lib${lib} behind ${KEPORA_${LIB}_LIBRARY}")
    endif()
    set(soname_${lib} "${soname}")
endforeach()
target_compile_definitions(kepora_portaudio INTERFACE
    KEPORA_PORTAUDIO_SONAME="${soname_portaudio}" KEPORA_ALSA_SONAME="${soname_asound}")
pkg_check_modules(LIBRE REQUIRED IMPORTED_TARGET libre librem)
pkg_check_modules(CURL REQUIRED libcurl)
# The mail sender loads libcurl at the first mail (dlopen), so nothing links
# it: its headers and the versioned name of the library found here
# (libcurl.so.<ABI>, the name its development link points to).
find_library(KEPORA_CURL_LIBRARY NAMES curl HINTS ${CURL_LIBRARY_DIRS} REQUIRED)
file(REAL_PATH "${KEPORA_CURL_LIBRARY}" curl_real)
string(REGEX MATCH "libcurl\\.so\\.[0-9]+" curl_soname "${curl_real}")
if(NOT curl_soname)
    message(FATAL_ERROR "no versioned libcurl behind ${KEPORA_CURL_LIBRARY}")
endif()
add_library(kepora_curl INTERFACE)
target_include_directories(kepora_curl INTERFACE ${CURL_INCLUDE_DIRS})
target_compile_options(kepora_curl INTERFACE ${CURL_CFLAGS_OTHER})
target_compile_definitions(kepora_curl INTERFACE KEPORA_CURL_SONAME="${curl_soname}")
pkg_check_modules(URING REQUIRED IMPORTED_TARGET liburing)
# The echo canceller of a picked-up call.
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)

# libre.pc leaves out the feature macros its headers need in C++.
add_library(kepora_libre INTERFACE)
target_link_libraries(kepora_libre INTERFACE PkgConfig::LIBRE Threads::Threads m)
target_compile_definitions(kepora_libre INTERFACE HAVE_INTTYPES_H HAVE_STDBOOL_H HAVE_INET6)
# The TLS lines check server certificates through the library's OpenSSL context.
find_package(OpenSSL REQUIRED)

if(KEPORA_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()
if(KEPORA_BENCH)
    find_package(benchmark REQUIRED)
    pkg_check_modules(RATECONV REQUIRED IMPORTED_TARGET soxr samplerate speexdsp)
endif()
