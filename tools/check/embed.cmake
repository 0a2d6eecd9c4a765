# Writes OUTPUT, a C++ source holding the bytes of INPUT as kEmbeddedHost and
# its file name NAME, so the check can carry the host inside itself.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
file(WRITE "${OUTPUT}.tmp" "// Generated from the built host library; do not edit.\n#include \"embedded_host.h\"\n\nnamespace quendra::check {\nconst char kEmbeddedHostName[] = \"${NAME}\";\nconst size_t kEmbeddedHostSize = ${size};\nalignas(16) const unsigned char kEmbeddedHost[] = {\n${bytes}};\n}  // namespace quendra::check\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
