# Sourced by build.sh and test-windows.sh: one headless run of the bundled demo, read back
# through the runner's automation.
#
# demo_headless DEMO_RUN DEMO_OUT USER_DIR RUNNER [ARG...] starts RUNNER with the arguments and
# --headless --user-dir USER_DIR --automation-dir USER_DIR/Automation, with a fresh user folder
# that holds the demo's symbol map (from DEMO_OUT, the demo's build folder) and the log file on,
# so the report hooks write what the demo reports to Logs/orvex.log. Cheats on leave the
# menu-return address without its stop hook: the demo then rests there, and the automation reads
# its results (read_memory) and stops the run. The results area is left in
# USER_DIR/Automation/results.bin; DEMO_RUN (demo-run --results) says when it is done.
# Returns 0 when the runner exited 0 with the demo's results.
demo_headless() {
  local demo_run="$1" demo_out="$2" user_dir="$3"
  shift 3
  local auto="$user_dir/Automation"
  rm -rf "$user_dir"
  mkdir -p "$user_dir/Config" "$user_dir/Maps" "$auto/commands"
  cp "$demo_out/DKVN35.map" "$user_dir/Maps/DKVN35.map"
  printf '[Options]\nWriteToFile = True\nWriteToConsole = False\n[Logs]\nOSREPORT_HLE = True\n' \
    >"$user_dir/Config/Logger.ini"
  printf '[Core]\nEnableCheats = True\n' >"$user_dir/Config/Orvex.ini"
  "$@" --headless --user-dir "$user_dir" --automation-dir "$auto" &
  local runner_pid=$!
  # One command file, moved to processed/ (or failed/) once the runner has run it.
  _demo_automation() {
    local name="$1" text="$2" tries=0
    printf '%b' "$text" >"$auto/$name.part"
    mv "$auto/$name.part" "$auto/commands/$name"
    until [[ -e "$auto/processed/$name" || -e "$auto/failed/$name" ]]; do
      kill -0 "$runner_pid" 2>/dev/null || return 1
      ((++tries <= 6000)) || return 1
      sleep 0.1
    done
    [[ -e "$auto/processed/$name" ]]
  }
  local results="$auto/results.bin" done=0 i
  for ((i = 0; i < 600; ++i)); do
    if _demo_automation "read-$i" "command=read_memory\naddress=0x80002000\nsize=256\npath=results.bin\n" &&
      "$demo_run" --results "$results" >/dev/null; then
      done=1
      break
    fi
    kill -0 "$runner_pid" 2>/dev/null || break
    sleep 0.5
  done
  _demo_automation stop "command=stop\n" || true
  local status=0
  wait "$runner_pid" || status=$?
  if ((status != 0 || !done)); then
    echo "The runner exited $status without the demo's results (done=$done)." >&2
    return 1
  fi
}

# wait_for_runner PID: waits up to 30 s for the runner of that id (a child of the calling
# shell) to end, ends it past that, and leaves its exit status in runner_status.
wait_for_runner() {
  local pid="$1"
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  runner_status=0
  wait "$pid" || runner_status=$?
}

# demo_disc FOLDER COUNT: the demo's disc with its fields file asking for COUNT fields, as the
# game folder FOLDER, packed by the demo's own disc tool (root, host_build and demo_out name the
# source tree, the Linux build and its demo folder).
demo_disc() {
  local folder="$1" count="$2" title
  rm -rf "$folder" "$folder-files"
  cp -r "$root/Data/Demo/files" "$folder-files"
  echo "$count" >"$folder-files/fields.txt"
  title="$(dd if="$demo_out/game/sys/boot.bin" bs=1 skip=32 count=992 2>/dev/null | tr -d '\0')"
  "$host_build/Tools/disc-pack/disc-pack" --dol "$demo_out/main.dol" \
    --apploader "$demo_out/apploader.elf" --files "$folder-files" \
    --id "$(head -c 6 "$demo_out/game/sys/boot.bin")" --title "$title" --folder "$folder" >/dev/null
}
