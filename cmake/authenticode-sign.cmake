# Signs a Windows program in place with Authenticode, SHA-256:
#   cmake -DOSSLSIGNCODE=osslsigncode -DPFX=key.pfx -DPASSWORD_FILE=key.password
#         [-DTIMESTAMP_URL=http://...] -DEXE=revevuveduvo.exe -P authenticode-sign.cmake
# The signature goes into the program's certificate table; nothing else of the
# file changes but the header's pointer to it and its checksum. On failure the
# program is deleted, so an unsigned build is never taken for a signed one.
foreach(var OSSLSIGNCODE PFX PASSWORD_FILE EXE)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "authenticode-sign.cmake: -D${var}=... is missing")
  endif()
endforeach()
set(signed "${EXE}.signed")
file(REMOVE "${signed}")
set(args sign -pkcs12 "${PFX}" -readpass "${PASSWORD_FILE}" -h sha256 -n "Vorn Launcher")
if(NOT "${TIMESTAMP_URL}" STREQUAL "")
  list(APPEND args -ts "${TIMESTAMP_URL}")
endif()
execute_process(COMMAND "${OSSLSIGNCODE}" ${args} -in "${EXE}" -out "${signed}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  file(REMOVE "${signed}" "${EXE}")
  message(FATAL_ERROR "signing ${EXE} failed (the unsigned program was removed; check the certificate, "
                      "its password file and the time-stamp server, then build again):\n${out}")
endif()
file(RENAME "${signed}" "${EXE}")
