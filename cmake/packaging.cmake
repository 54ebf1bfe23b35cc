# The Debian package: `cpack -G DEB` in a built tree (scripts/package.sh does
# both) makes kepora_<version>-1_<arch>.deb.
#
# Layout (prefix /usr):
#   lib/kepora/        the program, its desktop module, kepora-tool, the
#                      prompts, the default greetings and orukepora.hlp (a
#                      link to the manual): everything a program directory
#                      takes from the installation
#   bin/kepora         the launcher: makes the user's own program directory
#                      ($XDG_DATA_HOME/kepora) from lib/kepora and starts the
#                      attendant there (packaging/kepora.in says how)
#   bin/kepora-tool    the tool on the command path, on that same directory
#   share/kepora/      the manual as HTML
#   share/applications, share/desktop-directories,
#   /etc/xdg/menus/applications-merged
#                      the three menu entries in the menu folder "Oru Sorvane"
#   share/icons/hicolor the program's icon
#
# Depends comes from dpkg-shlibdeps on the packaged programs, and the sound
# card's PortAudio and ALSA, which the programs load when the sound card is
# first used (dlopen, unseen by shlibdeps) but a desktop always needs. libcurl and
# libavcodec/libavutil are loaded only when first used (dlopen), where
# shlibdeps cannot see them: they are Recommends, named by the packages that
# hold the sonames the build was made for. The program runs without them (a
# mail notice or a compressed greeting then fails with a logged reason), and
# libavcodec pulls in much a small headless machine may not want; apt
# installs Recommends by default, so an ordinary installation has both.
# PortAudio reaches the sound server through ALSA's pulse plugin, so the
# sound server is recommended with libasound2-plugins.
#
# The launcher and the entries name the installation's paths, written at
# install time from CMAKE_INSTALL_PREFIX (cmake/packaging-install.cmake),
# so `cmake --install` to another prefix stays consistent too.
#
# The package is made from what is already built: the install step builds
# nothing (the package test runs cpack while other tests use the tree).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(kepora_lib lib/kepora)
install(TARGETS orukepora kepora-tool RUNTIME DESTINATION ${kepora_lib})
install(TARGETS orukepora-desktop LIBRARY DESTINATION ${kepora_lib}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The product files a program directory takes: the prompts and the default
# greetings (assets/CMakeLists.txt makes them).
set(kepora_sounds sysTone.wav sysInv.wav sysNMM.wav sysInKey.wav sysTnf.wav sysTnfQu.wav
    sysTnfRj.wav sysDrop.wav "ogmDefault Australian.wav" "ogmDefault German.wav"
    "ogmDefault USA.wav")
list(TRANSFORM kepora_sounds PREPEND "${PROJECT_BINARY_DIR}/assets/")
install(FILES ${kepora_sounds} DESTINATION ${kepora_lib})
install(FILES "${PROJECT_BINARY_DIR}/assets/orukepora.hlp" DESTINATION share/kepora
    RENAME orukepora.html)
# The manual under its program-directory name beside the program (a
# relative link, so an unpacked package holds together wherever it is).
set(kepora_pkg "${PROJECT_BINARY_DIR}/packaging")
file(MAKE_DIRECTORY "${kepora_pkg}")
if(NOT IS_SYMLINK "${kepora_pkg}/orukepora.hlp")
    file(CREATE_LINK ../../share/kepora/orukepora.html "${kepora_pkg}/orukepora.hlp" SYMBOLIC)
endif()
install(FILES "${kepora_pkg}/orukepora.hlp" DESTINATION ${kepora_lib})

# The icon: the program's picture, scalable and at the size menus use most.
add_custom_command(OUTPUT "${kepora_pkg}/kepora.png"
    COMMAND "${RSVG_CONVERT}" -w 48 -h 48 -f png -o "${kepora_pkg}/kepora.png"
        "${PROJECT_SOURCE_DIR}/assets/images/50.svg"
    DEPENDS "${PROJECT_SOURCE_DIR}/assets/images/50.svg"
    COMMENT "Rendering the menu icon"
    VERBATIM)
add_custom_target(package_icon ALL DEPENDS "${kepora_pkg}/kepora.png")
install(FILES "${PROJECT_SOURCE_DIR}/assets/images/50.svg"
    DESTINATION share/icons/hicolor/scalable/apps RENAME kepora.svg)
install(FILES "${kepora_pkg}/kepora.png" DESTINATION share/icons/hicolor/48x48/apps)

install(CODE "set(kepora_templates \"${PROJECT_SOURCE_DIR}/packaging\")
set(kepora_out \"${kepora_pkg}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/packaging-install.cmake\")")

# kepora_package_of(VAR FILE): the Debian package that holds FILE (its real
# path), or empty when dpkg knows none.
function(kepora_package_of var file)
    set(${var} "" PARENT_SCOPE)
    if(NOT EXISTS "${file}")
        return()
    endif()
    file(REAL_PATH "${file}" real)
    execute_process(COMMAND dpkg-query -S "${real}" OUTPUT_VARIABLE out ERROR_QUIET
        RESULT_VARIABLE rc)
    if(rc EQUAL 0 AND out MATCHES "^([^:,]+)")
        set(${var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    endif()
endfunction()

set(kepora_recommends)
get_filename_component(curl_dir "${KEPORA_CURL_LIBRARY}" DIRECTORY)
set(kepora_loaded "${curl_dir}/${curl_soname}")
foreach(lib avcodec avutil)
    string(REGEX MATCH "^[0-9]+" major "${AVCODEC_lib${lib}_VERSION}")
    find_library(kepora_${lib}_so NAMES lib${lib}.so.${major} HINTS ${AVCODEC_LIBRARY_DIRS})
    list(APPEND kepora_loaded "${kepora_${lib}_so}")
endforeach()
foreach(f ${kepora_loaded})
    kepora_package_of(p "${f}")
    if(p)
        list(APPEND kepora_recommends ${p})
    else()
        message(WARNING "no Debian package holds ${f}: the package will not recommend it")
    endif()
endforeach()
set(kepora_depends)
foreach(lib portaudio asound)
    string(TOUPPER "${lib}" LIB)
    get_filename_component(dir "${KEPORA_${LIB}_LIBRARY}" DIRECTORY)
    kepora_package_of(p "${dir}/${soname_${lib}}")
    if(p)
        list(APPEND kepora_depends ${p})
    else()
        message(WARNING "no Debian package holds ${dir}/${soname_${lib}}: the package will not depend on it")
    endif()
endforeach()
list(JOIN kepora_depends ", " kepora_depends)
set(KEPORA_PACKAGE_DEPENDS "${kepora_depends}" CACHE INTERNAL
    "what the Debian package depends on besides what dpkg-shlibdeps finds")
list(APPEND kepora_recommends libasound2-plugins "pipewire-pulse | pulseaudio" xdg-utils)
list(JOIN kepora_recommends ", " kepora_recommends)
set(KEPORA_PACKAGE_RECOMMENDS "${kepora_recommends}" CACHE INTERNAL
    "what the Debian package recommends")

file(WRITE "${kepora_pkg}/conffiles" "/etc/xdg/menus/applications-merged/oru-sorvane.menu\n")

set(KEPORA_PACKAGE_MAINTAINER "Oru Sorvane <kepora@oru-sorvane.example>" CACHE STRING
    "the Maintainer of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kepora)
set(CPACK_PACKAGE_VENDOR "Oru Sorvane")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "telephone answering attendant for the Linux desktop")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kepora watches SIP telephone lines, answers by an answer mode and a ring
rule, plays the current greeting, acts on the caller's keys through the
greeting's key menu and records messages with a call log. The owner can
call in with a password, have new messages forwarded by a call or mailed.
It runs with a window and a tray icon on the desktop, or headless.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KEPORA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON) # added to CPACK_DEBIAN_PACKAGE_DEPENDS
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${KEPORA_PACKAGE_DEPENDS}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "${KEPORA_PACKAGE_RECOMMENDS}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${kepora_pkg}/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Installed under DESTDIR with the real prefix, so that the install step
# writes /usr into the launcher and the entries, and the menu file's
# absolute place (/etc/xdg) lands in the package too.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
