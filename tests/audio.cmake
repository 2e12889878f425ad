# The private PulseAudio server with a null sink that audio tests play into.
# tovi_needs_audio(test) gives `test` a server of its own, started before it and
# stopped after it, with PULSE_SERVER pointing at it; so tests run in parallel
# and each recording holds only its own test's sound.
set(TOVI_PULSE_SERVER_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/pulse-server.sh)

# ALSA for the tests: only its PulseAudio plugin as "default", towards
# PULSE_SERVER. The system's full configuration makes PortAudio open every
# plugin while it looks for devices; one of them (a52, through libavcodec)
# leaks at load time and is unloaded again, beyond what LeakSanitizer can name.
set(TOVI_TEST_ALSA_CONFIG ${CMAKE_BINARY_DIR}/audio/alsa-pulse.conf)
file(WRITE ${TOVI_TEST_ALSA_CONFIG} "pcm.!default { type pulse }\nctl.!default { type pulse }\n")

function(tovi_needs_audio test)
  set(dir ${CMAKE_BINARY_DIR}/audio/${test})
  # A unix socket path has at most 107 bytes.
  string(LENGTH "${dir}/socket" length)
  if(length GREATER 100)
    string(MD5 hash "${CMAKE_BINARY_DIR}")
    string(SUBSTRING "${hash}" 0 10 hash)
    set(dir /tmp/tovi-audio-${hash}/${test})
  endif()
  add_test(NAME ${test}.audio-start COMMAND bash ${TOVI_PULSE_SERVER_SCRIPT} start ${dir})
  add_test(NAME ${test}.audio-stop COMMAND bash ${TOVI_PULSE_SERVER_SCRIPT} stop ${dir})
  set_tests_properties(${test}.audio-start PROPERTIES FIXTURES_SETUP audio-${test} TIMEOUT 30)
  set_tests_properties(${test}.audio-stop PROPERTIES FIXTURES_CLEANUP audio-${test} TIMEOUT 30)
  set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED audio-${test})
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "PULSE_SERVER=unix:${dir}/socket"
                                                        "ALSA_CONFIG_PATH=${TOVI_TEST_ALSA_CONFIG}")
  # Real-time output: on a machine busy with other tests the server underruns,
  # stretching and breaking up the recorded sounds. Audio tests run alone.
  set_property(TEST ${test} PROPERTY RUN_SERIAL TRUE)
endfunction()
