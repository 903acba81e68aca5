#!/usr/bin/env bash
# The ThreadSanitizer part of scripts/test, sourced by it (or run alone:
# bash scripts/test_tsan.sh). It builds the module and the tests that use
# an instance from several threads at once (ctest label "threads") with
# -fsanitize=thread in build-tsan, and runs them; any race report fails the
# run. Only reports inside the system's drawing and X libraries are
# suppressed, each for the reason given in tests/tsan.supp.

tsan_part() {
  local dir=build-tsan jobs="${JOBS:-$(nproc)}" start=$SECONDS supp="$PWD/tests/tsan.supp"
  local targets=(editor_threads_test editor_audio_test editor_window_test)
  echo "== Build and test the threaded tests under ThreadSanitizer"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQRV_TSAN=ON -DQRV_SANITIZE=OFF \
    -DQRV_BENCH=OFF -DQRV_VST3=OFF
  cmake --build "$dir" -j"$jobs" --target quorvel-reverb "${targets[@]}"
  # halt_on_error: the first report ends the test process, which fails it.
  (cd "$dir" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 history_size=4 suppressions=$supp${TSAN_OPTIONS:+ $TSAN_OPTIONS}" \
    ctest --output-on-failure --no-tests=error -j"$jobs" -L threads)
  echo "ThreadSanitizer part: $((SECONDS - start)) s"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  cd "$(dirname "$0")/.."
  tsan_part
fi
