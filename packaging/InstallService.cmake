# Install-time part of the service's installation (included by the install script with kw_pkg_dir,
# kw_work_dir, kw_bin_dir and kw_doc_root set): the systemd unit and the settings file, placed for the
# prefix being installed to. file(INSTALL) honours DESTDIR, as CPack's staging needs.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  # Debian 12 keeps packaged units in /lib/systemd/system and settings in /etc.
  set(kw_unit_dir /lib/systemd/system)
  set(KW_CONFIG_DIR /etc/kwprint)
else()
  # systemd also looks in /usr/local/lib/systemd/system.
  set(kw_unit_dir ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
  set(KW_CONFIG_DIR ${CMAKE_INSTALL_PREFIX}/etc/kwprint)
endif()
set(KW_BIN_DIR ${CMAKE_INSTALL_PREFIX}/${kw_bin_dir})
set(KW_DOC_DIR ${CMAKE_INSTALL_PREFIX}/${kw_doc_root}/kwprint-service)
configure_file(${kw_pkg_dir}/kwservice.service.in ${kw_work_dir}/kwservice.service @ONLY)
file(INSTALL ${kw_work_dir}/kwservice.service DESTINATION ${kw_unit_dir}
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL ${kw_pkg_dir}/kwservice.conf DESTINATION ${KW_CONFIG_DIR}
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
