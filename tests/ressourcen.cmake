# Read by CTest after the discovered test lists: what the heavy tests take of the machine, so that
# `ctest -j` never runs more threads than there are cores. The real whisper-cli runs its
# voice-activity model on 4 threads whatever its thread count says (its recogniser gets the
# harness's QUENDIRA_TEST_THREADS); on an oversubscribed machine a run of a second becomes many. quendira-stimmen runs with the
# harness's thread count; a whole program with its recorder and encoder comes on top.
set(ECHTER_WHISPER
    "^WhisperEcht\\."
    "^GeraetVerarbeitung\\.MitEchtemWhisper$"
    "^GeraetVerarbeitung\\.EchteHelferAufEinemProzessorOhneAvx2$"
    "^LiveEcht\\."
    "^LiveFrage\\.TestlaufFragtWaehrendDerAufnahmeUndDerDienstAntwortet$"
    "^Geraet\\.NurAufDemGeraet")
# Tests that take half a minute or more even alone; CTest starts the costliest first, so that on a
# fresh clone, without the times of an earlier run, they do not begin at the end of the suite.
set(LANGE
    "^LiveFrage\\.TestlaufFragtWaehrendDerAufnahmeUndDerDienstAntwortet$"
    "^Programm\\.AufnahmeMitGeraetecodeWirdHochgeladenUndGemeldet$"
    "^Ablauf\\.AbsturzWaehrendDerAufnahmeWirdGerettet$"
    "^GeraetVerarbeitung\\.EchteHelferAufEinemProzessorOhneAvx2$")
set(ECHTE_STIMMEN "^Stimmen\\." "^Einbetter\\." "^GeraetTranskription\\." "^GeraetVerarbeitung\\." "^Geraet\\.")

foreach(test IN LISTS kit_tests_TESTS platform_tests_TESTS app_tests_TESTS e2e_tests_TESTS)
    set(prozessoren 1)
    foreach(muster IN LISTS ECHTE_STIMMEN)
        if(test MATCHES "${muster}")
            set(prozessoren 2)
        endif()
    endforeach()
    foreach(muster IN LISTS ECHTER_WHISPER)
        if(test MATCHES "${muster}")
            set(prozessoren 4)
        endif()
    endforeach()
    if(prozessoren GREATER 1)
        set_tests_properties("${test}" PROPERTIES PROCESSORS ${prozessoren})
    endif()
endforeach()
foreach(test IN LISTS kit_tests_TESTS platform_tests_TESTS app_tests_TESTS e2e_tests_TESTS)
    foreach(muster IN LISTS LANGE)
        if(test MATCHES "${muster}")
            set_tests_properties("${test}" PROPERTIES COST 100)
        endif()
    endforeach()
endforeach()
# Bars of the issues: the tests that prove one, also reachable as `ctest -L <bar>`, beside their
# layer's label.
set(BALKEN
    "startfehler|e2e|^Faelle/Startfehler\\."
    "volle-platte|e2e|^VollePlatteProgramm\\."
    "volle-platte|e2e|^Programm\\.StartAufVollerPlatteLaesstKontenUndEinstellungenStehen$"
    "volle-platte|app|^KontenDatei\\.VollePlatte")
foreach(balken IN LISTS BALKEN)
    string(REPLACE "|" ";" teile "${balken}")
    list(GET teile 0 name)
    list(GET teile 1 schicht)
    list(GET teile 2 muster)
    foreach(test IN LISTS ${schicht}_tests_TESTS)
        if(test MATCHES "${muster}")
            set_tests_properties("${test}" PROPERTIES LABELS "${schicht};${name}")
        endif()
    endforeach()
endforeach()
# Tests that load the machine themselves, with a busy loop per CPU in a session of its own: run
# alone, so that neither they nor the tests beside them measure each other's load.
foreach(test IN LISTS e2e_tests_TESTS)
    if(test MATCHES "^Ablauf/AngehaltenesProgramm\\.")
        set_tests_properties("${test}" PROPERTIES RUN_SERIAL TRUE)
    endif()
endforeach()
