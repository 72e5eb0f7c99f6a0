# SPDX-FileCopyrightText: The velctl authors
#
# SPDX-License-Identifier: Apache-2.0

# velctl_bytes_literal(<file> <var>): sets <var> to the file's bytes as the
# lines of a C++ string literal, 32 bytes a line, each byte a \xNN escape;
# an empty file gives "". For the scripts that embed files into the program.
function(velctl_bytes_literal path var)
  file(READ "${path}" hex HEX)
  string(REPEAT "[0-9a-f]" 64 line)
  string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" hex "${hex}")
  string(REGEX REPLACE "([^\n]+)" "    \"\\1\"" hex "${hex}")
  if(hex STREQUAL "")
    set(hex "    \"\"")
  endif()
  set(${var} "${hex}" PARENT_SCOPE)
endfunction()
