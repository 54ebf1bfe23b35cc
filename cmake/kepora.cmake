# kepora_library(NAME DIR [DEPS target...])
#
# One library target per source folder. The folder's .cpp files (not those of
# its subfolders, which are targets of their own) are its sources. Its headers
# are reached as "DIR/header.h" through a staging folder that holds only this
# folder's headers (not those of its subfolders), so a target sees the headers
# of the targets it links and no others: a wrong include fails to build.
function(kepora_library name dir)
    cmake_parse_arguments(K "" "" "DEPS" ${ARGN})
    set(src "${PROJECT_SOURCE_DIR}/src/${dir}")
    set(stage "${PROJECT_BINARY_DIR}/include/${name}")
    # Each header of the folder is linked on its own: a link to the whole
    # folder would also show its subfolders, which are other targets.
    set(staged "${stage}/${dir}")
    if(IS_SYMLINK "${staged}")
        file(REMOVE "${staged}") # left by an older build tree
    endif()
    file(MAKE_DIRECTORY "${staged}")
    file(GLOB headers CONFIGURE_DEPENDS "${src}/*.h")
    foreach(h ${headers})
        get_filename_component(hname "${h}" NAME)
        if(NOT EXISTS "${staged}/${hname}")
            file(CREATE_LINK "${h}" "${staged}/${hname}" SYMBOLIC)
        endif()
    endforeach()
    file(GLOB srcs CONFIGURE_DEPENDS "${src}/*.cpp")
    if(srcs)
        add_library(${name} STATIC ${srcs})
        target_include_directories(${name} PUBLIC "${stage}")
        target_link_libraries(${name} PUBLIC ${K_DEPS})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE "${stage}")
        target_link_libraries(${name} INTERFACE ${K_DEPS})
    endif()
endfunction()

# kepora_tests(DIR [DEPS target...])
#
# The tests of one source folder: tests/DIR/*.cpp built into one GoogleTest
# program, each test registered with CTest. Nothing is made while the folder
# holds no test yet.
function(kepora_tests dir)
    cmake_parse_arguments(K "" "" "DEPS;LABELS" ${ARGN})
    file(GLOB srcs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${dir}/*.cpp")
    if(NOT srcs)
        return()
    endif()
    string(REPLACE "/" "_" name "test_${dir}")
    add_executable(${name} ${srcs})
    target_link_libraries(${name} PRIVATE ${K_DEPS} testsupport GTest::gmock GTest::gtest_main)
    set(labels unit)
    if(K_LABELS)
        set(labels ${K_LABELS})
    endif()
    gtest_discover_tests(${name}
        WORKING_DIRECTORY "${PROJECT_BINARY_DIR}"
        PROPERTIES LABELS "${labels}"
        DISCOVERY_TIMEOUT 60)
endfunction()
