# Installs the systemd unit of citac log, naming the citac installed beside it, and its options
# file: in /etc for a tree under /usr (the Debian package), else in etc/ under the prefix.
set(CITAC_UNIT_BINDIR "${CMAKE_INSTALL_PREFIX}/${CITAC_BINDIR}")
configure_file("${CITAC_SOURCE_DIR}/packaging/citac-log@.service.in"
  "${CITAC_BINARY_DIR}/packaging/citac-log@.service" @ONLY)
file(INSTALL "${CITAC_BINARY_DIR}/packaging/citac-log@.service"
  DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(etc "/etc")
else()
  set(etc "${CMAKE_INSTALL_PREFIX}/etc")
endif()
file(INSTALL "${CITAC_SOURCE_DIR}/packaging/citac-log.default" DESTINATION "${etc}/default"
  RENAME citac-log)
