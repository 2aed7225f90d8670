# Unity build: the files of a library or test area are compiled in batches of eight. Most of a
# file's compile time goes to the JUCE and GoogleTest headers and the templates every file repeats;
# batching cuts the whole build to about half, which is what keeps the test command within its time
# on two cores. A file listed below defines a file-local name that another file of its batch also
# defines, so it is compiled alone; so is every file that interposes the allocator for the
# allocation counter or includes libebur128's C header (its global names, enumerations called `mode`,
# `channel` and `error` among them, stay out of the batches).
# The engine's statistics recording is compiled alone too, so that it leaves the batches of the
# engine and GUI files around it as they are.
option(QEL_UNITY_BUILD "Compile the sources of each library and test area in batches" ON)

set(QEL_UNITY_SKIP
    common/PluginLookAndFeelManager/PluginLookAndFeelManager.cpp
    common/PluginSqliteStatement/PluginSqliteStatement.cpp
    loudness/Loudness/LoudnessStatisticsRecording.cpp
    loudness/LoudnessEQ/LoudnessEQ.cpp
    loudness/LoudnessEQDesigns/LoudnessEQDesigns.cpp
    loudness/LoudnessFileCheckDialog/LoudnessFileCheckDialog.cpp
    loudness/LoudnessGuiStandard/LoudnessGuiStandard_Sync.cpp
    loudness/LoudnessMeter/LoudnessMeter.cpp
    loudness/LoudnessPresets/LoudnessPresets.cpp
    loudness/LoudnessTest/LoudnessTest_ProcessorState.cpp
    loudness/LoudnessTest/LoudnessTest_ReadFile.cpp
    loudness/LoudnessTimelineOptimizer/LoudnessTimelineOptimizer.cpp
    tests/audiofile/ExportTest.cpp
    tests/audiofile/LoadTest.cpp
    tests/bridge/StateFileTest.cpp
    tests/capture/CaptureOpenGLFrameTest.cpp
    tests/chips/LimiterChipTest.cpp
    tests/contourfir/ContourFIRReferenceTest.cpp
    tests/dsp/PluginFFTAnalyzerTest.cpp
    tests/dsp/PluginMinimumPhaseTest.cpp
    tests/dsp/PluginOverlapAddConvolverTest.cpp
    tests/editorpages/PageLayoutTest.cpp
    tests/engine/EngineResetTest.cpp
    tests/engineanalysis/TimelineOptimizerTest.cpp
    tests/eq/EqDesignsTest.cpp
    tests/eq/LoudnessEQTest.cpp
    tests/filecheck/Ebur128Reference.cpp
    tests/filecheck/ReportsTest.cpp
    tests/loudnessmeter/MeterExactnessTest.cpp
    tests/loudnessmeter/WeightedLevelAnalyzerTest.cpp
    tests/meter/MeterCoreTest.cpp
    tests/params/ParamDefaultsTest.cpp
    tests/processor/ProgramsAndRangesTest.cpp
    tests/timeline/TimelineTests.cpp
    tests/timeline/WindowStatisticTests.cpp
    tests/visualisation/DisplayRangesTest.cpp
    tests/visualisation/HistogramViewTest.cpp
    tests/visualisation/LabelBoxTest.cpp
    tests/visualisation/PanelLayoutTest.cpp
    tests/visualisation/PeakGRMeterTest.cpp
    tests/visualisation/SoftwareOverlayTest.cpp)

function(qel_unity_build target)
    if(NOT QEL_UNITY_BUILD)
        return()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # A fixture in an anonymous namespace is fine in a batch; GCC warns only because the batch
    # includes the file.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
        file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source}")
        set(alone FALSE)
        if(relative IN_LIST QEL_UNITY_SKIP)
            set(alone TRUE)
        elseif(relative MATCHES "^tests/")
            file(STRINGS "${source}" clash LIMIT_COUNT 1
                 REGEX "^QEL_DEFINE_ALLOCATION_COUNTER\\(\\)|^#include <ebur128.h>")
            if(clash)
                set(alone TRUE)
            endif()
        endif()
        if(alone)
            set_source_files_properties("${source}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
    endforeach()
endfunction()
