# JUCE 7.0.5's VST3 wrapper trusts the 64-bit size field in front of its "JUCEPrivateData" trailer
# when a host restores a state: a damaged field makes it compute a huge or negative length and hand
# the plug-in a pointer and size outside the blob. It also sends every output parameter change at
# the first sample of the block, applies the host's parameter and program changes on the block's
# thread before the processor's block, where nothing tells the plug-in it is inside a block, and its
# controller calls the host's restartComponent from inside setComponentState (and from inside a
# restore that changes the latency), where a host that holds its own non-recursive lock around the
# load waits on itself for ever. Its play head clamps the host's project time to 0 or later, so a
# latency pre-roll that starts before the range looks like a position standing still. The wrapper's
# two source files are copied into the build tree and patched there
# (cmake/patches/juce-7.0.5-vst3-*.patch: the size check, output changes at the sample positions a
# processor gives them through PluginOutputParameterPoints, a PluginBlockScope held for the whole
# process call, restarts posted to the message thread while the host is inside a state call, and
# the host's own project time handed to the processor through PluginHostPosition, applied in this
# order). Its VST3 helpers (juce_VST3Common.h) copied a bus's channel mapping, a vector, for every
# bus of every block: an allocation on the audio thread on each block; the build's copy of that
# header takes a reference instead. Last, its controller and processor drift apart when a host
# delivers changes out of step (a program applied off the message thread never reaches the
# controller, a queue change sent past a state load leaves the controller on the loaded value, a
# value written into the controller alone never reaches the processor while it plays, a program
# change in the host's queue is ignored, a change queued before a load and delivered after the host
# re-read the loaded values plays without the host hearing of it), and inside a block it told a
# parameter's listeners of the host's change under that parameter's lock, which the message thread
# holds while its own listeners run (an undo step, the editor's controls): the controller-sync patch
# keeps them agreeing, and the host told of what plays, through PluginControllerSync, and sets the
# processor's parameters inside a block telling the processor alone (PluginBlockParameterChange). A
# host that sends a block longer than it prepared the plug-in for made the wrapper copy the block
# into buffers of the prepared size, past their end: the whole-blocks patch processes such a block
# in pieces of the prepared size. Every block took the processor's callback lock, and a change the
# processor made to its own parameter inside a block (a meter output, a value its store keeps) went
# through the parameter's listener lock and the message manager's thread check: the block-locks
# patch only tries the callback lock in real time (a block that finds it held plays silence, as a
# suspended processor's does), reports such changes to the host with the block through
# PluginBlockParameterReport, as JUCE reports changes made off the message thread, and sets its own
# program parameter inside a block without that parameter's listener lock. JUCE counts the
# initialisers that start and end its message manager in a plain int, beside the shared message
# thread's own count: a host that creates or releases instances on several threads at once lost
# counts, and JUCE shut down under a living instance (its message thread then read the deleted
# message queue, or a closing instance waited for ever for a message manager that was gone), and the
# last instance's close joined a message thread that may wait in a call into the host for a lock the
# closing host holds: the serialised-initialiser patch makes and drops every initialiser and its
# hold on the message thread together, one at a time, and keeps JUCE and the message thread until
# the module is unloaded (PluginSharedJuceLibrary). Its ModuleExit reported the unload finished
# while work an instance left to the message thread (a view's deferred deletion) was still to run
# there, and the host unmapped the code that thread and JUCE's timer thread then ran: it reports
# the unload finished only where nothing of the module runs or is left to run, and otherwise keeps
# the module loaded for the rest of the process. Last, the order of a host's writes and the seams
# between the host's threads and the plug-in's: the wrapper sent a program's values to the host as
# edits, which hosts forward back through the processor's queue (where no rule can tell them from
# the host's own writes); an offline block's program waited for the message thread before what the
# block wrote after it held again; the controller's lock was held while a host's write reached the
# processor's listeners (a host that writes back inside performEdit, from another thread, waited on
# it for ever); a host that closed the controller while the processor applied a program made the
# controller use the processor it had just let go of; a closing instance waited for the message
# thread's lock while the message thread waited in a call into the host for the lock the closing
# host holds, and the last instance joined that message thread. The write-order patch lets a
# program's values reach the host in one values-changed notice (the processor marks its program with
# PluginControllerSync::applyingProgram), takes a block's changes in their list's order with the
# program choice marked first, treats a program the program parameter holds already as no choice,
# tells the processor before it takes a block's changes that the block is offline (where the
# program is applied at once), tells PluginControllerSync what a block reported, holds no lock of
# its own across a call that may reach the host, lets each listener call keep the processor and the
# controller for the call, and lets go of an instance's parts without waiting on the message thread
# while that thread calls into the host. Closing: the controller's terminate freed the parameters a
# call into the host under way still read (the host's restartComponent reading the controller on the
# message thread after the host's close returned), and a release waited for ever for a message thread
# that had ended: the write-order patch keeps a controller's parameters and processor until its last
# reference, waits for the message thread's lock for a bounded time only, and sends the plug-in's
# own edits to the host once JUCE's parameter listener lock is let go. The first editor's attach
# joined the plug-in's message thread when the host's run loop took the messages over, and making
# the view waited for that thread's lock, both without limit, while the thread may wait in a call
# into the host for a lock the attaching host holds: the write-order patch tells the thread to end
# (it ends by itself once the call returns) and makes the editor at the attach where the lock cannot
# be had within a bound. A program written into a terminated controller still reached the processor,
# a call into the host could start after the host had taken its handler away, and an exception the
# host threw out of a call into it ended the plug-in's message thread: the write-order patch refuses
# the late program as every late write, lets the host's setComponentHandler and terminate wait a
# bounded time for the calls that took the old handler, and catches what the host throws at each
# call. The closing rules and what makes them true live in headers of the project's own that the
# patched wrapper calls, with tests of their own (tests/hostcalls): PluginHostCalls (the marks
# around calls into the host, the bounded waits for the message thread's lock, what is let go of on
# the message thread), PluginHostCallGuard (what a controller shares with its calls into the host,
# the reference a call keeps), PluginHostEditQueue (the plug-in's own edits on their way to the
# host) and PluginSharedJuceLibrary (JUCE and the message thread from the first instance to the
# unload; a message thread that ended is started again when the next instance opens). A host that
# read its controls while the controller had yet to take a program's values (a notice it handles
# after writing a program into the controller, a program a block chose waiting for the message
# thread) read the values from before the program, and what it sent back played as a new write over
# the program: the sent-back-reads patch makes the controller take the values of a program written
# into it before that write returns, tells PluginControllerSync what the host reads, and leaves a
# parameter as it is where the host sends back, through its queue or the controller, what it read
# while a block's program waited. A values-changed notice, or an edit of the plug-in's own, could
# reach the host while the component was still reading a state the host loads, so that the host read
# the values the load replaced and wrote them back after it: the load-notices patch holds every such
# call while a component state loads (a call under way when the load begins is waited for, a bounded
# time), sends what waited once the loaded values are in the controller, and drops the plug-in's own
# edits that the load replaces (PluginControllerSync::ValuesCall); the mark JUCE sets on the
# host's thread while the component loads a state, which the processor's listener calls read on
# any thread, is atomic. Work a host's write left behind landed after the host's newer write: a
# host whose notice handler (on the plug-in's message thread) read its controls while its own thread
# wrote a program into the controller read the values the program replaced and sent them back over
# it, and an edit the host wrote into the controller and queued just before a load came in the
# first block after the load and played over it. The left-work patch marks the controller behind a
# program written into it until that write has its values in the controller
# (PluginControllerSync::programWriteBegins), tells the sync which blocks bring a change list (the
# first one after a load, or after a program written into the controller, may carry such an edit),
# has such a program or a load wait for a block that is taking its changes before it applies its
# values (an edit the block adopted landed after the program's), and lets a test host hold or delay
# the plug-in's threads at their hand-offs (PluginHandOffs; only the test tree's module exports the
# hook's setter, QelSetHandOffHook, see tests/CMakeLists.txt). Two of a
# host's calls on a view made earlier waited for the message thread's lock without limit, while that
# thread may wait in a call into the host for a lock the calling host holds: a content scale set
# before the attach, and the release of a view never attached. The view-bounds patch applies the
# scale with the lock waited for a bounded time, or keeps it for the attach, and lets the view's
# last reference delete the view with the lock, waited for a bounded time, or later on the message
# thread (PluginViewCalls). The editor tested the host's frame and then read it again to call it on
# the message thread, while the host's thread may take it away (setFrame (nullptr), the view's last
# release): the view-bounds patch keeps the frame where both threads read it as one value, which
# each call reads once (PluginViewCalls::HostFrame). The VST3 format target compiles these copies instead of the installed
# ones. Every other file of the module, headers included,
# still comes from the installed JUCE, which stays untouched.
#
# Configuring fails if the patch no longer applies, so a JUCE update cannot silently drop the fix.

include(QelApplyPatches)

function(qel_use_patched_vst3_wrapper)
    set(module "juce_audio_plugin_client")
    set(original "${JUCE_MODULES_DIR}/${module}")
    set(patchFiles
        "${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-vst3-private-data-size.patch"
        "${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-vst3-output-parameter-points.patch"
        "${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-vst3-block-scope.patch"
        "${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-vst3-deferred-restart.patch"
        "${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-vst3-no-block-allocation.patch"
        "${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-vst3-host-position.patch"
        "${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-vst3-controller-sync.patch"
        "${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-vst3-whole-blocks.patch"
        "${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-vst3-block-locks.patch"
        "${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-vst3-serialised-initialiser.patch"
        "${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-vst3-write-order.patch"
        "${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-vst3-sent-back-reads.patch"
        "${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-vst3-load-notices.patch"
        "${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-vst3-left-work.patch"
        "${PROJECT_SOURCE_DIR}/cmake/patches/juce-7.0.5-vst3-view-bounds.patch")
    set(copiedFiles "${module}_VST3.cpp" "VST3/juce_VST3_Wrapper.cpp")
    # The VST3 helpers of juce_audio_processors that the wrapper alone includes: its copy includes
    # the build's patched one beside it.
    set(commonHeader "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/juce_VST3Common.h")
    set(work "${CMAKE_BINARY_DIR}/juce-patched")
    set(staging "${work}/staging")
    set(patched "${work}/${module}")

    set(originalSource "${original}/${module}_VST3.cpp")
    get_target_property(sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    list(FIND sources "${originalSource}" index)
    if(index EQUAL -1)
        message(FATAL_ERROR "The JUCE VST3 wrapper target no longer lists ${originalSource}; "
            "the VST3 wrapper patches cannot be wired in. Check cmake/QelPatchedVst3Wrapper.cmake.")
    endif()

    # Patch fresh copies on every configure, then copy only changed files into the tree that is
    # compiled, so a re-configure does not rebuild the wrapper.
    file(REMOVE_RECURSE "${staging}")
    file(MAKE_DIRECTORY "${staging}/VST3")
    foreach(file IN LISTS copiedFiles)
        file(COPY_FILE "${original}/${file}" "${staging}/${file}")
    endforeach()
    file(COPY_FILE "${commonHeader}" "${staging}/VST3/juce_VST3Common.h")
    qel_apply_patches("${staging}" "A VST3 wrapper patch for ${original}" ${patchFiles})
    file(MAKE_DIRECTORY "${patched}/VST3")
    foreach(file IN LISTS copiedFiles ITEMS "VST3/juce_VST3Common.h")
        file(COPY_FILE "${staging}/${file}" "${patched}/${file}" ONLY_IF_DIFFERENT)
    endforeach()
    file(REMOVE_RECURSE "${staging}")

    list(REMOVE_AT sources ${index})
    list(INSERT sources ${index} "${patched}/${module}_VST3.cpp")
    set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${sources}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        ${patchFiles} "${original}/${module}_VST3.cpp" "${original}/VST3/juce_VST3_Wrapper.cpp" "${commonHeader}")
endfunction()
