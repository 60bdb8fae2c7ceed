# Installs the systemd unit of citac log, naming the citac and the options file installed with
# it: the options in /etc for a tree under /usr (the Debian package), else in etc/ under the
# prefix.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(etc "/etc")
else()
  set(etc "${CMAKE_INSTALL_PREFIX}/etc")
endif()
set(CITAC_UNIT_BINDIR "${CMAKE_INSTALL_PREFIX}/${CITAC_BINDIR}")
set(CITAC_UNIT_OPTIONS "${etc}/default/citac-log")
# Made apart for each destination: installs into other prefixes may run at the same time.
string(SHA1 made "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(made "${CITAC_BINARY_DIR}/packaging/${made}")
configure_file("${CITAC_SOURCE_DIR}/packaging/citac-log@.service.in" "${made}/citac-log@.service"
  @ONLY)
file(INSTALL "${made}/citac-log@.service" DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
file(REMOVE_RECURSE "${made}")
file(INSTALL "${CITAC_SOURCE_DIR}/packaging/citac-log.default" DESTINATION "${etc}/default"
  RENAME citac-log)
