# The framework's VST3 wrapper with the patches in this folder applied, compiled in place of the
# framework's own: each patch file says what it mends and why. A patch that no longer applies
# (another JUCE release) stops the configure, rather than build a wrapper without the mend.

find_program(KORVEL_PATCH_PROGRAM patch REQUIRED)

set(korvel_wrapper_source "${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp")
set(korvel_wrapper_dir "${CMAKE_CURRENT_BINARY_DIR}/juce-vst3")
file(GLOB korvel_wrapper_patches CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*.patch")
list(SORT korvel_wrapper_patches)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${korvel_wrapper_source}")

file(READ "${korvel_wrapper_source}" korvel_wrapper_text)
string(REPLACE "\r\n" "\n" korvel_wrapper_text "${korvel_wrapper_text}")
# Patched in a scratch folder and copied only when the result changes, so a configure alone
# does not rebuild the wrapper.
set(korvel_wrapper_work "${korvel_wrapper_dir}/work")
file(REMOVE_RECURSE "${korvel_wrapper_work}")
file(WRITE "${korvel_wrapper_work}/VST3/juce_VST3_Wrapper.cpp" "${korvel_wrapper_text}")
foreach(korvel_patch IN LISTS korvel_wrapper_patches)
    execute_process(
        COMMAND "${KORVEL_PATCH_PROGRAM}" --batch --forward --silent -p1 -i "${korvel_patch}"
        WORKING_DIRECTORY "${korvel_wrapper_work}"
        RESULT_VARIABLE korvel_patch_result
        OUTPUT_VARIABLE korvel_patch_output ERROR_VARIABLE korvel_patch_output)
    if(NOT korvel_patch_result EQUAL 0)
        message(FATAL_ERROR "${korvel_patch} does not apply to ${korvel_wrapper_source}:\n${korvel_patch_output}")
    endif()
endforeach()
configure_file("${korvel_wrapper_work}/VST3/juce_VST3_Wrapper.cpp"
               "${korvel_wrapper_dir}/VST3/juce_VST3_Wrapper.cpp" COPYONLY)

# The unit the framework compiles is one line that includes the wrapper; the wrapper's own
# "../utility/..." includes resolve through the framework's VST3 folder.
file(WRITE "${korvel_wrapper_dir}/juce_audio_plugin_client_VST3.cpp.in" "#include \"VST3/juce_VST3_Wrapper.cpp\"\n")
configure_file("${korvel_wrapper_dir}/juce_audio_plugin_client_VST3.cpp.in"
               "${korvel_wrapper_dir}/juce_audio_plugin_client_VST3.cpp" COPYONLY)
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES
             "${korvel_wrapper_dir}/juce_audio_plugin_client_VST3.cpp")
target_include_directories(juce_audio_plugin_client_VST3 INTERFACE
                           "${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3")
