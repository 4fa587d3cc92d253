# Run by CPack after it made the packages: ./opt/ out of each one's file list
# (paquet/sans_opt.sh says why).
foreach(paquet IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND sh ${CPACK_TORVANE_SANS_OPT} ${paquet} RESULT_VARIABLE resultat)
  if(NOT resultat EQUAL 0)
    message(FATAL_ERROR "sans_opt: ${paquet} could not be rewritten")
  endif()
endforeach()
