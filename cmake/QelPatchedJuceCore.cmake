# JUCE 7.0.5 starts other programs with fork(): ChildProcess (which its Linux desktop code uses to ask
# the desktop's settings, gsettings and dconf, when a plug-in's editor first opens or the displays
# change) and Process::openDocument (a link opened in the browser). A fork write-protects every page
# of the process, a plug-in's host with it, and every thread's next write to each of those pages
# faults: for seconds after an editor opened, the host's audio thread took thousands of page faults.
# The two files are copied into the build tree and patched there
# (cmake/patches/juce-7.0.5-core-spawn.patch) to start programs with posix_spawn, which copies
# nothing; the module's source compiled for every program is a copy that includes them, and every
# other file of the module still comes from the installed JUCE, which stays untouched.
#
# Configuring fails if the patch no longer applies, so a JUCE update cannot silently drop the fix.

include(QelApplyPatches)

function(qel_use_patched_juce_core)
    set(module "juce_core")
    set(original "${JUCE_MODULES_DIR}/${module}")
    set(patchFile "${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-core-spawn.patch")
    set(copiedFiles "${module}.cpp" "native/juce_posix_SharedCode.h" "native/juce_linux_Files.cpp")
    set(work "${CMAKE_BINARY_DIR}/juce-patched")
    set(staging "${work}/staging-${module}")
    set(patched "${work}/${module}")

    set(originalSource "${original}/${module}.cpp")
    get_target_property(sources ${module} INTERFACE_SOURCES)
    list(FIND sources "${originalSource}" index)
    if(index EQUAL -1)
        message(FATAL_ERROR "The JUCE ${module} target no longer lists ${originalSource}; "
            "the ${module} patch cannot be wired in. Check cmake/QelPatchedJuceCore.cmake.")
    endif()

    # Patch fresh copies on every configure, then copy only changed files into the tree that is
    # compiled, so a re-configure does not rebuild the module.
    file(REMOVE_RECURSE "${staging}")
    file(MAKE_DIRECTORY "${staging}/native")
    foreach(file IN LISTS copiedFiles)
        file(COPY_FILE "${original}/${file}" "${staging}/${file}")
    endforeach()
    qel_apply_patches("${staging}" "The ${module} patch for ${original}" "${patchFile}")
    file(MAKE_DIRECTORY "${patched}/native")
    foreach(file IN LISTS copiedFiles)
        file(COPY_FILE "${staging}/${file}" "${patched}/${file}" ONLY_IF_DIFFERENT)
    endforeach()
    file(REMOVE_RECURSE "${staging}")

    # The copy finds the patched files beside it first and the rest of the module in its own folder.
    set_source_files_properties("${patched}/${module}.cpp" PROPERTIES INCLUDE_DIRECTORIES "${original}")
    list(REMOVE_AT sources ${index})
    list(INSERT sources ${index} "${patched}/${module}.cpp")
    set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES "${sources}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        "${patchFile}" "${original}/${module}.cpp" "${original}/native/juce_posix_SharedCode.h" "${original}/native/juce_linux_Files.cpp")
endfunction()
