set w to workspace 1 of document 1
set r to render w as type WAV from 1.0 to 2.0 with retain tail
save r in "/tmp/x.wav"
remove audio from channel 1 of layer 1 of w from 0.5 to 1.0
generate waveform "Sine" frequency 440 level -6 sample rate 48000 channels 2 length 1 to document 1
with timeout of 5 seconds
  flatten layer 1 of w
end timeout
