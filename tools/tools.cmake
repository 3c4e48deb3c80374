# The two command-line tools and the signal synthesis they share with the tests.
add_library(quillon_signal_gen STATIC ${CMAKE_CURRENT_LIST_DIR}/signal_gen.cpp)
target_include_directories(quillon_signal_gen PUBLIC ${CMAKE_SOURCE_DIR})

# Reading recordings of any format, rate and channel count as 45000 Hz stereo blocks.
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
find_package(Threads REQUIRED)
add_library(quillon_recording_input STATIC ${CMAKE_CURRENT_LIST_DIR}/recording_input.cpp)
target_include_directories(quillon_recording_input PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quillon_recording_input PUBLIC PkgConfig::SNDFILE
  PRIVATE quillon_signal_gen PkgConfig::SOXR Threads::Threads)

# The analyzer's picture: what it gathers and its layout (no Qt), and the drawing with
# Qt Gui on the offscreen platform (no widgets) in a module beside the executable that
# the analyzer loads only for --plot.
add_library(quillon_analysis_plot STATIC ${CMAKE_CURRENT_LIST_DIR}/analysis_plot.cpp)
target_include_directories(quillon_analysis_plot PUBLIC ${CMAKE_SOURCE_DIR})
set_target_properties(quillon_analysis_plot PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(quillon_analysis_plot PRIVATE ${CMAKE_DL_LIBS})
add_library(quillon-analyze-plot MODULE ${CMAKE_CURRENT_LIST_DIR}/analysis_plot_drawing.cpp)
set_target_properties(quillon-analyze-plot PROPERTIES PREFIX "" SUFFIX ".so"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_link_libraries(quillon-analyze-plot PRIVATE quillon_analysis_plot Qt6::Gui)

add_executable(quillon-analyze ${CMAKE_CURRENT_LIST_DIR}/analyze_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/symbol_writer.cpp ${CMAKE_CURRENT_LIST_DIR}/progress_bar.cpp)
target_link_libraries(quillon-analyze PRIVATE quillon_chain quillon_signal_gen
  quillon_recording_input quillon_analysis_plot)
add_dependencies(quillon-analyze quillon-analyze-plot)
set_target_properties(quillon-analyze PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

add_executable(quillon-gen ${CMAKE_CURRENT_LIST_DIR}/gen_main.cpp)
target_link_libraries(quillon-gen PRIVATE quillon_signal_gen PkgConfig::SNDFILE)
set_target_properties(quillon-gen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The chain benchmark feeds generated signals through the block processing. The
# benchmark target is created after this directory, so the link is deferred to
# the end of the top-level configuration.
function(quillon_link_bench_signal_gen)
  if(TARGET quillon-bench)
    target_link_libraries(quillon-bench PRIVATE quillon_signal_gen)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quillon_link_bench_signal_gen)
