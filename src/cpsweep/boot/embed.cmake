# Turns the assembled runner into a C++ source holding its bytes:
#   cmake -DINPUT=runner.bin -DOUTPUT=runner.cpp -P embed.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}"
  "// Generated from the boot runner by embed.cmake: do not edit.\n"
  "extern \"C\" const unsigned char qvr_cpsweep_runner[] = {\n${bytes}};\n"
  "extern \"C\" const unsigned long qvr_cpsweep_runner_size = ${size};\n")
