# JUCE 7.0.5 from Debian (juce-modules-source).
find_package(JUCE 7.0.5 CONFIG REQUIRED)

set(QEL_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_opengl juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors
    juce_audio_utils juce_dsp)

# One set of JUCE configuration macros for every target that compiles JUCE headers,
# so the plug-in, the product library and the test programs agree on class layouts.
add_library(qel_juce_config INTERFACE)
target_compile_definitions(qel_juce_config INTERFACE
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# Headers only: what product code needs to compile against JUCE without compiling JUCE.
add_library(qel_juce_headers INTERFACE)
target_include_directories(qel_juce_headers SYSTEM INTERFACE "${JUCE_MODULES_DIR}")
target_compile_definitions(qel_juce_headers INTERFACE JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)
foreach(module IN LISTS QEL_JUCE_MODULES)
    target_compile_definitions(qel_juce_headers INTERFACE JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()
target_link_libraries(qel_juce_headers INTERFACE qel_juce_config PkgConfig::QEL_CODECS)

# Every program starts other programs without forking (cmake/QelPatchedJuceCore.cmake).
include(QelPatchedJuceCore)
qel_use_patched_juce_core()

# The modules that read none of the plug-in's macros on Linux, compiled once for every program,
# the plug-in included. Each module target then carries no sources of its own, so that no target
# that links it (the plug-in's shared code among them) compiles it a second time.
set(QEL_JUCE_BASE_MODULES
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_opengl juce_audio_basics juce_audio_formats juce_dsp)
add_library(qel_juce_base STATIC)
foreach(module IN LISTS QEL_JUCE_BASE_MODULES)
    get_target_property(qel_module_sources ${module} INTERFACE_SOURCES)
    target_sources(qel_juce_base PRIVATE ${qel_module_sources})
    set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES "")
    target_link_libraries(qel_juce_base PUBLIC juce::${module})
endforeach()
target_link_libraries(qel_juce_base
    PUBLIC qel_juce_headers
    PRIVATE juce::pkgconfig_JUCE_CURL_LINUX_DEPS juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
target_compile_options(qel_juce_base PRIVATE -w)

# The audio processing, device and utility modules for every program that is not the plug-in
# itself (tests, benchmarks, console tools), with VST3 hosting. The plug-in compiles its own copy
# of these three with its plug-in macros.
add_library(qel_juce STATIC)
foreach(module IN LISTS QEL_JUCE_MODULES)
    target_link_libraries(qel_juce PRIVATE juce::${module})
endforeach()
target_link_libraries(qel_juce
    PUBLIC qel_juce_headers qel_juce_base
    PRIVATE juce::pkgconfig_JUCE_CURL_LINUX_DEPS juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
# Hosting VST3 bundles is only for the test programs that load the built plug-in.
target_compile_definitions(qel_juce PUBLIC JUCE_PLUGINHOST_VST3=1 JUCE_STANDALONE_APPLICATION=1)
target_compile_options(qel_juce PRIVATE -w)
