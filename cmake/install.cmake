# Installing: the program and its manual page under the usual prefix, and a Debian package of
# the same through CPack.
include(GNUInstallDirs)
install(TARGETS tagspin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/tagspin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME tagspin)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}.0")
set(CPACK_PACKAGE_CONTACT "Tagspin developers <tagspin@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hand on the next line of a text file, one line per run")
set(CPACK_PACKAGE_DESCRIPTION
    "Each run picks the next line of a trail text file, writes it alone into a say file for other programs to pick up, remembers the position for the next run and shows the line at the bottom of the terminal.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The program is linked statically; it needs no shared library at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)

if(TAGSPIN_TESTS AND NOT TAGSPIN_SANITIZE)
  add_test(NAME install_into_prefix
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/install_test.sh ${PROJECT_BINARY_DIR})
  add_test(NAME readme_examples
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/readme_examples_test.sh $<TARGET_FILE:tagspin>)
  # Skipped, with the reason printed, where unix2dos is not installed.
  set_tests_properties(readme_examples PROPERTIES SKIP_RETURN_CODE 77)
  add_test(NAME manual_page_lint COMMAND mandoc -T lint -W warning ${PROJECT_SOURCE_DIR}/doc/tagspin.1)
endif()
