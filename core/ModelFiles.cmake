# Model resource files: SHA-256, ChaCha20 and the reading and writing of the enciphered files.
list(APPEND PELLUCIDA_CORE_BASE_SOURCES
  Sha256.cpp
  ChaCha20.cpp
  ResourceFile.cpp
)
