# The readers of the service's answers under libFuzzer. clang++ builds it apart from the rest
# (the project itself may be built with another compiler); CTest runs it for a bounded time.
find_program(QUENDIRA_CLANGXX NAMES clang++ clang++-14)
option(QUENDIRA_FUZZ "Build the fuzz targets with clang++ and run them briefly from CTest" ON)
if(QUENDIRA_FUZZ AND QUENDIRA_CLANGXX)
    set(fuzz_ziel "${CMAKE_BINARY_DIR}/tests/fuzz/dienstsaetze")
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/tests/fuzz")
    set(fuzz_quellen
        "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/DienstsaetzeFuzz.cpp"
        "${CMAKE_SOURCE_DIR}/src/kit/JsonLesen.cpp"
        "${CMAKE_SOURCE_DIR}/src/kit/JsonStreng.cpp"
        "${CMAKE_SOURCE_DIR}/src/kit/Zeichen.cpp"
        "${CMAKE_SOURCE_DIR}/src/kit/dienst/Dienstdatum.cpp"
        "${CMAKE_SOURCE_DIR}/src/kit/dienst/Ich.cpp"
        "${CMAKE_SOURCE_DIR}/src/kit/dienst/Schnittstelle.cpp"
        "${CMAKE_SOURCE_DIR}/src/kit/dienst/SchnittstelleFortsetzen.cpp"
        "${CMAKE_SOURCE_DIR}/src/kit/dienst/SchnittstellenFehler.cpp"
        "${CMAKE_SOURCE_DIR}/src/kit/dienst/Termin.cpp")
    add_custom_command(OUTPUT "${fuzz_ziel}"
        COMMAND "${QUENDIRA_CLANGXX}" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
                -fno-sanitize-recover=undefined "-I${CMAKE_SOURCE_DIR}/src"
                ${fuzz_quellen} -o "${fuzz_ziel}" -lcurl -lfmt -licuuc -licui18n
        DEPENDS ${fuzz_quellen}
        COMMENT "libFuzzer-Ziel fuzz_dienstsaetze (clang++)"
        VERBATIM)
    add_custom_target(fuzz_dienstsaetze ALL DEPENDS "${fuzz_ziel}")
    set(fuzz_korpus "${CMAKE_BINARY_DIR}/tests/fuzz/dienstsaetze_korpus")
    file(MAKE_DIRECTORY "${fuzz_korpus}")
    add_test(NAME DienstsaetzeFuzz
        COMMAND "${fuzz_ziel}" -max_total_time=20 -rss_limit_mb=2048 -max_len=8192
                "${fuzz_korpus}" "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/dienstsaetze"
        WORKING_DIRECTORY "${fuzz_korpus}")
    set_tests_properties(DienstsaetzeFuzz PROPERTIES LABELS fuzz TIMEOUT 120 COST 100)
endif()
