# Run by `cmake --install`: writes the desktop entry that starts the program where it is being
# installed. NV_ENTRY_TEMPLATE, NV_ENTRY_FILE and NV_ENTRY_BINDIR come from the installation.

set(program "${CMAKE_INSTALL_PREFIX}/${NV_ENTRY_BINDIR}/nolvane")
# A path with a space or another reserved character is quoted for the Exec key, so that a prefix
# such as "/opt/my apps" (or a home folder with a space) still starts the program. Inside the
# quotes " ` $ and \ take a backslash, and since the value's own escapes are read first, every
# backslash is written twice; a % is doubled, as it starts a field code.
if(program MATCHES "[^A-Za-z0-9_./+,:@-]")
  string(REPLACE "\\" "\\\\\\\\" program "${program}")
  string(REPLACE "\"" "\\\\\"" program "${program}")
  string(REPLACE "`" "\\\\`" program "${program}")
  string(REPLACE "$" "\\\\$" program "${program}")
  string(REPLACE "%" "%%" program "${program}")
  set(program "\"${program}\"")
endif()
set(NV_INSTALLED_PROGRAM "${program}")
configure_file("${NV_ENTRY_TEMPLATE}" "${NV_ENTRY_FILE}" @ONLY)
