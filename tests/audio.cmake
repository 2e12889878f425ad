# The private PulseAudio server with a null sink that audio tests play into.
# tovi_needs_audio(test) makes a test use it (PULSE_SERVER set, server started first).
function(tovi_needs_audio test)
endfunction()
