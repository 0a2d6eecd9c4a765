# quendra-dsp-cost (bench/dsp_cost.cpp): the DSP core's cost, built natively
# with the benchmarks and in the Windows build, where it runs under Wine.
add_executable(quendra-dsp-cost ${PROJECT_SOURCE_DIR}/bench/dsp_cost.cpp ${PROJECT_SOURCE_DIR}/tools/hrtf/ambisonic.cpp)
target_include_directories(quendra-dsp-cost PRIVATE ${PROJECT_SOURCE_DIR}/tools/hrtf)
target_link_libraries(quendra-dsp-cost PRIVATE quendra_dsp)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
  # The prototype's loops (its decoder, the encoding loop here) on the same
  # footing as the core's.
  target_compile_options(quendra-dsp-cost PRIVATE -msse2 -mfpmath=sse -mstackrealign)
endif()
if(QUENDRA_WINDOWS)
  target_link_options(quendra-dsp-cost PRIVATE ${QUENDRA_STATIC_RUNTIME})
endif()
set_target_properties(quendra-dsp-cost PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
