#!/bin/sh
# What reading a joblog of many rows adds before the first job starts:
# scheduler-batch on a list of ROWS jobs, plain, with --history of a joblog
# of ROWS rows, and with --resume of one whose rows have all but job 1
# ended well. Job 1 writes the time it starts; the time from the tool's
# start to it is printed, the best of RUNS runs. The batch is ended by its
# pid once job 1 has started, since only the time before it counts.
#
#     bench/joblog_start.sh BUILD_FOLDER [ROWS] [RUNS]
set -eu
build=$1
rows=${2:-100000}
runs=${3:-5}
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
python3 - "$folder" "$rows" <<'PY'
import sys
folder, rows = sys.argv[1], int(sys.argv[2])
header = "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason\n"
with open(folder + "/jobs", "w") as jobs, open(folder + "/history", "w") as history, \
        open(folder + "/resume", "w") as resume:
    history.write(header)
    resume.write(header)
    for n in range(1, rows + 1):
        command = "date +%%s.%%N > %s/first" % folder if n == 1 else "sleep 60 # job %d, \"quoted\"" % n
        jobs.write("- %s\n" % command)
        quoted = '"' + command.replace('"', '""') + '"'
        history.write("%d,-,0,0.000,%d.250,0,,%s,\n" % (n, n % 600, quoted))
        if n > 1:
            resume.write("%d,-,0,0.000,%d.250,0,,%s,\n" % (n, n % 600, quoted))
PY
measure() {
    best=""
    i=0
    while [ "$i" -lt "$runs" ]; do
        rm -f "$folder/first" "$folder/log"
        cp "$folder/resume" "$folder/resume.run"
        began=$(date +%s.%N)
        "$build/scheduler-batch" "$@" 0 "$folder/jobs" > /dev/null 2>&1 &
        pid=$!
        while [ ! -s "$folder/first" ]; do sleep 0.01; done
        kill -TERM "$pid" 2>/dev/null || true
        { wait "$pid"; } 2>/dev/null || true
        took=$(echo "$(cat "$folder/first") - $began" | bc)
        if [ -z "$best" ] || [ "$(echo "$took < $best" | bc)" -eq 1 ]; then best=$took; fi
        i=$((i + 1))
    done
    printf '%-28s %.3f s\n' "$label" "$best"
}
label="plain" measure
label="--history ($rows rows)" measure --history "$folder/history"
label="--resume ($rows rows)" measure --resume "$folder/resume.run"
