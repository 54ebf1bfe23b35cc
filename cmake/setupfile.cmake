# The set-up file, build/orukepora-setup: the program with the product's
# files appended and their sizes at the end (tools/make_setup.sh). Started
# under that name (it contains "setup") it installs Kepora.
set(setup_products
    "${PROJECT_BINARY_DIR}/assets/orukepora.hlp"
    "${PROJECT_BINARY_DIR}/assets/ogmDefault Australian.wav"
    "${PROJECT_BINARY_DIR}/assets/ogmDefault German.wav"
    "${PROJECT_BINARY_DIR}/assets/ogmDefault USA.wav"
    "${PROJECT_BINARY_DIR}/assets/sysTone.wav"
    "${PROJECT_BINARY_DIR}/assets/sysInv.wav"
    "${PROJECT_BINARY_DIR}/assets/sysNMM.wav"
    "${PROJECT_BINARY_DIR}/assets/sysInKey.wav"
    "${PROJECT_BINARY_DIR}/assets/sysTnf.wav"
    "${PROJECT_BINARY_DIR}/assets/sysTnfQu.wav"
    "${PROJECT_BINARY_DIR}/assets/sysTnfRj.wav"
    "${PROJECT_BINARY_DIR}/assets/sysDrop.wav")
add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/orukepora-setup"
    COMMAND bash "${PROJECT_SOURCE_DIR}/tools/make_setup.sh" "${PROJECT_BINARY_DIR}/orukepora-setup"
        $<TARGET_FILE:orukepora> $<TARGET_FILE:orukepora-desktop> ${setup_products}
    DEPENDS "${PROJECT_SOURCE_DIR}/tools/make_setup.sh" orukepora orukepora-desktop assets manual
        ${setup_products}
    COMMENT "Making the set-up file orukepora-setup"
    VERBATIM)
add_custom_target(setupfile ALL DEPENDS "${PROJECT_BINARY_DIR}/orukepora-setup")
