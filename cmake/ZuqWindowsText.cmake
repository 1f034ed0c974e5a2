# cmake -DIN=FILE -DOUT=FILE -DVERSION=X.Y.Z -P ZuqWindowsText.cmake: a UTF-8 text for Windows
# users, with CRLF line ends and a byte order mark, so that Notepad shows it right, Chinese
# included; @VERSION@ in it becomes the version.
cmake_policy(VERSION 3.25)
string(ASCII 239 187 191 bom)
file(READ ${IN} text)
string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${bom}${text}")
