#!/usr/bin/env bash
# The bash completion of the programs, completed word by word as bash does
# it: each case is a command line whose last word is being completed, and
# the words the completion offers for it.
#
# Then the completion is held against the tools' option table, which
# TABLE_PROGRAM writes: each tool's options, in order and with the kind of
# their values, are the table's, and an option of each kind completes as its
# kind does.
#
#   check_completion.sh COMPLETION_FILE TABLE_PROGRAM
set -u
source "$1"
table_program=$2

failures=0
check() {
    local expected=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _scheduler_programs "$1"
    local offered="${COMPREPLY[*]}"
    if [ "$offered" != "$expected" ]; then
        echo "completing '$*': offered '$offered', expected '$expected'"
        failures=$((failures + 1))
    fi
}

check "0 1 2" scheduler ""
check "" scheduler 1 ""
check "--processors" scheduler-plan --p
check "--svg" scheduler-plan 5 --s
check "0 1 2" scheduler-plan --run ""
check "1 10 11 12 13 14 15 16" scheduler-plan --processors 1
check "--quiet" scheduler-plan --q
check "--jobs --joblog" scheduler-plan --j
check "--joblog" scheduler-plan --jobl
check "--trace" scheduler-plan --joblog run.csv --tr
check "--contain --contain=required" scheduler-plan --jobs jobs --run 1 --con
check "" scheduler-plan 5 ""
check "0 1 2" scheduler-cluster ""
check "0 1 2" scheduler-cluster --rerun-lost ""
check "" scheduler-cluster 1 ""
check "--rerun-lost --resume --results --retries" scheduler-cluster --r
check "--jobs --joblog" scheduler-cluster --jo
check "--retries" scheduler-cluster --ret
check "" scheduler-cluster --retries ""
check "0 1 2" scheduler-cluster --retries 2 ""
check "--halt --help" scheduler-cluster --h
check "--timeout --tag" scheduler-cluster --t
check "0 1 2" scheduler-cluster --line-buffer ""
check "now,fail=1 now,success=1" scheduler-cluster --halt n
check "0 1 2" scheduler-cluster --halt now,fail=1 ""
check "--results --resume --resume-failed" scheduler-batch --res
check "0 1 2" scheduler-batch --verbose ""
check "--contain --contain=required" scheduler-batch --cont
check "required preferred" scheduler-batch --contain =
check "required" scheduler-batch --contain = r
check "0 1 2" scheduler-batch --contain = required ""
check "0 1 2" scheduler-batch --resume log.csv ""
check "--prefer-history" scheduler-batch --history log.csv --pre
check "--halt" scheduler-batch --ha
check "now,fail=1 now,success=1" scheduler-batch --halt n
check "0 1 2" scheduler-batch --halt soon,fail=1 --retries 2 ""
check "--quiet" scheduler-batch --q
check "--no-shell --no-status --no-backfill" scheduler-batch --no
check "" scheduler-batch --cpus ""
check "0 1 2" scheduler-batch --cpus 4 ""
check "--ungroup" scheduler-batch --un
check "--retries" scheduler-plan --jobs jobs --run 0 --ret
check "::: ::::" scheduler-batch 0 gzip :
check "--resume --resume-failed" scheduler-batch --resume
check "--learn" scheduler-batch --lea
check "0 1 2" scheduler-batch --learn times.csv ""

# A file name where a file belongs.
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
touch "$folder/chart.svg"
check "$folder/chart.svg" scheduler-plan --svg "$folder/ch"
check "$folder/chart.svg" scheduler-plan --joblog "$folder/ch"
check "$folder/chart.svg" scheduler-plan --trace "$folder/ch"
check "$folder/chart.svg" scheduler-batch 1 "$folder/ch"
check "$folder/chart.svg" scheduler-batch 1 gzip :::: "$folder/ch"

# The table, tool by tool: the options with two dashes, each NAME:KIND.
for tool in scheduler-batch scheduler-plan scheduler-cluster; do
    declared=$("$table_program" | awk -v tool="$tool" '$1 == tool && $2 ~ /^--/ { printf "%s%s:%s", sep, $2, $3; sep = " " }')
    if [ -z "$declared" ]; then continue; fi
    completed=$(echo $(_scheduler_table "$tool"))
    if [ "$completed" != "$declared" ]; then
        echo "$tool: the completion's options are '$completed', the table's '$declared'"
        failures=$((failures + 1))
    fi
done

# Each option completes as its kind does: a file, a folder, no schedule
# type where its value belongs, and the schedule type after its value for
# the tools whose first operand it is.
mkdir "$folder/docs"
touch "$folder/data.txt"
while read -r tool name kind _placeholder; do
    [[ $name == --* ]] || continue
    value=""
    case $kind in
        file)
            check "$folder/chart.svg" "$tool" "$name" "$folder/ch"
            value=x
            ;;
        folder)
            check "$folder/docs" "$tool" "$name" "$folder/d"
            value=x
            ;;
        halt)
            check "now,fail=1 now,success=1" "$tool" "$name" n
            value=now,fail=1
            ;;
        number | timeout)
            # Numbers, if anything: never a file, nor an option.
            COMP_WORDS=("$tool" "$name" "")
            COMP_CWORD=2
            COMPREPLY=()
            _scheduler_programs "$tool"
            if [[ ! "${COMPREPLY[*]}" =~ ^[0-9\ ]*$ ]]; then
                echo "completing '$tool $name ': offered '${COMPREPLY[*]}', expected numbers or nothing"
                failures=$((failures + 1))
            fi
            value=1
            ;;
        contain)
            check "required preferred" "$tool" "$name" =
            ;;
    esac
    if [[ $tool != scheduler-plan ]]; then
        if [ -n "$value" ]; then
            check "0 1 2" "$tool" "$name" "$value" ""
        else
            check "0 1 2" "$tool" "$name" ""
        fi
    fi
done < <("$table_program")

if [ "$failures" -ne 0 ]; then
    echo "$failures completion cases failed"
    exit 1
fi
echo "every completion case passed"
