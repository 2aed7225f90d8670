# Applies patch files, in order, to the copies of JUCE sources in a folder of the build tree (-p1,
# without fuzz). Configuring fails, naming the patch, when one no longer applies: a JUCE update cannot
# silently drop a fix.
function(qel_apply_patches directory what)
    find_program(QEL_PATCH_PROGRAM patch REQUIRED)
    foreach(patchFile IN LISTS ARGN)
        execute_process(
            COMMAND "${QEL_PATCH_PROGRAM}" -p1 --fuzz=0 --forward --batch --no-backup-if-mismatch --reject-file=-
                    -d "${directory}" -i "${patchFile}"
            RESULT_VARIABLE result
            OUTPUT_VARIABLE output
            ERROR_VARIABLE output)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "${what} does not apply (JUCE changed?):\n${output}\nPatch: ${patchFile}")
        endif()
    endforeach()
endfunction()
