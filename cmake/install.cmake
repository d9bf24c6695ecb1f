# Installing: the program and its manual page under the usual prefix. The Debian package is
# built from debian/ with dpkg-buildpackage, which installs through these same rules.
include(GNUInstallDirs)
install(TARGETS tagspin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/tagspin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(TAGSPIN_TESTS AND NOT TAGSPIN_SANITIZE)
  add_test(NAME install_into_prefix
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/install_test.sh prefix ${PROJECT_BINARY_DIR})
  add_test(NAME readme_examples
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/readme_examples_test.sh $<TARGET_FILE:tagspin>)
  # Skipped, with the reason printed, where unix2dos is not installed.
  set_tests_properties(readme_examples PROPERTIES SKIP_RETURN_CODE 77)

  find_program(MANDOC mandoc)
  if(MANDOC)
    add_test(NAME manual_page_lint
             COMMAND ${MANDOC} -T lint -W warning ${PROJECT_SOURCE_DIR}/doc/tagspin.1)
  else()
    list(APPEND TAGSPIN_TESTS_LEFT_OUT "manual_page_lint (no mandoc)")
  endif()
endif()
