# Authenticode signature of the shipped revevuveduvo.exe, for operators: set
# VORN_AUTHENTICODE_PFX to a PKCS#12 file holding the code-signing
# certificate and its key, with the file's password in a file beside it (the
# same name ending in .password instead of .pfx). The .exe is signed with
# osslsigncode (SHA-256) right after every link; a failed signature fails the
# build and leaves no unsigned .exe in dist/windows.
set(VORN_AUTHENTICODE_PFX "" CACHE FILEPATH
  "PKCS#12 file with the code-signing certificate and key (its password in NAME.password beside it); empty: the .exe is not signed")
set(VORN_AUTHENTICODE_TIMESTAMP_URL "" CACHE STRING
  "RFC 3161 time-stamp server the signature is stamped by; empty: no time stamp")

if(WIN32 AND NOT VORN_AUTHENTICODE_PFX STREQUAL "")
  find_program(VORN_OSSLSIGNCODE osslsigncode)
  if(NOT VORN_OSSLSIGNCODE)
    message(FATAL_ERROR "VORN_AUTHENTICODE_PFX is set but osslsigncode is missing: run scripts/deps.sh sign")
  endif()
  get_filename_component(vorn_pfx "${VORN_AUTHENTICODE_PFX}" ABSOLUTE)
  get_filename_component(vorn_pfx_dir "${vorn_pfx}" DIRECTORY)
  get_filename_component(vorn_pfx_name "${vorn_pfx}" NAME_WLE)
  set(vorn_pfx_password "${vorn_pfx_dir}/${vorn_pfx_name}.password")
  foreach(needed "${vorn_pfx}" "${vorn_pfx_password}")
    if(NOT EXISTS "${needed}")
      message(FATAL_ERROR "VORN_AUTHENTICODE_PFX: ${needed} does not exist")
    endif()
  endforeach()
  # The keyed launcher of scripts/build.sh --key is shipped too.
  foreach(target revevuveduvo revevuveduvo_keyed)
    if(TARGET ${target})
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_COMMAND}" "-DOSSLSIGNCODE=${VORN_OSSLSIGNCODE}" "-DPFX=${vorn_pfx}"
                "-DPASSWORD_FILE=${vorn_pfx_password}" "-DTIMESTAMP_URL=${VORN_AUTHENTICODE_TIMESTAMP_URL}"
                "-DEXE=$<TARGET_FILE:${target}>" -P "${CMAKE_CURRENT_LIST_DIR}/authenticode-sign.cmake"
        COMMENT "Signing $<TARGET_FILE_NAME:${target}> (Authenticode, SHA-256)" VERBATIM)
    endif()
  endforeach()
endif()
