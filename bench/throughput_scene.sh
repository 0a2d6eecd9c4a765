# The benchmark scenes, sourced by the benchmark scripts. In both, each voice
# loops its own one-second buzz with its reverb.
#   throughput_scene VOICES SECONDS [OUTPUT]   (OUTPUT: stereo or 5.1; default stereo)
# the voices held still on a grid round the listener;
#   headphone_scene VOICES SECONDS
# the same voices on a circle of 5 units round the listener that turns once a
# second (each voice a new position every quantum), as OpenAL Soft's peer
# plays it (bench/openal_peer.cpp).
scene_voices() {  # VOICES SECONDS OUTPUT grid|circle
  echo "output 48000 $3"
  echo "duration $2"
  i=0
  while [ $i -lt "$1" ]; do
    echo "sound s$i length 1 rate 22050 tone $((110 + i * 7)) 0.2 noise 0.05 seed $((i + 1))"
    echo "voice v$i s$i"
    echo "at 0 v$i loop 0"
    if [ "$4" = circle ]; then
      echo "at 0 v$i orbit 0 0 0 5 1 $((i * 360 / $1))"
    else
      echo "at 0 v$i position $((i % 8 - 4)) 0 $((i / 8 - 3))"
    fi
    echo "at 0 v$i start"
    i=$((i + 1))
  done
}
throughput_scene() { scene_voices "$1" "$2" "${3:-stereo}" grid; }
headphone_scene() { scene_voices "$1" "$2" stereo circle; }
