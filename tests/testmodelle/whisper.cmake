# Small ggml models for real whisper-cli runs in tests, made at build time by our generators.
# whisper-hallo.bin "transcribes" " Hallo Welt." in every 30 s window, whatever the audio;
# whisper-roh.bin emits a tab raw in whisper-cli's JSON and a UTF-8 character cut between two tokens
# (which whisper-cli glues into one token again); whisper-kaputt.bin emits one word for each fault
# whisper-cli leaves in its JSON: raw control bytes, invalid UTF-8 bytes, escaped quotes, and a
# character begun before the closing timestamp (which whisper-cli glues onto that token);
# vad.bin is a Silero-shaped voice-activity model whose speech probability follows loudness.
set(WHISPER_GENERATOR "${CMAKE_CURRENT_SOURCE_DIR}/testmodelle/make_whisper_model.py")
set(VAD_GENERATOR "${CMAKE_CURRENT_SOURCE_DIR}/testmodelle/make_vad_model.py")
set(WAV_GENERATOR "${CMAKE_CURRENT_SOURCE_DIR}/testmodelle/make_wav.py")
set(WHISPER_TESTMODELLE
    "${CMAKE_BINARY_DIR}/tests/testmodelle/whisper-hallo.bin"
    "${CMAKE_BINARY_DIR}/tests/testmodelle/whisper-roh.bin"
    "${CMAKE_BINARY_DIR}/tests/testmodelle/whisper-kaputt.bin"
    "${CMAKE_BINARY_DIR}/tests/testmodelle/vad.bin")

if(EXISTS /usr/bin/python3)
    add_custom_command(
        OUTPUT ${WHISPER_TESTMODELLE}
        COMMAND /usr/bin/python3 "${WHISPER_GENERATOR}" "${CMAKE_BINARY_DIR}/tests/testmodelle/whisper-hallo.bin"
                --multilingual --script " Hallo Welt." --t-start 0.2 --t-end 1.6
        COMMAND /usr/bin/python3 "${WHISPER_GENERATOR}" "${CMAKE_BINARY_DIR}/tests/testmodelle/whisper-roh.bin"
                --multilingual --script " Tab\\there \\xc3|\\xa4ndern."
        COMMAND /usr/bin/python3 "${WHISPER_GENERATOR}" "${CMAKE_BINARY_DIR}/tests/testmodelle/whisper-kaputt.bin"
                --multilingual --t-end 4.0
                --script " a\\x01b Zeile\\nzwei \\x1fc\\x7f kaputt\\xff \\xc0\\x80x \\x80allein gut \\xf0\\x9f|\\x98|\\x80 5\\xe2\\x82|\\xac. \"zitat\" a\\\\b Ende Schluss\\xc3"
        COMMAND /usr/bin/python3 "${VAD_GENERATOR}" "${CMAKE_BINARY_DIR}/tests/testmodelle/vad.bin"
        DEPENDS "${WHISPER_GENERATOR}" "${VAD_GENERATOR}"
        COMMENT "Testmodelle für whisper-cli"
        VERBATIM)
    add_custom_target(testmodelle_whisper ALL DEPENDS ${WHISPER_TESTMODELLE})
else()
    message(WARNING "/usr/bin/python3 fehlt: keine Testmodelle für whisper-cli")
endif()
