# kepora_images(TARGET)
#
# The program's pictures: every assets/images/<number>.svg is rendered to a
# PNG with alpha (rsvg-convert, librsvg2-bin) at the size the program draws
# it, and the PNGs are compiled into TARGET as Qt resources under
# ":/images/<number>.png". Nothing binary is kept in the source tree.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)

function(kepora_images target)
    set(src "${PROJECT_SOURCE_DIR}/assets/images")
    set(out "${CMAKE_CURRENT_BINARY_DIR}/images")
    file(MAKE_DIRECTORY "${out}")
    # number and pixel size; every button image is 16 x 16
    set(sizes 50:32 51:16 241:256)
    foreach(b 60 61 64 65 66 67 73 76 83 84 244 246)
        list(APPEND sizes ${b}:16)
    endforeach()
    set(pngs)
    foreach(entry ${sizes})
        string(REPLACE ":" ";" parts "${entry}")
        list(GET parts 0 number)
        list(GET parts 1 px)
        set(png "${out}/${number}.png")
        add_custom_command(OUTPUT "${png}"
            COMMAND "${RSVG_CONVERT}" -w ${px} -h ${px} -f png -o "${png}" "${src}/${number}.svg"
            DEPENDS "${src}/${number}.svg"
            COMMENT "Rendering picture ${number}"
            VERBATIM)
        list(APPEND pngs "${png}")
    endforeach()
    qt_add_resources(${target} kepora_images PREFIX "/images" BASE "${out}" FILES ${pngs})
endfunction()
