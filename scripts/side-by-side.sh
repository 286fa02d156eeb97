# shellcheck shell=bash
# Sourced by scripts/test-all and scripts/cross/ci.sh: runs legs of the test
# line side by side, each in a session of its own with its own log.
#
#   side_by_side LOG_DIR NAME...
#
# A leg NAME runs as the command in the array side_by_side_command with
# NAME as its last argument (the caller's own script, started again for one
# leg: paths stay words of their own). At most SEQBENCH_LEGS legs run at once: by default as many
# as there are processors, and no more than the memory allows at 2 GiB a
# leg beside the 4 GiB kept for the rest of the machine (the test files a
# leg makes on /dev/shm are bounded apart, by tests/room.py). Legs start in
# the order given: put the longest first. Each leg's start, end, status
# and time are said on standard error; when every leg has ended, the log of
# each one that failed is printed whole, and the status is 1 if any failed.
# An interrupt stops every leg, each with its whole session.

# shellcheck disable=SC2154  # side_by_side_command: set by the script that sources this
side_by_side() {
    local log_dir=$1
    shift
    mkdir -p "$log_dir"
    local cores memory_kib bound
    cores=$(nproc 2>/dev/null || echo 2)
    memory_kib=$(awk '/^MemTotal:/ { print $2 }' /proc/meminfo 2>/dev/null || echo 0)
    bound=$(( (memory_kib / 1048576 - 4) / 2 ))
    ((bound <= cores)) || bound=$cores
    ((bound >= 1)) || bound=1
    bound=${SEQBENCH_LEGS:-$bound}
    echo "side-by-side: $# legs, at most $bound at once; logs in $log_dir" >&2

    local -A started_at=() name_of=()
    local -a failed=() queue=("$@")
    local name pid status running=0
    # shellcheck disable=SC2317  # called by the trap
    stop_legs() {
        local p
        for p in "${!name_of[@]}"; do kill -TERM -- "-$p" 2>/dev/null || true; done
        wait 2>/dev/null || true
    }
    trap 'stop_legs; exit 130' INT
    trap 'stop_legs; exit 143' TERM
    while ((${#queue[@]} > 0 || running > 0)); do
        while ((${#queue[@]} > 0 && running < bound)); do
            name=${queue[0]}
            queue=("${queue[@]:1}")
            # Not a leader of its process group, the job becomes one of a
            # session of its own without a fork: $! is the session's.
            setsid "${side_by_side_command[@]}" "$name" </dev/null >"$log_dir/$name.log" 2>&1 &
            pid=$!
            name_of[$pid]=$name
            started_at[$name]=$SECONDS
            running=$((running + 1))
            echo "side-by-side: $name: started ($log_dir/$name.log)" >&2
        done
        status=0
        wait -n -p pid "${!name_of[@]}" || status=$?
        [[ -n ${pid:-} && -n ${name_of[$pid]:-} ]] || continue
        name=${name_of[$pid]}
        unset "name_of[$pid]"
        running=$((running - 1))
        if ((status == 0)); then
            echo "side-by-side: $name: passed in $((SECONDS - started_at[$name])) s" >&2
        else
            echo "side-by-side: $name: FAILED with status $status in $((SECONDS - started_at[$name])) s" >&2
            failed+=("$name")
        fi
    done
    trap - INT TERM
    for name in "${failed[@]}"; do
        echo "side-by-side: ===== the log of $name ($log_dir/$name.log) =====" >&2
        cat "$log_dir/$name.log" >&2
    done
    if ((${#failed[@]} > 0)); then
        echo "side-by-side: failed: ${failed[*]}" >&2
        return 1
    fi
    echo "side-by-side: every leg passed" >&2
}
