# The private sound servers with a null sink that audio tests play into.
set(TOVI_PULSE_SERVER_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/pulse-server.sh)
set(TOVI_PIPEWIRE_SERVER_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/pipewire-server.sh)

# ALSA for the tests: only its PulseAudio plugin as "default", towards
# PULSE_SERVER. The system's full configuration makes PortAudio open every
# plugin while it looks for devices; one of them (a52, through libavcodec)
# leaks at load time and is unloaded again, beyond what LeakSanitizer can name.
set(TOVI_TEST_ALSA_CONFIG ${CMAKE_BINARY_DIR}/audio/alsa-pulse.conf)
file(WRITE ${TOVI_TEST_ALSA_CONFIG} "pcm.!default { type pulse }\nctl.!default { type pulse }\n")

# tovi_needs_audio(test [PIPEWIRE]): `test` gets a private PulseAudio server of
# its own (a null sink that rewinds, as hardware sinks do), started before it
# and stopped after it, with PULSE_SERVER pointing at it; so each recording
# holds only its own test's sound. With PIPEWIRE the same program also runs as
# `test.pipewire` on a private PipeWire server, through PipeWire's own ALSA
# plugin, the way most desktops play today.
function(tovi_audio_dir test out)
  set(dir ${CMAKE_BINARY_DIR}/audio/${test})
  # A unix socket path has at most 107 bytes.
  string(LENGTH "${dir}/runtime/pipewire-0.lock" length)
  if(length GREATER 100)
    string(MD5 hash "${CMAKE_BINARY_DIR}")
    string(SUBSTRING "${hash}" 0 10 hash)
    set(dir /tmp/tovi-audio-${hash}/${test})
  endif()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

function(tovi_audio_fixture test script dir)
  add_test(NAME ${test}.audio-start COMMAND bash ${script} start ${dir})
  add_test(NAME ${test}.audio-stop COMMAND bash ${script} stop ${dir})
  set_tests_properties(${test}.audio-start PROPERTIES FIXTURES_SETUP audio-${test} TIMEOUT 300)
  set_tests_properties(${test}.audio-stop PROPERTIES FIXTURES_CLEANUP audio-${test} TIMEOUT 30)
  set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED audio-${test})
  # The server's start and stop carry their test's labels: `ctest -LE audio`
  # starts no server.
  get_test_property(${test} LABELS labels)
  if(labels)
    set_tests_properties(${test}.audio-start ${test}.audio-stop PROPERTIES LABELS "${labels}")
  endif()
  # Real-time output: on a machine busy with other tests the server underruns,
  # stretching and breaking up the recorded sounds. Audio tests run alone.
  set_property(TEST ${test} PROPERTY RUN_SERIAL TRUE)
endfunction()

function(tovi_needs_audio test)
  cmake_parse_arguments(A "PIPEWIRE" "" "" ${ARGN})
  tovi_audio_dir(${test} dir)
  tovi_audio_fixture(${test} ${TOVI_PULSE_SERVER_SCRIPT} ${dir})
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "PULSE_SERVER=unix:${dir}/socket"
                                                        "ALSA_CONFIG_PATH=${TOVI_TEST_ALSA_CONFIG}"
                                                        "TOVI_TEST_AUDIO_DIR=${dir}")
  if(A_PIPEWIRE)
    set(pw ${test}.pipewire)
    tovi_audio_dir(${pw} pwdir)
    get_test_property(${test} LABELS labels)
    # ThreadSanitizer sees PipeWire's ALSA plugin hand memory between its
    # threads in code built without it; the audio-thread run stays on PulseAudio.
    list(REMOVE_ITEM labels audio-thread)
    add_test(NAME ${pw} COMMAND ${test})
    set_tests_properties(${pw} PROPERTIES TIMEOUT 600 LABELS "${labels}")
    set_property(TEST ${pw} PROPERTY ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;QTEST_FUNCTION_TIMEOUT=120000"
                 "PULSE_SERVER=unix:${pwdir}/socket" "ALSA_CONFIG_PATH=${pwdir}/alsa.conf"
                 "PIPEWIRE_RUNTIME_DIR=${pwdir}/runtime" "PIPEWIRE_CONFIG_DIR=${pwdir}/conf"
                 "LD_LIBRARY_PATH=${pwdir}/lib" "SPA_PLUGIN_DIR=${pwdir}/lib/spa-0.2"
                 "PIPEWIRE_MODULE_DIR=${pwdir}/lib/pipewire-0.3" "TOVI_TEST_AUDIO_DIR=${pwdir}"
                 # PipeWire's plugins leak at load time and are unloaded again,
                 # beyond what LeakSanitizer can name; the same program looks
                 # for leaks on the PulseAudio route.
                 "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0")
    tovi_audio_fixture(${pw} ${TOVI_PIPEWIRE_SERVER_SCRIPT} ${pwdir})
  endif()
endfunction()
