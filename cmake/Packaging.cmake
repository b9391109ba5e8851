# Installs what a Linux desktop expects next to the plug-ins and programs (a desktop entry, icons,
# manual pages, factory presets, the documentation) and describes the Debian package that CPack
# builds from the build folder: cpack -G DEB

# Plug-in bundles hold only libraries and data, which hosts load and nothing executes: no file in
# them needs the executable bit. Stripping (cmake --install --strip, or CPack) reaches them too,
# as the framework builds them outside install(TARGETS).
function(quarn_install_bundle bundle destination)
    install(DIRECTORY "${bundle}" DESTINATION "${destination}"
            FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    get_filename_component(name "${bundle}" NAME)
    quarn_strip_installed("${destination}/${name}" "*.so" --strip-unneeded)
endfunction()

# Strips the installed files matching a pattern under a folder relative to the prefix or absolute,
# as Debian strips them, when the install asks for it.
function(quarn_strip_installed location pattern)
    if(NOT CMAKE_STRIP)
        return()
    endif()
    list(JOIN ARGN " " options)
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            set(location \"${location}\")
            if(NOT IS_ABSOLUTE \"\${location}\")
                set(location \"\${CMAKE_INSTALL_PREFIX}/\${location}\")
            endif()
            if(IS_DIRECTORY \"\$ENV{DESTDIR}\${location}\")
                file(GLOB_RECURSE objects \"\$ENV{DESTDIR}\${location}/${pattern}\")
            else()
                set(objects \"\$ENV{DESTDIR}\${location}\")
            endif()
            foreach(object IN LISTS objects)
                execute_process(COMMAND \"${CMAKE_STRIP}\" ${options}
                                        --remove-section=.comment --remove-section=.note
                                        \"\${object}\" RESULT_VARIABLE failed)
                if(failed)
                    message(FATAL_ERROR \"cannot strip \${object}\")
                endif()
            endforeach()
        endif()")
endfunction()

# A sanitized build is for tests only; nothing of it is packaged.
if(QUARN_SANITIZE)
    return()
endif()

set(QUARN_PACKAGE_NAME tessoly-quarn)
set(QUARN_APP_ID com.tessoly.quarn) # the bundle identifier: names the desktop entry and icon
set(packaging "${PROJECT_SOURCE_DIR}/packaging")
set(staged "${PROJECT_BINARY_DIR}/packaging")
set(docDir "share/doc/${QUARN_PACKAGE_NAME}")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${packaging}/changelog" "${packaging}/tessoly-quarn.1")

# The changelog's latest entry names the release: its version must be the project's, and its
# maintainer and date are the package's.
file(STRINGS "${packaging}/changelog" changelog)
list(GET changelog 0 latest)
if(NOT latest MATCHES "^${QUARN_PACKAGE_NAME} \\(([^)]+)\\) ")
    message(FATAL_ERROR "packaging/changelog must start with an entry for ${QUARN_PACKAGE_NAME}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "packaging/changelog's latest entry is for ${CMAKE_MATCH_1}, the project "
                        "is ${PROJECT_VERSION}: add an entry for it")
endif()
foreach(line IN LISTS changelog)
    if(line MATCHES "^ -- (.+ <[^>]+>)  (.+)$")
        set(QUARN_PACKAGE_MAINTAINER "${CMAKE_MATCH_1}")
        set(releaseDate "${CMAKE_MATCH_2}")
        break()
    endif()
endforeach()
if(NOT QUARN_PACKAGE_MAINTAINER)
    message(FATAL_ERROR "packaging/changelog's latest entry has no ' -- Name <address>  date' line")
endif()
# Manual pages carry the release's date, not the build's, so a rebuild gives the same bytes.
execute_process(COMMAND date -u -d "${releaseDate}" "+%s;%B %Y"
                OUTPUT_VARIABLE release OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "packaging/changelog: cannot read the date '${releaseDate}'")
endif()
list(GET release 0 releaseEpoch)
list(GET release 1 QUARN_MAN_DATE)

set(generated)

# Manual pages: the app's is written in roff; the renderer's is made from its --help.
configure_file("${packaging}/tessoly-quarn.1" "${staged}/man/tessoly-quarn.1" @ONLY)
find_program(HELP2MAN help2man)
if(HELP2MAN)
    # A cross build's renderer runs under the emulator, which the script puts before it.
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
    add_custom_command(OUTPUT "${staged}/man/quarn-render.1"
        COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${releaseEpoch}
                QUARN_RENDER=$<TARGET_FILE:quarn-render> "QUARN_EMULATOR=${emulator}"
                "${HELP2MAN}" --no-info --version-string "quarn-render ${PROJECT_VERSION}"
                --include "${packaging}/quarn-render.h2m" --output "${staged}/man/quarn-render.1"
                "${packaging}/help2man-render.sh"
        DEPENDS quarn-render "${packaging}/quarn-render.h2m" "${packaging}/help2man-render.sh"
        COMMENT "Writing the manual page of quarn-render"
        VERBATIM)
    set(pages tessoly-quarn quarn-render)
else()
    message(WARNING "help2man not found: quarn-render's manual page is neither built nor "
                    "installed")
    set(pages tessoly-quarn)
endif()

# Compressed as Debian has them, with no name or time stamp inside.
function(quarn_gzip source target)
    add_custom_command(OUTPUT "${target}"
        COMMAND gzip -9nc "${source}" > "${target}"
        DEPENDS "${source}"
        VERBATIM)
endfunction()
foreach(page IN LISTS pages)
    quarn_gzip("${staged}/man/${page}.1" "${staged}/man/${page}.1.gz")
    list(APPEND generated "${staged}/man/${page}.1.gz")
    install(FILES "${staged}/man/${page}.1.gz" DESTINATION share/man/man1)
endforeach()

# Factory presets: the core's table (source/core/Presets.h) as state files for the app's "Load a
# saved state...", written afresh so that a preset taken out of the table goes too.
add_custom_command(OUTPUT "${staged}/presets.stamp"
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${staged}/presets"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${staged}/presets"
    COMMAND make-presets "${staged}/presets"
    COMMAND ${CMAKE_COMMAND} -E touch "${staged}/presets.stamp"
    DEPENDS make-presets
    COMMENT "Writing the factory presets"
    VERBATIM)
list(APPEND generated "${staged}/presets.stamp")
install(DIRECTORY "${staged}/presets/" DESTINATION share/${QUARN_PACKAGE_NAME}/presets
        FILES_MATCHING PATTERN "*.state")

quarn_gzip("${packaging}/changelog" "${staged}/changelog.gz")
list(APPEND generated "${staged}/changelog.gz")
add_custom_target(quarn_packaging_files ALL DEPENDS ${generated})

install(FILES "${packaging}/${QUARN_APP_ID}.desktop" DESTINATION share/applications)
foreach(size 16 32 48 64 128 256)
    install(FILES "${packaging}/icons/${size}.png"
            DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${QUARN_APP_ID}.png)
endforeach()
install(FILES "${packaging}/icons/scalable.svg" DESTINATION share/icons/hicolor/scalable/apps
        RENAME ${QUARN_APP_ID}.svg)

# The README and the guide with the pictures they show; the license is named in the copyright
# file, whose full text Debian keeps in /usr/share/common-licenses/GPL-3.
install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${packaging}/copyright" "${staged}/changelog.gz" DESTINATION ${docDir})
install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs/" DESTINATION ${docDir}/docs FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

set(CPACK_PACKAGE_NAME ${QUARN_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR Tessoly)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QUARN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL https://tessoly.com)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rhythmic level, balance and filter modulation effect")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
# A build folder configured for a per-user install would put files outside /usr.
set(CPACK_ERROR_ON_ABSOLUTE_INSTALL_DESTINATION ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# CPack names the build machine's architecture; a cross build's package is the target's.
if(CMAKE_CROSSCOMPILING)
    execute_process(COMMAND dpkg-architecture -t "${CMAKE_LIBRARY_ARCHITECTURE}" -qDEB_HOST_ARCH
                    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(failed OR NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
        message(FATAL_ERROR "dpkg-architecture (dpkg-dev) names no Debian architecture for "
                            "'${CMAKE_LIBRARY_ARCHITECTURE}'")
    endif()
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The framework opens the X11 libraries at run time, which dpkg-shlibdeps cannot see; JACK too,
# but the app runs on ALSA without it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libx11-6, libxext6, libxrandr2, libxinerama1, libxcursor1, libxrender1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack0, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2, ardour | carla | lv2-host")
# The summary above is the synopsis; this is the long description below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tessoly QUARN moves the level, the stereo balance and the cutoff of a
low-pass filter of a signal at once, with one cyclic shape of six (PUMP,
SINE, SQUARE, GATE, TRANCE, S&H). The cycle lasts a note value from one bar
to a thirty-second, follows the host's tempo and position or runs free, and
MIX blends the result with the dry signal.

This package holds the LV2 and VST3 plug-ins, the standalone application
for ALSA and JACK, the offline renderer quarn-render and factory presets.")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
