# Speaker-embedding models for quendira-stimmen and the speaker separation, made at build time by our
# generator (Debian's python3 with python3-onnx and python3-numpy; tools/einrichten.sh installs them).
set(TESTMODELL_PYTHON /usr/bin/python3)
set(TESTMODELL_ORDNER "${CMAKE_BINARY_DIR}/tests/testmodelle")
set(SPRECHER_GENERATOR "${CMAKE_CURRENT_SOURCE_DIR}/testmodelle/make_spk_model.py")

if(EXISTS "${TESTMODELL_PYTHON}")
    # sprecher.onnx: 80 dimensions, level-independent, silence on a direction of its own.
    # sprecher-ohne-sprache.onnx: lacks the "language" metadata, which ends sherpa-onnx's process.
    add_custom_command(
        OUTPUT "${TESTMODELL_ORDNER}/sprecher.onnx" "${TESTMODELL_ORDNER}/sprecher-ohne-sprache.onnx"
        COMMAND "${TESTMODELL_PYTHON}" "${SPRECHER_GENERATOR}" "${TESTMODELL_ORDNER}/sprecher.onnx"
        COMMAND "${TESTMODELL_PYTHON}" "${SPRECHER_GENERATOR}" "${TESTMODELL_ORDNER}/sprecher-ohne-sprache.onnx"
                --ohne language
        DEPENDS "${SPRECHER_GENERATOR}"
        COMMENT "Testmodelle für Sprechereinbettungen"
        VERBATIM)
    add_custom_target(testmodelle_sprecher ALL
        DEPENDS "${TESTMODELL_ORDNER}/sprecher.onnx" "${TESTMODELL_ORDNER}/sprecher-ohne-sprache.onnx")
else()
    message(WARNING "${TESTMODELL_PYTHON} fehlt: keine Testmodelle für Sprechereinbettungen")
endif()
