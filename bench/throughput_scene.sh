# The benchmark scenes, sourced by the benchmark scripts. The throughput scene:
#   throughput_scene VOICES SECONDS [OUTPUT]   (OUTPUT: stereo or 5.1; default stereo)
# prints a scene where each voice loops its own one-second buzz with its reverb.
throughput_scene() {
  echo "output 48000 ${3:-stereo}"
  echo "duration $2"
  i=0
  while [ $i -lt "$1" ]; do
    echo "sound s$i length 1 rate 22050 tone $((110 + i * 7)) 0.2 noise 0.05 seed $((i + 1))"
    echo "voice v$i s$i"
    echo "at 0 v$i loop 0"
    echo "at 0 v$i position $((i % 8 - 4)) 0 $((i / 8 - 3))"
    echo "at 0 v$i start"
    i=$((i + 1))
  done
}

# The headphone scene, the same voices on a circle of 5 units round the
# listener that turns once a second (each voice a new position every quantum),
# as OpenAL Soft's peer plays it (bench/openal_peer.cpp):
#   headphone_scene VOICES SECONDS
headphone_scene() {
  echo "output 48000 stereo"
  echo "duration $2"
  i=0
  while [ $i -lt "$1" ]; do
    echo "sound s$i length 1 rate 22050 tone $((110 + i * 7)) 0.2 noise 0.05 seed $((i + 1))"
    echo "voice v$i s$i"
    echo "at 0 v$i loop 0"
    echo "at 0 v$i orbit 0 0 0 5 1 $((i * 360 / $1))"
    echo "at 0 v$i start"
    i=$((i + 1))
  done
}
