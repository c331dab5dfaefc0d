# The build number of the about window and the Debian package: the time of the commit the source
# comes from, in UTC as YYYYMMDDHHMMSS. It rises with every later commit and is the same for a
# full clone, a shallow one (which knows one commit and would count 1) and an exported archive
# without git (which carries the time in auslieferung/stand, filled in by `git archive`).
# A release may set QUENDIRA_BUILD instead.
#
# As a script, prints the number for a source folder:
#   cmake -DQUELLE=FOLDER -P auslieferung/Fassung.cmake
function(quendira_build_nummer quelle ergebnis)
    set(zeit "")
    find_package(Git QUIET)
    if(GIT_FOUND AND EXISTS "${quelle}/.git")
        execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
            WORKING_DIRECTORY "${quelle}" OUTPUT_VARIABLE zeit
            OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_ergebnis)
        if(NOT git_ergebnis EQUAL 0)
            set(zeit "")
        endif()
    endif()
    if(zeit STREQUAL "" AND EXISTS "${quelle}/auslieferung/stand")
        file(STRINGS "${quelle}/auslieferung/stand" zeit LIMIT_COUNT 1)
    endif()
    if(NOT zeit MATCHES "^[0-9]+$")
        if(QUENDIRA_BUILD STREQUAL "")
            message(FATAL_ERROR "Die Zeit des Stands ist unbekannt (weder git noch ein mit git archive "
                "gemachtes Archiv): QUENDIRA_BUILD setzen")
        endif()
        string(TIMESTAMP zeit "%s" UTC)
    endif()
    # string(TIMESTAMP) reads SOURCE_DATE_EPOCH in place of the clock.
    set(vorher "$ENV{SOURCE_DATE_EPOCH}")
    set(ENV{SOURCE_DATE_EPOCH} "${zeit}")
    string(TIMESTAMP nummer "%Y%m%d%H%M%S" UTC)
    string(TIMESTAMP tag "%Y-%m-%d" UTC)
    string(TIMESTAMP changelog "%a, %d %b %Y %H:%M:%S +0000" UTC)
    set(ENV{SOURCE_DATE_EPOCH} "${vorher}")
    set(${ergebnis} "${nummer}" PARENT_SCOPE)
    set(${ergebnis}_TAG "${tag}" PARENT_SCOPE)
    set(${ergebnis}_CHANGELOG "${changelog}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND QUELLE)
    quendira_build_nummer("${QUELLE}" nummer)
    message("${nummer}")
endif()
