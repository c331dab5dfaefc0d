# Sourced by the scripts that run tests or benchmarks on chosen CPUs (tests/unter-last.sh,
# tests/bench/whisper-nebenlast.sh): which CPUs this shell may run on.

# Prints the CPUs this shell may run on, one a line, in order; the kernel writes them as ranges
# ("0-3,8-11").
erlaubteCpus() {
    local teile teil von bis c
    IFS=, read -ra teile <<<"$(awk '/^Cpus_allowed_list/ {print $2}' /proc/self/status)"
    for teil in "${teile[@]}"; do
        von=${teil%-*}
        bis=${teil#*-}
        for ((c = von; c <= bis; c++)); do echo "$c"; done
    done
}
